#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/base/Result.h"
#include "core/format/Field.h"

// main.dol: a 0x100-byte header with 7 text and 11 data sections, their file
// offsets from 0x00, their load addresses from 0x48 and their sizes from
// 0x90, and the entry point at 0xE0.
namespace vantrel::format::dol {

constexpr uint64_t kHeaderSize = 0x100;
constexpr size_t kTextSections = 7;
constexpr size_t kSections = 18; // 7 text, then 11 data
constexpr uint64_t kOffsetsAt = 0x00;
constexpr uint64_t kAddressesAt = 0x48;
constexpr uint64_t kSizesAt = 0x90;
constexpr Field32 kEntryPoint{0xE0, "entry point"};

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

// Whether the console can load a main.dol of `length` bytes whose first
// bytes are `head` (kHeaderSize bytes, zeros past `length`): it holds its
// header, describes a section, every section lies inside the file and is
// loaded into the console's memory, and the entry point lies in a section
// it loads. Fails (Refused) naming the first field that does not hold.
Status CheckLoadable(const uint8_t* head, uint64_t length);

} // namespace vantrel::format::dol
