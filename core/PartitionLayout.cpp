#include "PartitionLayout.h"

#include "ByteOrder.h"
#include "ImageFormat.h"

namespace vantrel {

using namespace format;

PartitionLayout ComputeLayout(uint64_t apploaderSize, uint64_t dolSize, uint64_t fstSize,
                              uint64_t rawNamesSize, uint64_t dataSize)
{
    PartitionLayout l;
    l.apploaderSize = apploaderSize;
    l.dolSize = dolSize;
    l.fstSize = fstSize;
    l.dataSize = dataSize;
    l.namesSize = RoundUp(rawNamesSize, kNameTableAlign);
    // Each gap is 1..alignment bytes, never 0: an end already on the boundary
    // still gets a whole alignment of zeros. The apploader is measured with
    // its 0x40 offset within a 256-byte block (0x2440 = 0x2400 + 0x40).
    l.apploaderPad = static_cast<uint32_t>(kDolAlign - (apploaderSize + kApploaderHeaderSize) % kDolAlign);
    l.dolOffset = kApploaderOffset + apploaderSize + l.apploaderPad;
    l.dolPad = static_cast<uint32_t>(kFstAlign - dolSize % kFstAlign);
    l.fstOffset = l.dolOffset + dolSize + l.dolPad;
    const uint64_t fstEnd = l.fstOffset + fstSize + l.namesSize;
    l.fstPad = static_cast<uint32_t>(kDataAlign - fstEnd % kDataAlign);
    l.dataStart = fstEnd + l.fstPad;
    l.totalSize = l.dataStart + dataSize;
    l.clusterBytes = (l.totalSize / kClusterPayload) * kClusterSize;
    if (l.totalSize % kClusterPayload != 0)
        l.clusterBytes += kClusterSize;
    l.estimateKiB = (l.clusterBytes + kHeaderSize) >> 10;
    return l;
}

bool LayoutFitsFields(const PartitionLayout& layout)
{
    return (layout.clusterBytes >> 2) <= UINT32_MAX;
}

void PatchPartitionHeader(uint8_t* header, const PartitionLayout& layout)
{
    PutBE32(header + kHeaderDataSizeField, PackOffset(layout.clusterBytes));
}

void PatchBootBin(uint8_t* boot, const PartitionLayout& layout)
{
    const uint32_t fstTableSize = PackOffset(layout.fstSize + layout.namesSize);
    PutBE32(boot + kBootDolOffsetField, PackOffset(layout.dolOffset));
    PutBE32(boot + kBootFstOffsetField, PackOffset(layout.fstOffset));
    PutBE32(boot + kBootFstSizeField, fstTableSize);
    PutBE32(boot + kBootFstMaxSizeField, fstTableSize);
}

void RelocateFileEntries(uint8_t* fst, const PartitionLayout& layout)
{
    // The buffer is always the build's FST buffer; a count beyond its
    // capacity can only be garbage and must not walk past its end.
    uint64_t count = GetBE32(fst + 8);
    if (count > kMaxEntries)
        count = kMaxEntries;
    const uint32_t shift = PackOffset(layout.dataStart);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* entry = fst + i * kFstEntrySize;
        if (entry[0] == kFileType)
            PutBE32(entry + 4, GetBE32(entry + 4) + shift);
    }
}

} // namespace vantrel
