/*
 * Opens copies of the base image through ImageReader and checks what it reads: boot.bin's fields,
 * the FST and a file's bytes. It also checks that a reopened reader on a shrunk source matches a
 * fresh open, and that malformed FSTs and fields are refused with a given message. Names that are
 * apart but unsorted must still be accepted. A source that records every read shows how ReadRange
 * cuts ranges from its read-ahead window. Finally, FstTable is parsed on its own with nested
 * tables at the path-length limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "ReaderFixture.h"
#include "core/base/ByteOrder.h"
#include "core/format/FstTable.h"
#include "core/read/ImageReader.h"

namespace vantrel::testing {
namespace {

TEST(ImageReaderTest, ReadsTheBaseImage)
{
    Bytes image = Base().image;
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(source);
    ASSERT_TRUE(opened) << opened.failure().text;
    ImageReader* reader = opened->get();
    // FstOffset is relative to the partition data. FileRange below is relative to the whole image,
    // hence 0x20000 + 0x8008.
    EXPECT_EQ(reader->GameId(), "VTST01");
    EXPECT_EQ(reader->FstOffset(), 0x2700u);
    ASSERT_EQ(reader->Table().Count(), 5u);
    EXPECT_EQ(reader->Table().PathOf(3), "dir/b.bin");
    EXPECT_EQ(reader->Table().Entry(3).parent, 2u);
    EXPECT_EQ(reader->Table().Entry(4).parent, 0u);
    const ImageRange b = reader->FileRange(3);
    EXPECT_EQ(b.offset, 0x20000u + 0x8008u);
    EXPECT_EQ(b.length, 3u);
    Bytes data;
    // ReadRange passes the range to the callback in chunks. An empty Status lets it go on, so the
    // chunks are appended in order.
    ASSERT_TRUE(reader->ReadRange(b, [&](std::span<const uint8_t> chunk) {
        data.insert(data.end(), chunk.begin(), chunk.end());
        return Status();
    }));
    EXPECT_EQ(data, Pattern(3, 0x41));
}

// A reader reopened after its source was cut shorter is what opening the
// shorter source gives: the same failure, or the same pieces and files.
TEST(ImageReaderTest, ReopenedOnACutSourceIsWhatOpenGives)
{
    // The image with a size that can be cut, as a disc's partition is.
    class CutSource : public ImageSource {
    public:
        // Serves the image from memory but reports the size last given to Cut. One reader can be
        // opened over the full image and then reopened after the source shrinks.
        explicit CutSource(const Bytes& image) : inner_(image.data(), image.size()), size_(image.size()) {}
        uint64_t Size() const override { return size_; }
        Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
        {
            // The range is checked against the reported size before memory is read. The last step
            // of the test expects b.bin's read to fail once the cut is short of 0x2800B.
            if (Status inside = CheckRange(offset, size); !inside)
                return inside;
            return inner_.ReadAt(offset, buffer, size);
        }
        void Cut(uint64_t size) { size_ = size; }

    private:
        MemoryImageSource inner_;
        uint64_t size_;
    };
    const Bytes image = Base().image;
    // The whole image, the end of b.bin (the last data), inside b.bin, inside
    // the FST, inside bi2.bin.
    for (const uint64_t size : {image.size(), size_t{0x2800B}, size_t{0x28009}, size_t{0x22710}, size_t{0x22000}}) {
        SCOPED_TRACE(size);
        CutSource source(image);
        Result<std::unique_ptr<ImageReader>> first = ImageReader::Open(source);
        ASSERT_TRUE(first) << first.failure().text;
        // Read through the window before the cut: nothing of it may stay.
        ASSERT_TRUE((*first)->ReadRange({0x28000, 0xC}, [](std::span<const uint8_t>) { return Status(); }));
        source.Cut(size);
        Result<std::unique_ptr<ImageReader>> reopened = ImageReader::Reopen(std::move(*first));
        Result<std::unique_ptr<ImageReader>> fresh = ImageReader::Open(source);
        // Reopen, fed the old reader, must succeed exactly when a fresh Open succeeds. When both
        // fail, the texts must match too.
        ASSERT_EQ(bool(reopened), bool(fresh));
        if (!fresh) {
            EXPECT_EQ(reopened.failure().text, fresh.failure().text);
            continue;
        }
        ImageReader& r = **reopened;
        ImageReader& f = **fresh;
        EXPECT_EQ(r.ImageSize(), size);
        EXPECT_EQ(r.ApploaderLength(), f.ApploaderLength());
        EXPECT_EQ(r.DolLength(), f.DolLength());
        EXPECT_EQ(r.Table().Count(), f.Table().Count());
        const Status files = r.CheckFiles(), freshFiles = f.CheckFiles();
        EXPECT_EQ(files ? "" : files.failure().text, freshFiles ? "" : freshFiles.failure().text);
        const Status read = r.ReadRange({0x28008, 3}, [](std::span<const uint8_t>) { return Status(); });
        // b.bin lies at 0x28008..0x2800A, so its read succeeds only when the cut keeps at least
        // 0x2800B bytes.
        EXPECT_EQ(bool(read), size >= 0x2800B);
    }
}

struct HostileCase {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* message; // part of the error
};

class HostileImageTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImageTest, IsRefusedWithItsMessage)
{
    Bytes image = Base().image;
    GetParam().spoil(image);
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_FALSE(reader);
    const std::string& error = reader.failure().text;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << "error: " << error;
}

// 0x22440 is the 0x20000 header plus boot.bin's 0x440 and bi2.bin's 0x2000. A main.dol field of
// 0x10000000 gives offset 0x40000000, four times the field. The FST's 0x5C bytes are 5 entries of
// 12 bytes (0x3C) plus a 0x20-byte name table. An entry count of 100 would need 100 * 12 = 0x4B0
// bytes. Name offset 17 points at the NUL after entry 4's one-letter name, and offset 0 gives it
// a.txt's name. Entry 2's nextIndex must lie in 3..5: past itself, and no further than the root's
// count.
const HostileCase kHostileCases[] = {
    {"shorter than the fixed pieces", [](Bytes& i) { i.resize(0x22000); },
     "is 0x22000 bytes, shorter than the 0x22440 bytes"},
    {"truncated inside the FST", [](Bytes& i) { i.resize(kFst + 30); },
     "the FST (0x5c bytes at 0x2700) reaches past the end of the partition data"},
    {"FST offset past the end", [](Bytes& i) { Put32(i, 0x20424, 0x10000000); }, "reaches past the end"},
    {"FST size beyond any table", [](Bytes& i) { Put32(i, 0x20428, 0x40000000); },
     "is more than the format's 0x700000 bytes of FST and names"},
    {"main.dol offset inside bi2.bin", [](Bytes& i) { Put32(i, 0x20420, 0x100 / 4); },
     "main.dol offset 0x100 lies before the apploader"},
    {"FST offset inside bi2.bin", [](Bytes& i) { Put32(i, 0x20424, 0x2400 / 4); },
     "FST offset 0x2400 lies before the apploader"},
    {"main.dol offset past the end", [](Bytes& i) { Put32(i, 0x20420, 0x10000000); },
     "main.dol offset 0x40000000 lies past the end of the partition data (0x800c bytes)"},
    {"root is a file", [](Bytes& i) { i[Entry(0)] = 0; }, "FST entry 0 (the root) is not a directory"},
    {"entry count 0", [](Bytes& i) { Put32(i, Entry(0) + 8, 0); }, "the root's entry count is 0"},
    {"entry count past the table", [](Bytes& i) { Put32(i, Entry(0) + 8, 100); },
     "the root's entry count 100 needs 0x4b0 bytes, more than the FST's 0x5c"},
    {"entry count past the format's limit", [](Bytes& i) { Put32(i, Entry(0) + 8, 262145); },
     "the root's entry count 262145 is more than the format's limit of 262,144 entries"},
    {"unknown type", [](Bytes& i) { i[Entry(1)] = 2; }, "FST entry 1: type 2 is neither"},
    {"name offset past the name table", [](Bytes& i) { Put32(i, Entry(1), 0x40); },
     "FST entry 1: name offset 0x40 lies outside the name table (0x20 bytes)"},
    {"name without NUL", [](Bytes& i) { PutText(i, kNames + 16, std::string(16, 'x')); },
     "FST entry 4: the name at 0x10 has no NUL before the end of the name table"},
    {"empty name", [](Bytes& i) { Put32(i, Entry(4), 17); }, "FST entry 4 in FST entry 0 (the root) has an empty name"},
    {"name \"..\"", [](Bytes& i) { PutText(i, kNames + 10, std::string("..\0", 3)); },
     "FST entry 3 in FST entry 2 (dir) is named \"..\""},
    {"name \".\"", [](Bytes& i) { PutText(i, kNames, std::string(".\0", 2)); }, "is named \".\""},
    {"name with a slash", [](Bytes& i) { PutText(i, kNames, "a/txt"); },
     "has a name with a backslash or slash, which the console and Windows take for a path separator"},
    {"name with a backslash", [](Bytes& i) { PutText(i, kNames + 10, "..\\.."); },
     "FST entry 3 in FST entry 2 (dir) has a name with a backslash or slash"},
    {"the same name twice", [](Bytes& i) { Put32(i, Entry(4), 0); },
     "FST entry 4 (a.txt): the name appears twice in its directory"},
    {"parentIndex not the holder", [](Bytes& i) { Put32(i, Entry(2) + 4, 1); },
     "FST entry 2 (dir): parentIndex 1, but it lies in FST entry 0"},
    {"nextIndex back to itself", [](Bytes& i) { Put32(i, Entry(2) + 8, 2); },
     "FST entry 2 (dir): nextIndex 2 lies outside 3..5"},
    {"nextIndex back to the root", [](Bytes& i) { Put32(i, Entry(2) + 8, 0); }, "nextIndex 0 lies outside 3..5"},
    {"nextIndex past the holder", [](Bytes& i) { Put32(i, Entry(2) + 8, 6); }, "nextIndex 6 lies outside 3..5"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileImageTest, ::testing::ValuesIn(kHostileCases), NameFromWhat());

// Names the walk cannot prove apart by their order are compared one by one:
// only a name that appears twice in one directory is refused.
struct AcceptedNamesCase {
    const char* what;
    std::function<void(Bytes&)> rename;
    std::vector<std::string> paths; // entries 1 to 4
};

class AcceptedNamesTest : public ::testing::TestWithParam<AcceptedNamesCase> {};

TEST_P(AcceptedNamesTest, AreRead)
{
    Bytes image = Base().image;
    GetParam().rename(image);
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_TRUE(reader) << reader.failure().text;
    std::vector<std::string> paths;
    for (uint32_t i = 1; i < (*reader)->Table().Count(); ++i)
        paths.push_back((*reader)->Table().PathOf(i));
    EXPECT_EQ(paths, GetParam().paths);
}

// kNames+16 holds entry 4's name and kNames+6 holds dir's. The first case puts "b" after "dir" in
// the root, and the others make names that differ only in case. All are expected to be read.
const AcceptedNamesCase kAcceptedNames[] = {
    {"out of the builds' order", [](Bytes& i) { PutText(i, kNames + 16, "b"); }, {"a.txt", "dir", "dir/b.bin", "b"}},
    {"differing in case only, in order",
     [](Bytes& i) {
         PutText(i, kNames, std::string("A\0", 2));
         PutText(i, kNames + 6, std::string("a\0", 2));
     },
     {"A", "a", "a/b.bin", "z"}},
    {"differing in case only, out of order",
     [](Bytes& i) { PutText(i, kNames + 16, "A"); },
     {"a.txt", "dir", "dir/b.bin", "A"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedNamesTest, ::testing::ValuesIn(kAcceptedNames), NameFromWhat());

// An image in memory that records every read and fails those that touch
// `bad`.
class RecordingSource : public ImageSource {
public:
    RecordingSource(const Bytes& image, std::optional<uint64_t> bad) : memory_(image.data(), image.size()), bad_(bad) {}
    uint64_t Size() const override { return memory_.Size(); }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        // Every read is recorded before it can fail, so the expected reads include failed window
        // reads.
        reads.push_back({offset, size});
        // The test is written as `*bad_ - offset < size`, so `bad` counts as inside [offset,
        // offset + size) without computing a sum that could wrap.
        if (bad_ && *bad_ >= offset && *bad_ - offset < size)
            return Fail(FailureKind::Unreadable, "Input/output error");
        return memory_.ReadAt(offset, buffer, size);
    }
    std::vector<std::pair<uint64_t, uint64_t>> reads;

private:
    MemoryImageSource memory_;
    std::optional<uint64_t> bad_;
};

using Reads = std::vector<std::pair<uint64_t, uint64_t>>;
constexpr uint64_t kWindow = ImageReader::kWindowSize;
// In the tail added below, more than two windows past what opening the image
// reads.
constexpr uint64_t kAt = 0x300000;
// The failure text below gives 0x300000 + 0x20 + kWindow = 0x400020, so kWindow is 0x100000 and
// this image is 0x700000 bytes.
constexpr uint64_t kImageSize = kAt + 4 * kWindow;

// One ReadRange after those before it in the same case: the reads of the
// image it makes, and the failure it ends in ("" for none).
struct WindowStep {
    ImageRange range;
    Reads reads;
    std::string failure;
};

struct WindowCase {
    const char* what;
    std::vector<WindowStep> steps;
    std::optional<uint64_t> bad = {}; // a byte that cannot be read
};

class ImageReaderWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The base image with a tail of patterned bytes.
const Bytes& LongImage()
{
    // Built once on first use and shared by every case. The tail pads the base image out to
    // kImageSize with Pattern bytes, so reads far past the base data still have known contents.
    static const Bytes image = [] {
        Bytes i = Base().image;
        const Bytes tail = Pattern(kImageSize - i.size(), 0x77);
        i.insert(i.end(), tail.begin(), tail.end());
        return i;
    }();
    return image;
}

TEST_P(ImageReaderWindowTest, CutsRangesFromWhatItReadAhead)
{
    const Bytes& image = LongImage();
    RecordingSource source(image, GetParam().bad);
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_TRUE(reader) << reader.failure().text;
    for (const WindowStep& step : GetParam().steps) {
        // Cleared before each step, so a step's expected reads are only those its own ReadRange
        // makes.
        source.reads.clear();
        Bytes got;
        size_t pieces = 0;
        const Status read = (*reader)->ReadRange(step.range, [&](std::span<const uint8_t> chunk) {
            got.insert(got.end(), chunk.begin(), chunk.end());
            ++pieces;
            return Status();
        });
        EXPECT_EQ(source.reads, step.reads) << step.range.offset;
        EXPECT_EQ(read ? "" : read.failure().text, step.failure) << step.range.offset;
        if (!read)
            continue;
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(step.range.offset);
        EXPECT_EQ(got, Bytes(from, from + static_cast<std::ptrdiff_t>(step.range.length))) << step.range.offset;
        // A range no longer than the window reaches the callback in one piece, or in none when
        // empty. Longer ranges are checked by their bytes and reads only.
        if (step.range.length <= kWindow) {
            EXPECT_EQ(pieces, step.range.length == 0 ? 0u : 1u) << step.range.offset;
        }
    }
}

// The first range is read exactly. The next range starting where it ended reads a whole window
// from its own start, and later ranges inside that window read nothing. A range crossing the
// window's end opens a new window at its start. One that jumps back or far ahead is read alone. A
// window is cut at the image's end, to 0xF0 bytes when only 0xF0 remain. When a window read fails,
// the range is read alone, and so are later ranges in that span.
const WindowCase kWindowCases[] = {
    {"ranges in order, shared and empty ones among them",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x7}, {{kAt + 0x10, kWindow}}, ""},
      {{kAt + 0x18, 0x100}, {}, ""},
      {{kAt + 0x18, 0x100}, {}, ""},
      {{kAt + 0x200, 0}, {}, ""},
      {{kAt + 0x10 + kWindow - 0x100, 0x100}, {}, ""}}},
    {"a range crossing the window's end",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, kWindow}}, ""},
      {{kAt + kWindow, 0x20}, {{kAt + kWindow, kWindow}}, ""}}},
    {"a range that jumps back or far ahead is read alone",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, kWindow}}, ""},
      {{kAt - 0x100, 0x10}, {{kAt - 0x100, 0x10}}, ""},
      {{kAt + 3 * kWindow, 0x10}, {{kAt + 3 * kWindow, 0x10}}, ""}}},
    {"the window stops at the image's end",
     {{{kImageSize - 0x100, 0x10}, {{kImageSize - 0x100, 0x10}}, ""},
      {{kImageSize - 0xF0, 0x10}, {{kImageSize - 0xF0, 0xF0}}, ""}}},
    {"a range longer than the window, in window-sized reads",
     {{{kAt, kWindow + 0x10}, {{kAt, kWindow}, {kAt + kWindow, 0x10}}, ""},
      {{kAt + kWindow + 0x10, 0x10}, {{kAt + kWindow + 0x10, kWindow}}, ""}}},
    {"a longer range that starts in the window reads only what it does not hold",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, kWindow}}, ""},
      {{kAt + 0x20, kWindow + 0x100}, {{kAt + 0x10 + kWindow, 0x10}, {kAt + 0x20 + kWindow, 0x100}}, ""}}},
    {"a window that cannot be read whole leaves the ranges in it read alone",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, kWindow}, {kAt + 0x10, 0x10}}, ""},
      {{kAt + 0x20, 0x10}, {{kAt + 0x20, 0x10}}, ""},
      {{kAt + 0x10 + kWindow, 0x10}, {{kAt + 0x10 + kWindow, kWindow}}, ""}},
     kAt + 0x1000},
    {"a longer range that cannot be read names its chunk",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, kWindow}}, ""},
      {{kAt + 0x20, 2 * kWindow},
       {{kAt + 0x10 + kWindow, 0x10}, {kAt + 0x20 + kWindow, kWindow}},
       "cannot read 0x100000 bytes at 0x400020 of the image: Input/output error"}},
     kAt + 0x20 + kWindow + 0x800},
    {"a range that cannot be read says which bytes",
     {{{kAt, 0x10}, {{kAt, 0x10}}, ""},
      {{kAt + 0x10, 0x2000},
       {{kAt + 0x10, kWindow}, {kAt + 0x10, 0x2000}},
       "cannot read 0x2000 bytes at 0x300010 of the image: Input/output error"},
      {{kAt + 0x10, 0x10}, {{kAt + 0x10, 0x10}}, ""}},
     kAt + 0x1000},
};

// In the longer-range cases the window holds kAt+0x10 to kAt+0x10+kWindow, and the range runs from
// kAt+0x20. Its first kWindow-sized chunk lacks only its last 0x10 bytes. Its second chunk starts
// at kAt+0x20+kWindow, 0x400020, which is the chunk the failing case names.
INSTANTIATE_TEST_SUITE_P(Cases, ImageReaderWindowTest, ::testing::ValuesIn(kWindowCases), NameFromWhat());

// A table of `depth` nested directories named "d", then a file named `leaf`.
Bytes NestedTable(uint32_t depth, const std::string& leaf)
{
    // Holds the root, `depth` directories and the file. Each directory's parentIndex is the one
    // before it and its nextIndex is the count, so each directory holds everything after it.
    const uint32_t count = depth + 2;
    Bytes table(count * 12);
    Put32(table, 0, 0x01000000);
    Put32(table, 8, count);
    for (uint32_t i = 1; i <= depth; ++i) {
        Put32(table, i * 12, 0x01000000); // type 1, name at 0: "d"
        Put32(table, i * 12 + 4, i - 1);
        Put32(table, i * 12 + 8, count);
    }
    // The file's offset and size fields stay zero from the table's construction. Its name at
    // offset 2 follows "d" and that name's NUL.
    Put32(table, (depth + 1) * 12, 2); // type 0, name at 2
    for (const char c : std::string("d\0", 2) + leaf)
        table.push_back(static_cast<uint8_t>(c));
    table.push_back(0);
    return table;
}

TEST(FstTableTest, RefusesPathsLongerThanAnyBuildCanList)
{
    struct Case {
        uint32_t depth;
        std::string leaf;
        bool accepted;
    };
    // "d/" repeated, then the leaf: 2 * depth + the leaf's length.
    const Case cases[] = {
        {0, std::string(kMaxTreePathLength, 'x'), true},
        {0, std::string(kMaxTreePathLength + 1, 'x'), false},
        {2047, "xx", true},
        {2048, "x", false},
    };
    // 2047 levels give 4094 bytes of "d/" plus "xx", exactly 4096, and are accepted. 2048 levels
    // plus "x" give 4097 and are refused. At depth 0 the same bound splits kMaxTreePathLength from
    // one byte more.
    for (const Case& c : cases) {
        FstTable table;
        const Status parsed = table.Parse(NestedTable(c.depth, c.leaf));
        EXPECT_EQ(bool(parsed), c.accepted) << c.depth;
        if (!parsed) {
            EXPECT_NE(parsed.failure().text.find("its path is longer than 4096 bytes"), std::string::npos)
                << parsed.failure().text;
        }
    }
}

} // namespace
} // namespace vantrel::testing
