/*
 * Judges a partition image in two lists: `checks`, the format's rules, which decide Consistent,
 * and `placement`, the rules of the build's own layout, which decide LaidOutAsBuilt. An Inspector
 * fills one ImageInspection. RunLayout does only the header, boot.bin, pieces, slot-overlap and
 * system-file checks. Run adds entry counts, gaps, zero pads, name packing, slot order and
 * padding, and image length. A failed read ends either run with its failure, while a broken rule
 * is only recorded with its detail. LayoutOfImage gives the layout that the placement rules are
 * measured against.
 */
#include "core/read/ImageInspection.h"

#include <algorithm>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/FileSlots.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"
#include "core/read/LoadableSystemFiles.h"

namespace vantrel {

using namespace format;

namespace {

// "boot.bin main.dol offset (0x420)": a field as the checks name it.
std::string FieldTitle(const char* piece, const Field32& field)
{
    return std::string(piece) + " " + field.name + " (" + Hex(field.offset) + ")";
}

// Writes into the ImageInspection it is given, so the caller's result is filled even when a run
// stops early on a read failure.
class Inspector {
public:
    Inspector(ImageReader& reader, const SlotPadding* seen, ImageInspection& result)
        : reader_(reader), seen_(seen), r_(result)
    {}

    Status Run();
    // The checks that need no data read.
    Status RunLayout();

private:
    // A rule of the format, which decides consistency.
    void Check(std::string name, bool passed, std::string detail = "")
    {
        // A passing check keeps no detail, so callers can show the detail only for failures.
        r_.checks.push_back({std::move(name), passed, passed ? "" : std::move(detail)});
    }
    // A rule of the build's own placement.
    void Placed(std::string name, bool passed, std::string detail = "")
    {
        r_.placement.push_back({std::move(name), passed, passed ? "" : std::move(detail)});
    }
    void PlacedField(std::string name, uint32_t stored, uint32_t expected)
    {
        Placed(std::move(name), stored == expected, "holds " + Hex(stored) + ", the layout gives " + Hex(expected));
    }
    void CheckFields(const std::vector<DataStretch>& inUse);
    void CheckPiecesApart();
    // The apploader and main.dol as the console loads them.
    Status CheckSystemFiles();
    // The bytes of a gap between two pieces, up to the end of the image.
    Status PlacedZero(const char* name, uint64_t from, uint64_t to);
    Status CheckSlots();
    // The first file in FST order whose slot padding holds a byte that is
    // not zero: as `seen_` saw it once it is finished, when it saw every
    // byte, else read.
    Result<std::optional<uint32_t>> FirstSpoiledPadding();
    void CheckNames();

    ImageReader& reader_;
    const SlotPadding* seen_;
    ImageInspection& r_;
};

// `inUse` comes sorted and merged, so its last stretch ends where the data in use ends.
void Inspector::CheckFields(const std::vector<DataStretch>& inUse)
{
    const uint8_t* boot = reader_.Boot().data();
    const uint64_t fieldBytes = header::kDataSize.GetBytes(reader_.Header().data());
    // Converts the field's cluster bytes into payload bytes. For example, a field giving three
    // clusters holds three payloads, and integer division drops a partial cluster.
    const uint64_t holds = fieldBytes / partition::kClusterSize * partition::kClusterPayload;
    const uint64_t used = inUse.empty() ? 0 : inUse.back().End();
    Check(FieldTitle("partition header", header::kDataSize) + " covers the data in use", holds >= used,
          "it gives " + Hex(fieldBytes) + " bytes of clusters, " + Hex(holds) +
              " bytes of data; the data in use ends at " + Hex(used));
    Check(FieldTitle("boot.bin", boot::kFstMaxSize) + " is at least the FST size",
          boot::kFstMaxSize.GetBytes(boot) >= reader_.FstSize(),
          "it gives " + Hex(boot::kFstMaxSize.GetBytes(boot)) + ", the FST is " + Hex(reader_.FstSize()) + " bytes");

    // The layout recomputed from the image's own sizes; every field below must equal what it
    // gives.
    const LayoutFields expected = FieldsFor(r_.layout);
    PlacedField(FieldTitle("partition header", header::kDataSize) + " gives the clusters of the data",
                reader_.DataSizeField(), expected.dataSize);
    const struct {
        const OffsetField& field;
        uint32_t expected;
    } bootFields[] = {
        {boot::kDolOffset, expected.dolOffset},
        {boot::kFstOffset, expected.fstOffset},
        {boot::kFstSize, expected.fstSize},
        {boot::kFstMaxSize, expected.fstMaxSize},
    };
    for (const auto& f : bootFields)
        PlacedField(FieldTitle("boot.bin", f.field), f.field.Get(boot), f.expected);
}

// boot.bin, bi2.bin, the apploader, main.dol and the FST must lie apart, and
// no file's data in any of them.
void Inspector::CheckPiecesApart()
{
    struct Piece {
        const char* name;
        DataStretch stretch;
    };
    // boot.bin and bi2.bin form one stretch, from 0 up to the apploader's offset.
    const Piece pieces[] = {
        {"boot.bin and bi2.bin", {0, apploader::kOffset}},
        {"the apploader", {apploader::kOffset, reader_.ApploaderLength()}},
        {"main.dol", {reader_.DolOffset(), reader_.DolLength()}},
        {"the FST", {reader_.FstOffset(), reader_.FstSize()}},
    };
    // Stretches are half-open and empty ones never overlap. For example, [0,0x10) and [0x10,0x20)
    // only touch, so they pass.
    auto overlap = [](const DataStretch& a, const DataStretch& b) {
        return a.length != 0 && b.length != 0 && a.offset < b.End() && b.offset < a.End();
    };
    auto describe = [](const char* name, const DataStretch& s) {
        return std::string(name) + " (" + Hex(s.length) + " bytes at " + Hex(s.offset) + ")";
    };
    const char* title = "boot.bin, bi2.bin, the apploader, main.dol, the FST and the files' data lie apart";
    // Only the first overlap found is reported, and pieces are compared with each other before any
    // file is.
    for (size_t a = 0; a < std::size(pieces); ++a) {
        for (size_t b = a + 1; b < std::size(pieces); ++b) {
            if (overlap(pieces[a].stretch, pieces[b].stretch))
                return Check(title, false,
                             describe(pieces[a].name, pieces[a].stretch) + " overlaps " +
                                 describe(pieces[b].name, pieces[b].stretch));
        }
    }
    const FstTable& table = reader_.Table();
    // A file's data is measured by its size, not its slot. Files against each other are left to
    // CheckFileSlotsApart.
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const fst::Entry entry = table.Fields(i);
        if (entry.IsDirectory())
            continue;
        const DataStretch data{UnpackOffset(entry.dataOffset), entry.size};
        for (const Piece& piece : pieces) {
            if (overlap(data, piece.stretch))
                return Check(title, false,
                             "the data of " + DescribeEntry(table, i) + " (" + Hex(data.length) + " bytes at " +
                                 Hex(data.offset) + ") overlaps " + describe(piece.name, piece.stretch));
        }
    }
    Check(title, true);
}

Status Inspector::CheckSystemFiles()
{
    Result<SystemFileProblems> problems = JudgeSystemFiles(reader_);
    if (!problems)
        return problems.TakeFailure();
    Check("the console can load the apploader", problems->apploader.empty(), problems->apploader);
    Check("the console can load main.dol", problems->dol.empty(), problems->dol);
    return {};
}

// Clamps the range to the image's end: a range that starts at or past it reads nothing and passes.
Status Inspector::PlacedZero(const char* name, uint64_t from, uint64_t to)
{
    const uint64_t end = std::min(to, reader_.ImageSize());
    std::optional<uint64_t> nonZero;
    if (from < end) {
        Result<std::optional<uint64_t>> found = reader_.FindNonZero({from, end - from});
        if (!found)
            return found.TakeFailure();
        nonZero = *found;
    }
    Placed(name, !nonZero, nonZero ? "byte at " + Hex(nonZero.value_or(0)) + " is not zero" : "");
    return {};
}

// Names must lie packed in FST order, each right after the previous one and its NUL. For example,
// "ab" at 0 means the next name must be at 3. Only the first misplaced name is reported.
void Inspector::CheckNames()
{
    const FstTable& table = reader_.Table();
    const TableEntry root = table.Entry(0);
    Check("root entry has name offset 0 and parentIndex 0", root.nameOffset == 0 && root.ParentIndex() == 0,
          "name offset " + Hex(root.nameOffset) + ", parentIndex " + std::to_string(root.ParentIndex()));
    uint64_t next = 0;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (entry.nameOffset != next) {
            Placed("names follow each other in FST order", false,
                   DescribeEntry(table, i) + " has its name at " + Hex(entry.nameOffset) + ", expected " + Hex(next));
            return;
        }
        next += entry.name.size() + 1;
    }
    Placed("names follow each other in FST order", true);
}

// `seen_` is trusted only after it finishes and only if it saw every byte; otherwise each pad is
// read. A pad that starts past the image is skipped, and one that runs past it is cut at its end.
Result<std::optional<uint32_t>> Inspector::FirstSpoiledPadding()
{
    if (seen_) {
        seen_->WaitFinished();
        if (seen_->SawAll())
            return seen_->FirstNonZero();
    }
    const FstTable& table = reader_.Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const ImageRange pad = SlotPaddingOf(table.Fields(i));
        if (pad.length == 0 || pad.offset >= reader_.ImageSize())
            continue;
        // Through the reader's window: the pads of small files lie close.
        Result<std::optional<uint64_t>> nonZero =
            reader_.FindNonZero({pad.offset, std::min(pad.length, reader_.ImageSize() - pad.offset)});
        if (!nonZero)
            return nonZero.TakeFailure();
        if (*nonZero)
            return std::optional<uint32_t>(i);
    }
    return std::optional<uint32_t>();
}

Status Inspector::CheckSlots()
{
    const FstTable& table = reader_.Table();
    const Status inside = reader_.CheckFiles();
    Check("every file's data lies inside the image", bool(inside), inside ? "" : inside.failure().text);
    const Status apart = CheckFileSlotsApart(table);
    Check("no file slot partly overlaps another (identical shared slots allowed)", bool(apart),
          apart ? "" : apart.failure().text);
    // The expected start begins at the layout's data start and grows by each file's slot. With
    // slots aligned to 4 bytes, a 5-byte file moves it by 8.
    uint64_t slot = r_.layout.dataStart;
    const char* inOrder = "file slots follow each other in FST order from the data start";
    const char* padded = "slot padding is zero";
    std::optional<uint32_t> unordered;
    uint64_t unorderedStart = 0, expectedStart = 0;
    // The loop stops at the first file out of place, so later files are not compared.
    for (uint32_t i = 1; i < table.Count() && !unordered; ++i) {
        const fst::Entry entry = table.Fields(i);
        if (entry.IsDirectory())
            continue;
        const uint64_t start = UnpackOffset(entry.dataOffset);
        if (start != slot) {
            unordered = i;
            unorderedStart = start;
            expectedStart = slot;
        }
        slot += RoundUp(entry.size, fst::kSlotAlign);
    }
    Result<std::optional<uint32_t>> spoiled = FirstSpoiledPadding();
    if (!spoiled)
        return spoiled.TakeFailure();
    // Each failure as the file it names comes in FST order, then the passes.
    const auto placeUnordered = [&] {
        Placed(inOrder, false,
               DescribeEntry(table, *unordered) + " starts at " + Hex(unorderedStart) + ", expected " +
                   Hex(expectedStart));
    };
    const auto placeSpoiled = [&] {
        Placed(padded, false, "the padding after " + DescribeEntry(table, **spoiled) + " is not zero");
    };
    // Failures are reported in the FST order of the file they name; the passes follow them.
    if (unordered && *spoiled && **spoiled < *unordered) {
        placeSpoiled();
        placeUnordered();
    } else {
        if (unordered)
            placeUnordered();
        if (*spoiled)
            placeSpoiled();
    }
    if (!unordered)
        Placed(inOrder, true);
    if (!*spoiled)
        Placed(padded, true);
    return {};
}

// Runs the checks of Run that read no file data, with the root and slot checks taken inline rather
// than through CheckNames and CheckSlots. This way no padding, gap or slot order is placed.
Status Inspector::RunLayout()
{
    r_.layout = LayoutOfImage(reader_);
    CheckFields(DataInUse(reader_));
    CheckPiecesApart();
    const TableEntry root = reader_.Table().Entry(0);
    Check("root entry has name offset 0 and parentIndex 0", root.nameOffset == 0 && root.ParentIndex() == 0,
          "name offset " + Hex(root.nameOffset) + ", parentIndex " + std::to_string(root.ParentIndex()));
    const Status inside = reader_.CheckFiles();
    Check("every file's data lies inside the image", bool(inside), inside ? "" : inside.failure().text);
    const Status apart = CheckFileSlotsApart(reader_.Table());
    Check("no file slot partly overlaps another (identical shared slots allowed)", bool(apart),
          apart ? "" : apart.failure().text);
    return CheckSystemFiles();
}

Status Inspector::Run()
{
    const FstTable& table = reader_.Table();
    r_.entries = table.Count();
    // Starts at 0, so the root entry is counted among the directories.
    for (uint32_t i = 0; i < table.Count(); ++i) {
        const fst::Entry entry = table.Fields(i);
        if (entry.IsDirectory()) {
            ++r_.directories;
        } else {
            ++r_.files;
            r_.fileBytes += entry.size;
        }
    }
    r_.rawNamesSize = table.PackedNamesSize();
    // The size of the entry table alone, without the names that follow it in the FST.
    const uint64_t fstSize = uint64_t{r_.entries} * fst::kEntrySize;
    const PartitionLayout& l = r_.layout = LayoutOfImage(reader_);
    const std::vector<DataStretch> inUse = DataInUse(reader_);
    r_.gaps = GapsBetween(inUse);
    CheckFields(inUse);
    CheckPiecesApart();
    if (Status judged = CheckSystemFiles(); !judged)
        return judged;

    // Partition-data offsets start after the partition header, so image offsets add its size.
    const uint64_t base = header::kSize;
    const ImageRange apploader = reader_.ApploaderRange();
    const ImageRange dol = reader_.DolRange();
    // Where the packed names end versus where boot.bin's FST size ends; the bytes between are the
    // name table's padding.
    const uint64_t namesEnd = base + reader_.FstOffset() + fstSize + r_.rawNamesSize;
    const uint64_t tableEnd = base + reader_.FstOffset() + reader_.FstSize();
    Status read =
        PlacedZero("pad after the apploader is zero", apploader.offset + apploader.length, base + reader_.DolOffset());
    if (read)
        read = PlacedZero("pad after main.dol is zero", dol.offset + dol.length, base + reader_.FstOffset());
    // Only read failures stop here; broken rules are already recorded.
    if (!read)
        return read;
    CheckNames();
    if (read)
        read = PlacedZero("name table padding is zero", namesEnd, tableEnd);
    if (read)
        read = PlacedZero("pad after the FST is zero", tableEnd, base + l.dataStart);
    if (read)
        read = CheckSlots();
    if (!read)
        return read;
    // The whole image must be the header plus exactly the data the recomputed layout gives.
    const uint64_t expectedSize = ImageLength(l);
    Placed("image length is " + Hex(header::kSize) + " + total size", reader_.ImageSize() == expectedSize,
           "the image has " + Hex(reader_.ImageSize()) + " bytes, the layout gives " + Hex(expectedSize));
    return {};
}

} // namespace

// Recomputes the layout from the image's apploader and main.dol lengths, its entry table, its
// packed names and the sum of its file slots.
PartitionLayout LayoutOfImage(const ImageReader& reader)
{
    const FstTable& table = reader.Table();
    uint64_t dataSize = 0;
    for (uint32_t i = 0; i < table.Count(); ++i) {
        const fst::Entry entry = table.Fields(i);
        if (!entry.IsDirectory())
            dataSize += RoundUp(entry.size, fst::kSlotAlign);
    }
    return ComputeLayout(reader.ApploaderLength(), reader.DolLength(), uint64_t{table.Count()} * fst::kEntrySize,
                         table.PackedNamesSize(), dataSize);
}

// True when every format check passed, and also when there are none.
bool ImageInspection::Consistent() const
{
    return std::all_of(checks.begin(), checks.end(), [](const ImageCheck& c) { return c.passed; });
}

bool ImageInspection::LaidOutAsBuilt() const
{
    return std::all_of(placement.begin(), placement.end(), [](const ImageCheck& c) { return c.passed; });
}

uint64_t ImageInspection::GapBytes() const
{
    uint64_t bytes = 0;
    for (const DataStretch& gap : gaps)
        bytes += gap.length;
    return bytes;
}

// Runs only RunLayout. Its placement list holds just the header and boot.bin field comparisons.
Result<ImageInspection> InspectLayout(ImageReader& reader)
{
    ImageInspection result;
    if (Status inspected = Inspector(reader, nullptr, result).RunLayout(); !inspected)
        return inspected.TakeFailure();
    return result;
}

// `seen` may be null, in which case every slot pad is read from the image.
Result<ImageInspection> InspectImage(ImageReader& reader, const SlotPadding* seen)
{
    ImageInspection result;
    if (Status inspected = Inspector(reader, seen, result).Run(); !inspected)
        return inspected.TakeFailure();
    return result;
}

} // namespace vantrel
