/*
 * Turns an image file offset into a readable name for what lies there. The header, boot.bin
 * fields, bi2.bin, the apploader, main.dol, the pads, FST entry fields, names and file slots are
 * each named. DescribeImageOffset walks the partition layout's regions in offset order and hands
 * the partition-data offset to a helper for the region it falls in. When an FstTable is given, FST
 * bytes, names and slots are named by entry and path. Without one, the text is generic.
 */
#include "ImageRegions.h"

#include "HexText.h"
#include "ImageFormat.h"

namespace vantrel {

using namespace format;

namespace {

std::string Byte(const char* piece, uint64_t at)
{
    // The position is printed in hex relative to the start of `piece`, not the image.
    return std::string(piece) + ", byte " + Hex(at);
}

std::string BootField(uint64_t at)
{
    struct Field {
        uint64_t offset;
        const char* name;
    };
    static constexpr Field kFields[] = {
        {kBootDolOffsetField, "main.dol offset"},
        {kBootFstOffsetField, "FST offset"},
        {kBootFstSizeField, "FST size"},
        {kBootFstMaxSizeField, "FST maximum size"},
    };
    for (const Field& field : kFields) {
        // Only the four 4-byte layout fields get names. Any other boot.bin byte is described by
        // its position.
        if (at >= field.offset && at < field.offset + 4)
            return std::string("boot.bin field ") + field.name + " (" + Hex(field.offset) + ")";
    }
    return Byte("boot.bin", at);
}

std::string EntryField(uint64_t at, const FstTable* table)
{
    // `at` counts from the first FST entry, so the quotient is the entry and the remainder is the
    // byte within it. For example, index * kFstEntrySize + 5 falls in the second field.
    const uint32_t index = static_cast<uint32_t>(at / kFstEntrySize);
    const uint64_t within = at % kFstEntrySize;
    // Without a table, or past its last entry, the kind is unknown, so both possible field names
    // are given.
    const bool known = table && index < table->Count();
    const bool directory = known && table->Entry(index).isDirectory;
    std::string text = known ? DescribeEntry(*table, index) : "FST entry " + std::to_string(index);
    if (within == 0)
        return text + ", field type";
    if (within < 4)
        return text + ", field nameOffset";
    if (within < 8)
        return text + (known ? (directory ? ", field parentIndex" : ", field dataOffset")
                             : ", field dataOffset or parentIndex");
    return text + (known ? (directory ? ", field nextIndex" : ", field size") : ", field size or nextIndex");
}

std::string NameAt(uint64_t at, const FstTable* table)
{
    if (table) {
        for (uint32_t i = 1; i < table->Count(); ++i) {
            const TableEntry& entry = table->Entry(i);
            // The `<=` lets the name's terminating NUL count as part of that name. The scan is
            // linear, and the first matching entry wins.
            if (at >= entry.nameOffset && at <= entry.nameOffset + entry.name.size())
                return "name of " + DescribeEntry(*table, i);
        }
        // Table bytes that belong to no entry's name are treated as padding.
        return Byte("name table padding", at);
    }
    return Byte("name table", at);
}

std::string SlotAt(uint64_t partitionOffset, const FstTable* table)
{
    if (table) {
        for (uint32_t i = 1; i < table->Count(); ++i) {
            const TableEntry& entry = table->Entry(i);
            const uint64_t start = uint64_t{entry.dataOffset} * 4;
            // A slot runs from dataOffset * 4 for the size rounded up to kSlotAlign. Directories
            // have no slot, so they are skipped.
            if (entry.isDirectory || partitionOffset < start ||
                partitionOffset >= start + RoundUp(entry.size, kSlotAlign))
                continue;
            // Bytes within the size are file contents. The rest of the slot is padding.
            if (partitionOffset < start + entry.size)
                return "file slot of " + table->PathOf(i) + ", byte " + Hex(partitionOffset - start);
            return "padding of the file slot of " + table->PathOf(i);
        }
    }
    return "data area, partition-data offset " + Hex(partitionOffset);
}

} // namespace

std::string DescribeImageOffset(uint64_t offset, const PartitionLayout& l, const FstTable* table)
{
    if (offset < kHeaderSize) {
        if (offset >= kHeaderDataSizeField && offset < kHeaderDataSizeField + 4)
            return "partition header field data size (" + Hex(kHeaderDataSizeField) + ")";
        return Byte("partition header", offset);
    }
    // From here `p` is a partition-data offset. This is the unit that boot.bin fields and FST
    // dataOffset * 4 use, and it is what SlotAt receives.
    const uint64_t p = offset - kHeaderSize;
    if (p < kBootSize)
        return BootField(p);
    if (p < kApploaderOffset)
        return Byte("bi2.bin", p - kBootSize);
    // Each check relies on the ones before it. A byte reaching a test is already past every
    // earlier region, so only its upper bound is tested.
    if (p < kApploaderOffset + l.apploaderSize)
        return Byte("apploader", p - kApploaderOffset);
    if (p < l.dolOffset)
        return "zero pad after the apploader";
    if (p < l.dolOffset + l.dolSize)
        return Byte("main.dol", p - l.dolOffset);
    if (p < l.fstOffset)
        return "zero pad after main.dol";
    if (p < l.fstOffset + l.fstSize)
        return EntryField(p - l.fstOffset, table);
    if (p < l.fstOffset + l.fstSize + l.namesSize)
        return NameAt(p - l.fstOffset - l.fstSize, table);
    if (p < l.dataStart)
        return "zero pad after the FST";
    if (p < l.totalSize)
        return SlotAt(p, table);
    return "past the end of the image the build writes";
}

} // namespace vantrel
