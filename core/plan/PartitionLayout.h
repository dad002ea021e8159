#pragma once
#include <cstdint>

#include "core/format/Field.h"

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
    // boot.bin's FST maximum size when a kept layout asks for more than the
    // FST's own size; 0 otherwise.
    uint64_t fstMaxSize = 0;
    uint64_t clusterBytes = 0;
    uint64_t estimateKiB = 0;
};

PartitionLayout ComputeLayout(uint64_t apploaderSize, uint64_t dolSize, uint64_t fstSize, uint64_t rawNamesSize,
                              uint64_t dataSize);

// Where the partition data of a layout ends, from the end of its last piece
// or file slot: data that ends with the FST goes on to the next 0x8000
// boundary (1 to 0x8000 zero bytes, where the files' data would start), as
// the build lays it out; other data ends at the next 4-byte boundary.
uint64_t DataEnd(uint64_t lastEnd, bool endsWithFst);

// Sets the sizes that follow from totalSize: the clusters and the estimate.
void FinishLayout(PartitionLayout& layout);

// The length of the image file: the partition header and the partition data.
uint64_t ImageLength(const PartitionLayout& layout);

// The stored fields hold byte counts divided by 4 in 32 bits, so a layout is
// representable only while every such quotient fits. The data-size field
// (clusterBytes / 4) is the largest of them.
bool LayoutFitsFields(const PartitionLayout& layout);

// What the partition header's data-size field and boot.bin's layout fields
// hold for a layout: what the patches write and what inspection expects.
struct LayoutFields {
    uint32_t dataSize;
    uint32_t dolOffset;
    uint32_t fstOffset;
    uint32_t fstSize;
    uint32_t fstMaxSize;
};
LayoutFields FieldsFor(const PartitionLayout& layout);

void PatchPartitionHeader(uint8_t* header, const PartitionLayout& layout);
void PatchBootBin(uint8_t* boot, const PartitionLayout& layout);

// Adds dataStart / 4 to the dataOffset of every file entry. Runs exactly once
// on the sizing pass's FST: a second run would add the offset again.
void RelocateFileEntries(uint8_t* fst, const PartitionLayout& layout);

} // namespace vantrel
