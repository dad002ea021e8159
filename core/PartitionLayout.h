#pragma once
#include <cstdint>

namespace vantrel {

// Where every piece of one image lies. Offsets are partition-data offsets
// (counted from the first byte of boot.bin); all values are byte counts.
struct PartitionLayout {
    uint64_t apploaderSize = 0;
    uint64_t dolSize = 0;
    uint64_t fstSize = 0;
    uint64_t namesSize = 0; // rounded up to a multiple of 32
    uint64_t dataSize = 0;
    uint32_t apploaderPad = 0; // 1..256
    uint64_t dolOffset = 0;
    uint32_t dolPad = 0; // 1..256
    uint64_t fstOffset = 0;
    uint32_t fstPad = 0; // 1..0x8000
    uint64_t dataStart = 0;
    uint64_t totalSize = 0;
    uint64_t clusterBytes = 0;
    uint64_t estimateKiB = 0;
};

PartitionLayout ComputeLayout(uint64_t apploaderSize, uint64_t dolSize, uint64_t fstSize,
                              uint64_t rawNamesSize, uint64_t dataSize);

// The stored fields hold byte counts divided by 4 in 32 bits, so a layout is
// representable only while every such quotient fits. The data-size field
// (clusterBytes / 4) is the largest of them.
bool LayoutFitsFields(const PartitionLayout& layout);

void PatchPartitionHeader(uint8_t* header, const PartitionLayout& layout);
void PatchBootBin(uint8_t* boot, const PartitionLayout& layout);

// Adds dataStart / 4 to the dataOffset of every file entry. Runs exactly once
// on the sizing pass's FST: a second run would add the offset again.
void RelocateFileEntries(uint8_t* fst, const PartitionLayout& layout);

// Rounds value up to the next multiple of alignment.
constexpr uint64_t RoundUp(uint64_t value, uint64_t alignment)
{
    return value % alignment == 0 ? value : value + (alignment - value % alignment);
}

// The packed form of an offset or size: divided by 4, low 32 bits.
constexpr uint32_t PackOffset(uint64_t bytes)
{
    return static_cast<uint32_t>(bytes >> 2);
}

} // namespace vantrel
