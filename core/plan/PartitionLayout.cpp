/*
 * Computes the build's own placement of each piece and derives the stored fields from it. It then
 * writes those fields into the header and boot.bin copies, and shifts the file entries to their
 * place.
 */
#include "core/plan/PartitionLayout.h"

#include <algorithm>

#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

PartitionLayout ComputeLayout(uint64_t apploaderSize, uint64_t dolSize, uint64_t fstSize, uint64_t rawNamesSize,
                              uint64_t dataSize)
{
    using partition::kPieceAlign;
    PartitionLayout l;
    l.apploaderSize = apploaderSize;
    l.dolSize = dolSize;
    l.fstSize = fstSize;
    l.dataSize = dataSize;
    l.namesSize = RoundUp(rawNamesSize, fst::kNameTableAlign);
    // Each gap is 1..alignment bytes, never 0: an end already on the boundary
    // still gets a whole alignment of zeros. The apploader is measured from
    // the start of its 256-byte block (0x2440 = 0x2400 + 0x40).
    l.apploaderPad = static_cast<uint32_t>(kPieceAlign - (apploader::kOffset + apploaderSize) % kPieceAlign);
    l.dolOffset = apploader::kOffset + apploaderSize + l.apploaderPad;
    l.dolPad = static_cast<uint32_t>(kPieceAlign - dolSize % kPieceAlign);
    l.fstOffset = l.dolOffset + dolSize + l.dolPad;
    const uint64_t fstEnd = l.fstOffset + fstSize + l.namesSize;
    // The files' data always starts at least one zero byte past the name table. A name table
    // ending at 0x10000 puts dataStart at 0x18000, with an fstPad of 0x8000.
    l.dataStart = DataEnd(fstEnd, true);
    l.fstPad = static_cast<uint32_t>(l.dataStart - fstEnd);
    l.totalSize = l.dataStart + dataSize;
    FinishLayout(l);
    return l;
}

uint64_t DataEnd(uint64_t lastEnd, bool endsWithFst)
{
    // Never a zero gap: a lastEnd already on the boundary still gains a whole kDataAlign.
    if (endsWithFst)
        return lastEnd + (partition::kDataAlign - lastEnd % partition::kDataAlign);
    // Here a lastEnd already on the boundary is kept as it is.
    return RoundUp(lastEnd, fst::kSlotAlign);
}

void FinishLayout(PartitionLayout& l)
{
    l.clusterBytes = partition::ClusteredSize(l.totalSize);
    // The partition header is included in the estimate. The shift rounds down to whole KiB.
    l.estimateKiB = (l.clusterBytes + header::kSize) >> 10;
}

uint64_t ImageLength(const PartitionLayout& layout)
{
    return header::kSize + layout.totalSize;
}

bool LayoutFitsFields(const PartitionLayout& layout)
{
    // Only clusterBytes is tested, because it is the largest of the byte counts packed into the
    // fields.
    return layout.clusterBytes <= kLargestPackedBytes;
}

LayoutFields FieldsFor(const PartitionLayout& layout)
{
    const uint64_t fstTableSize = layout.fstSize + layout.namesSize;
    // With fstMaxSize 0 (the build's own layout), the maximum field equals the FST size. A kept
    // layout's larger maximum survives.
    return LayoutFields{PackOffset(layout.clusterBytes), PackOffset(layout.dolOffset), PackOffset(layout.fstOffset),
                        PackOffset(fstTableSize), PackOffset(std::max(fstTableSize, layout.fstMaxSize))};
}

void PatchPartitionHeader(uint8_t* headerBytes, const PartitionLayout& layout)
{
    // Of the header's fields, only the data size is patched.
    header::kDataSize.Put(headerBytes, FieldsFor(layout).dataSize);
}

void PatchBootBin(uint8_t* bootBytes, const PartitionLayout& layout)
{
    const LayoutFields fields = FieldsFor(layout);
    boot::kDolOffset.Put(bootBytes, fields.dolOffset);
    boot::kFstOffset.Put(bootBytes, fields.fstOffset);
    boot::kFstSize.Put(bootBytes, fields.fstSize);
    boot::kFstMaxSize.Put(bootBytes, fields.fstMaxSize);
}

void RelocateFileEntries(uint8_t* table, const PartitionLayout& layout)
{
    // The buffer is always the build's FST buffer; a count beyond its
    // capacity can only be garbage and must not walk past its end.
    const uint64_t count = std::min<uint64_t>(fst::kEntryCount.Get(table), fst::kMaxEntries);
    // The file entries' offsets are stored packed, so the packed dataStart is added to them. This
    // turns an offset relative to the files' area into a partition-data offset.
    const uint32_t shift = PackOffset(layout.dataStart);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* at = table + i * fst::kEntrySize;
        fst::Entry entry = fst::LoadEntry(at);
        // Directory entries are skipped because their fields hold indexes, not data offsets.
        if (!entry.IsDirectory()) {
            entry.dataOffset += shift;
            fst::StoreEntry(at, entry);
        }
    }
}

} // namespace vantrel
