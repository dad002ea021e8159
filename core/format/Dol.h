#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

// main.dol: a 0x100-byte header with 7 text and 11 data sections, their file
// offsets from 0x00 and their sizes from 0x90.
namespace vantrel::format::dol {

constexpr uint64_t kHeaderSize = 0x100;
constexpr size_t kSections = 18;
constexpr uint64_t kOffsetsAt = 0x00;
constexpr uint64_t kSizesAt = 0x90;

// The length its header gives (`head` holds kHeaderSize bytes): the end of
// the furthest section, or 0 when no section is described.
inline uint64_t LengthFromHeader(const uint8_t* head)
{
    uint64_t length = 0;
    for (size_t i = 0; i < kSections; ++i) {
        const uint64_t size = GetBE32(head + kSizesAt + 4 * i);
        if (size != 0)
            length = std::max({length, kHeaderSize, GetBE32(head + kOffsetsAt + 4 * i) + size});
    }
    return length;
}

} // namespace vantrel::format::dol
