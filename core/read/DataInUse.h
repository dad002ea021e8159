#pragma once
#include <cstdint>
#include <vector>

#include "core/read/ImageReader.h"

namespace vantrel {

// A stretch of partition data: its partition-data offset and length.
struct DataStretch {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t End() const { return offset + length; }
};

// What an image's partition data holds, whatever its layout: boot.bin,
// bi2.bin and the apploader, main.dol, the FST (as boot.bin gives its size)
// and every file's slot (its length up to the next 4-byte boundary), in
// offset order, stretches that meet or overlap merged.
std::vector<DataStretch> DataInUse(const ImageReader& reader);

// The unused rooms between those stretches: the gaps of the layout.
std::vector<DataStretch> GapsBetween(const std::vector<DataStretch>& inUse);

// Where the image's partition data ends by the layout it holds (DataEnd):
// at its last piece or file slot, or, when that is the FST, at the next
// 0x8000 boundary after it.
uint64_t DataEndOf(const ImageReader& reader);

} // namespace vantrel
