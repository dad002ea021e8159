#pragma once
#include <cstdint>

#include "core/base/ByteOrder.h"

namespace vantrel::format {

// Rounds value up to the next multiple of alignment.
constexpr uint64_t RoundUp(uint64_t value, uint64_t alignment)
{
    return value % alignment == 0 ? value : value + (alignment - value % alignment);
}

// Offsets and sizes stored in the partition count 4-byte units: the byte count
// divided by 4, its low 32 bits. These two are the only places the unit is
// applied, in either direction.
constexpr uint32_t PackOffset(uint64_t bytes)
{
    return static_cast<uint32_t>(bytes >> 2);
}

constexpr uint64_t UnpackOffset(uint32_t stored)
{
    return uint64_t{stored} << 2;
}

// The largest byte count a packed field can describe.
constexpr uint64_t kLargestPackedBytes = UnpackOffset(UINT32_MAX);
// The largest partition data a layout may take once clustered, in GiB.
constexpr uint64_t kLargestLayoutGiB = (kLargestPackedBytes + 4) >> 30;

// A big-endian 32-bit field at a fixed offset of a piece, with the name a
// user sees for it.
struct Field32 {
    uint64_t offset;
    const char* name;

    uint32_t Get(const uint8_t* piece) const { return GetBE32(piece + offset); }
    void Put(uint8_t* piece, uint32_t value) const { PutBE32(piece + offset, value); }
    bool Holds(uint64_t at) const { return at >= offset && at < offset + 4; }
};

// A field that holds a packed offset or size.
struct OffsetField : Field32 {
    uint64_t GetBytes(const uint8_t* piece) const { return UnpackOffset(Get(piece)); }
    void PutBytes(uint8_t* piece, uint64_t bytes) const { Put(piece, PackOffset(bytes)); }
};

} // namespace vantrel::format
