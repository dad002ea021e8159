/*
 * Names the place an image file offset falls in: a partition-header field, a boot.bin layout
 * field, a byte of bi2.bin, the apploader or main.dol, an FST entry's field, an entry's name, a
 * file slot or its padding, or the zero pad after whatever ends last before it. Regions are tested
 * in a fixed order against a PartitionLayout, so where they overlap the first one tested names the
 * byte. The FST table is optional: without it, entries are named by index, names and padding are
 * not told apart, and bytes from the layout's data start onward are called data area.
 */
#include "core/read/ImageRegions.h"

#include <optional>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

namespace {

std::string Byte(const char* piece, uint64_t at)
{
    return std::string(piece) + ", byte " + Hex(at);
}

std::string BootField(uint64_t at)
{
    // A byte inside one of boot.bin's layout fields is named by that field; any other byte by its
    // offset in boot.bin.
    for (const OffsetField& field : boot::kLayoutFields) {
        if (field.Holds(at))
            return std::string("boot.bin field ") + field.name + " (" + Hex(field.offset) + ")";
    }
    return Byte("boot.bin", at);
}

std::string EntryField(uint64_t at, const FstTable* table)
{
    // The offset splits into an entry index and a byte within the entry: byte 0 is the type, bytes
    // 1 to 3 the name offset, 4 to 7 the data offset or parent index, and the rest the size or
    // next index.
    const uint32_t index = static_cast<uint32_t>(at / fst::kEntrySize);
    const uint64_t within = at % fst::kEntrySize;
    // Without a table, or for an index past the table's end, the entry's kind is unknown, so both
    // meanings of a field are named.
    const bool known = table && index < table->Count();
    const bool directory = known && table->Entry(index).IsDirectory();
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
            const TableEntry entry = table->Entry(i);
            // The test uses `<=`, so the byte just past a name's characters is named with that
            // name; the first entry that matches wins.
            if (at >= entry.nameOffset && at <= entry.nameOffset + entry.name.size())
                return "name of " + DescribeEntry(*table, i);
        }
        // A name-table byte that no entry's name covers is called padding.
        return Byte("name table padding", at);
    }
    return Byte("name table", at);
}

// The file slot (or its padding) that holds `partitionOffset`, if any.
std::optional<std::string> SlotAt(uint64_t partitionOffset, const FstTable& table)
{
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        const uint64_t start = UnpackOffset(entry.dataOffset);
        // A slot is the file's size rounded up to kSlotAlign; directories are skipped, and an
        // empty file's slot has no bytes, so it never matches.
        if (entry.IsDirectory() || partitionOffset < start ||
            partitionOffset >= start + RoundUp(entry.size, fst::kSlotAlign))
            continue;
        if (partitionOffset < start + entry.size)
            return "file slot of " + table.PathOf(i) + ", byte " + Hex(partitionOffset - start);
        return "padding of the file slot of " + table.PathOf(i);
    }
    return std::nullopt;
}

// What ends last at or before `p`, for a byte between the pieces: pieces and
// file slots may lie in any order.
std::string GapAt(uint64_t p, const PartitionLayout& l, const FstTable* table)
{
    const struct {
        const char* name;
        uint64_t end;
    } pieces[] = {{"the apploader", apploader::kOffset + l.apploaderSize},
                  {"main.dol", l.dolOffset + l.dolSize},
                  {"the FST", l.fstOffset + l.fstSize + l.namesSize}};
    std::string after;
    uint64_t last = 0;
    for (const auto& piece : pieces) {
        // Ties among the pieces go to the later one in the list, while a file slot must end
        // strictly later, so a piece ending at the same place keeps the name.
        if (piece.end <= p && piece.end >= last) {
            after = piece.name;
            last = piece.end;
        }
    }
    if (table) {
        for (uint32_t i = 1; i < table->Count(); ++i) {
            const TableEntry entry = table->Entry(i);
            const uint64_t end = UnpackOffset(entry.dataOffset) + RoundUp(entry.size, fst::kSlotAlign);
            if (!entry.IsDirectory() && entry.size != 0 && end <= p && end > last) {
                after = "the file slot of " + table->PathOf(i);
                last = end;
            }
        }
    } else if (p >= l.dataStart) {
        // Without the table the file slots are unknown, so a byte from the data start onward
        // cannot be tied to a piece.
        return "data area, partition-data offset " + Hex(p);
    }
    return "zero pad after " + after;
}

} // namespace

std::string DescribeImageOffset(uint64_t offset, const PartitionLayout& l, const FstTable* table)
{
    if (offset < header::kSize) {
        if (header::kDataSize.Holds(offset))
            return std::string("partition header field ") + header::kDataSize.name + " (" +
                   Hex(header::kDataSize.offset) + ")";
        return Byte("partition header", offset);
    }
    const uint64_t p = offset - header::kSize;
    if (p < boot::kSize)
        return BootField(p);
    // bi2.bin lies between boot.bin's end and the apploader's start; its bytes are counted from
    // bi2.bin's own start.
    if (p < apploader::kOffset)
        return Byte("bi2.bin", p - boot::kSize);
    if (p < apploader::kOffset + l.apploaderSize)
        return Byte("apploader", p - apploader::kOffset);
    if (p >= l.dolOffset && p < l.dolOffset + l.dolSize)
        return Byte("main.dol", p - l.dolOffset);
    if (p >= l.fstOffset && p < l.fstOffset + l.fstSize)
        return EntryField(p - l.fstOffset, table);
    if (p >= l.fstOffset + l.fstSize && p < l.fstOffset + l.fstSize + l.namesSize)
        return NameAt(p - l.fstOffset - l.fstSize, table);
    // Tested after every piece but before the file slots, so a slot reaching past the built size
    // is still reported as lying past the end.
    if (p >= l.totalSize)
        return "past the end of the image the build writes";
    if (table) {
        if (std::optional<std::string> slot = SlotAt(p, *table))
            return *slot;
    }
    return GapAt(p, l, table);
}

} // namespace vantrel
