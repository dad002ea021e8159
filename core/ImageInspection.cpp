/*
 * Checks whether an image is laid out exactly as the build would lay out the pieces it holds.
 * Inspector takes the tree and the piece lengths from the reader and computes the build's layout
 * for them with LayoutOfImage. It then records named pass/fail checks in the caller's
 * ImageInspection: stored header and boot.bin fields against that layout, zero padding between
 * pieces, packed names, the order of file slots and the image's length. A failed check is recorded
 * and the run goes on; Run returns false only when a read fails, with the reason in `error`.
 */
#include "ImageInspection.h"

#include <algorithm>

#include "HexText.h"
#include "ImageFormat.h"

namespace vantrel {

using namespace format;

namespace {

class Inspector {
public:
    Inspector(ImageReader& reader, ImageInspection& result) : reader_(reader), r_(result) {}

    bool Run(std::string& error);

private:
    // A passing check stores an empty detail, whatever was passed in.
    void Check(const char* name, bool passed, std::string detail = "")
    {
        r_.checks.push_back({name, passed, passed ? "" : std::move(detail)});
    }
    void CheckField(const char* name, uint32_t stored, uint32_t expected)
    {
        Check(name, stored == expected, "holds " + Hex(stored) + ", the layout gives " + Hex(expected));
    }
    // The bytes of a gap between two pieces, up to the end of the image.
    bool CheckZero(const char* name, uint64_t from, uint64_t to, std::string& error);
    bool CheckSlots(std::string& error);
    void CheckNames();

    ImageReader& reader_;
    ImageInspection& r_;
};

// The range is cut at the image's end, so a short image is caught by the length check rather than
// here. An empty range passes without reading. Returns false only on a read error.
bool Inspector::CheckZero(const char* name, uint64_t from, uint64_t to, std::string& error)
{
    const uint64_t end = std::min(to, reader_.ImageSize());
    std::optional<uint64_t> nonZero;
    if (from < end && !FindNonZero(reader_, {from, end - from}, nonZero, error))
        return false;
    Check(name, !nonZero, nonZero ? "byte at " + Hex(nonZero.value_or(0)) + " is not zero" : "");
    return true;
}

void Inspector::CheckNames()
{
    const FstTable& table = reader_.Table();
    const TableEntry& root = table.Entry(0);
    // The root's parentIndex is held in its dataOffset field, so both fields must be zero.
    Check("root entry has name offset 0 and parentIndex 0", root.nameOffset == 0 && root.dataOffset == 0,
          "name offset " + Hex(root.nameOffset) + ", parentIndex " + std::to_string(root.dataOffset));
    // Names must be packed in FST order from offset 0, each followed by one NUL. Example: names
    // "a" and "bc" must sit at 0 and 2, which leaves next at 5.
    uint64_t next = 0;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        if (table.Entry(i).nameOffset != next) {
            Check("names follow each other in FST order", false,
                  DescribeEntry(table, i) + " has its name at " + Hex(table.Entry(i).nameOffset) +
                      ", expected " + Hex(next));
            // Only the first misplaced name is reported, and the passing check is not added.
            return;
        }
        next += table.Entry(i).name.size() + 1;
    }
    Check("names follow each other in FST order", true);
}

bool Inspector::CheckSlots(std::string& error)
{
    const FstTable& table = reader_.Table();
    std::string outside;
    const bool inside = reader_.CheckFiles(outside);
    Check("every file's data lies inside the image", inside, outside);
    // Slots start at the layout's data start, and each takes the file's size rounded up to 4.
    // Example: a 5-byte file at 0x8000 has 3 pad bytes, and the next file must start at 0x8008.
    uint64_t slot = r_.layout.dataStart;
    const char* inOrder = "file slots follow each other in FST order from the data start";
    const char* padded = "slot padding is zero";
    bool ordered = true, zero = true;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry& entry = table.Entry(i);
        if (entry.isDirectory)
            continue;
        // dataOffset counts 4-byte units of partition data.
        const uint64_t start = uint64_t{entry.dataOffset} * 4;
        // Only the first misplaced slot and the first nonzero pad are reported. After either check
        // fails, it is not recorded again.
        if (ordered && start != slot) {
            Check(inOrder, false,
                  DescribeEntry(table, i) + " starts at " + Hex(start) + ", expected " + Hex(slot));
            ordered = false;
        }
        const uint64_t padStart = kHeaderSize + start + entry.size;
        const uint64_t pad = RoundUp(entry.size, kSlotAlign) - entry.size;
        // The pad is read only if it starts inside the image, and only up to the image's end. Any
        // part past the end is left to the length check.
        if (zero && pad != 0 && padStart < reader_.ImageSize()) {
            uint8_t bytes[kSlotAlign] = {};
            const size_t size = static_cast<size_t>(std::min(pad, reader_.ImageSize() - padStart));
            if (!reader_.ReadAt(padStart, bytes, size, error))
                return false;
            if (std::any_of(bytes, bytes + size, [](uint8_t b) { return b != 0; })) {
                Check(padded, false, "the padding after " + DescribeEntry(table, i) + " is not zero");
                zero = false;
            }
        }
        slot += RoundUp(entry.size, kSlotAlign);
    }
    if (ordered)
        Check(inOrder, true);
    if (zero)
        Check(padded, true);
    return true;
}

bool Inspector::Run(std::string& error)
{
    const FstTable& table = reader_.Table();
    r_.entries = table.Count();
    // Every entry is counted, and the root counts among the directories.
    for (const TableEntry& entry : table.Entries()) {
        if (entry.isDirectory) {
            ++r_.directories;
        } else {
            ++r_.files;
            r_.fileBytes += entry.size;
        }
    }
    r_.rawNamesSize = table.PackedNamesSize();
    const uint64_t fstSize = uint64_t{r_.entries} * kFstEntrySize;
    // The layout is stored in the result first, because every check below compares against it.
    const PartitionLayout& l = r_.layout = LayoutOfImage(reader_);

    CheckField("data-size field (0x2BC) gives the clusters of the data", reader_.DataSizeField(),
               PackOffset(l.clusterBytes));
    CheckField("boot.bin main.dol offset (0x420)", reader_.DolOffsetField(), PackOffset(l.dolOffset));
    CheckField("boot.bin FST offset (0x424)", reader_.FstOffsetField(), PackOffset(l.fstOffset));
    // Both the size field and the maximum-size field are expected to cover the FST entries plus
    // the packed names, with no padding.
    CheckField("boot.bin FST size (0x428)", reader_.FstSizeField(), PackOffset(l.fstSize + l.namesSize));
    CheckField("boot.bin FST maximum size (0x42C)", reader_.FstMaxSizeField(),
               PackOffset(l.fstSize + l.namesSize));

    const uint64_t base = kHeaderSize;
    const ImageRange apploader = reader_.ApploaderRange();
    const ImageRange dol = reader_.DolRange();
    // The apploader and main.dol lengths are the reader's measured ones. Each pad therefore runs
    // from a piece's measured end to the next piece's stored offset.
    if (!CheckZero("pad after the apploader is zero", apploader.offset + apploader.length,
                   base + reader_.DolOffset(), error) ||
        !CheckZero("pad after main.dol is zero", dol.offset + dol.length, base + reader_.FstOffset(), error))
        return false;
    CheckNames();
    // The name table is expected to end at its packed size. Bytes from there to the stored FST
    // size must be zero, and so must the gap from there to the layout's data start.
    const uint64_t namesEnd = base + reader_.FstOffset() + fstSize + r_.rawNamesSize;
    const uint64_t tableEnd = base + reader_.FstOffset() + reader_.FstSize();
    if (!CheckZero("name table padding is zero", namesEnd, tableEnd, error) ||
        !CheckZero("pad after the FST is zero", tableEnd, base + l.dataStart, error) || !CheckSlots(error))
        return false;
    // The expected length counts the header in front of the partition data.
    const uint64_t expectedSize = base + l.totalSize;
    Check("image length is 0x20000 + total size", reader_.ImageSize() == expectedSize,
          "the image has " + Hex(reader_.ImageSize()) + " bytes, the layout gives " + Hex(expectedSize));
    return true;
}

} // namespace

// Files add their sizes rounded up to 4, and the FST size is the entry count times 12, so the
// result is what the build would give for exactly these pieces.
PartitionLayout LayoutOfImage(const ImageReader& reader)
{
    const FstTable& table = reader.Table();
    uint64_t dataSize = 0;
    for (const TableEntry& entry : table.Entries()) {
        if (!entry.isDirectory)
            dataSize += RoundUp(entry.size, kSlotAlign);
    }
    return ComputeLayout(reader.ApploaderLength(), reader.DolLength(), uint64_t{table.Count()} * kFstEntrySize,
                         table.PackedNamesSize(), dataSize);
}

bool ImageInspection::Consistent() const
{
    // An inspection with no checks counts as consistent.
    return std::all_of(checks.begin(), checks.end(), [](const ImageCheck& c) { return c.passed; });
}

bool InspectImage(ImageReader& reader, ImageInspection& result, std::string& error)
{
    // The result is reset first, so a second inspection does not add to the first one's checks.
    result = ImageInspection{};
    return Inspector(reader, result).Run(error);
}

} // namespace vantrel
