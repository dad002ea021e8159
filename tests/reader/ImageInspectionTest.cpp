/*
 * Opens the base image, or a copy with bytes changed, and runs InspectImage on it. The results
 * come in two lists. A failure in `checks`, the format's rules, goes with Consistent() being
 * false. A failure in `placement`, the build's own layout, leaves the image consistent but makes
 * LaidOutAsBuilt() false. The tests match each spoiled image to the one rule it names, and require
 * placement failures to come in FST order. A SlotPadding fed from two threads during an inspection
 * must give what an inspection that reads the padding gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "ReaderFixture.h"
#include "core/read/ImageInspection.h"

namespace vantrel::testing {
namespace {

// Several cases below fail under this single name: a file, or main.dol, moved onto another fixed
// piece or the FST.
constexpr const char* kApart = "boot.bin, bi2.bin, the apploader, main.dol, the FST and the files' data lie apart";

// On a failed open or inspection it records a nonfatal failure and returns an empty inspection.
// gtest's ASSERT macros work only in functions returning void, and the calling test goes on with
// the empty result.
ImageInspection Inspect(const Bytes& image)
{
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    if (!reader) {
        ADD_FAILURE() << reader.failure().text;
        return {};
    }
    Result<ImageInspection> inspection = InspectImage(**reader);
    if (!inspection) {
        ADD_FAILURE() << inspection.failure().text;
        return {};
    }
    return *inspection;
}

TEST(ImageInspectionBaseTest, BuiltImageIsConsistentAndLaidOutAsBuilt)
{
    const ImageInspection inspection = Inspect(Base().image);
    EXPECT_TRUE(inspection.Consistent());
    EXPECT_TRUE(inspection.LaidOutAsBuilt());
    EXPECT_TRUE(inspection.notes.empty());
    EXPECT_EQ(inspection.entries, 5u);
    EXPECT_EQ(inspection.files, 3u);
    EXPECT_EQ(inspection.directories, 2u);
    EXPECT_EQ(inspection.fileBytes, 8u);
    // Offsets here are relative to the partition data, which starts 0x20000 into the image.
    // b.bin's 3 bytes at 0x8008 are the last data, and the total is 0x800C.
    EXPECT_EQ(inspection.layout.dataStart, 0x8000u);
    EXPECT_EQ(inspection.layout.totalSize, 0x800Cu);
    // The pads after the apploader, main.dol and the FST.
    ASSERT_EQ(inspection.gaps.size(), 3u);
    // The apploader ends at 0x2490 and main.dol starts at 0x2500, a 0x70 gap. main.dol ends at
    // 0x2640 and the FST starts at 0x2700, a 0xC0 gap. The FST's 0x5C bytes from 0x2700 end at
    // 0x275C, which is 0x58A4 short of the data start at 0x8000.
    const DataStretch gaps[] = {{0x2490, 0x70}, {0x2640, 0xC0}, {0x275C, 0x58A4}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(inspection.gaps[i].offset, gaps[i].offset);
        EXPECT_EQ(inspection.gaps[i].length, gaps[i].length);
    }
    EXPECT_EQ(inspection.GapBytes(), 0x70u + 0xC0 + 0x58A4);
}

// Images that can still be read but break one rule: of the format (the image
// is not consistent), or of the build's own placement (it is, laid out
// otherwise).
struct BrokenRuleCase {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* rule;
    bool format;
};

class ImageInspectionTest : public ::testing::TestWithParam<BrokenRuleCase> {};

TEST_P(ImageInspectionTest, NamesTheBrokenRule)
{
    const BrokenRuleCase& c = GetParam();
    Bytes image = Base().image;
    c.spoil(image);
    const ImageInspection inspection = Inspect(image);
    EXPECT_EQ(inspection.Consistent(), !c.format);
    if (!c.format) {
        EXPECT_FALSE(inspection.LaidOutAsBuilt());
    }
    const std::vector<ImageCheck>& rules = c.format ? inspection.checks : inspection.placement;
    const auto broken = std::find_if(rules.begin(), rules.end(), [&](const ImageCheck& r) { return r.name == c.rule; });
    ASSERT_NE(broken, rules.end());
    EXPECT_FALSE(broken->passed);
}

// Offsets here are in the whole image. 0x2BC lies in the 0x20000-byte header before the partition
// data, and 0x2042C is boot.bin's field 0x42C. A pad byte is hit at 0x20000 plus its partition
// offset, so 0x22500 - 1 is the byte just before main.dol at 0x2500.
const BrokenRuleCase kBrokenRules[] = {
    {"data-size field short of the data", [](Bytes& i) { Put32(i, 0x2BC, 1); },
     "partition header data size (0x2bc) covers the data in use", true},
    {"FST maximum size below the FST's", [](Bytes& i) { Put32(i, 0x2042C, 1); },
     "boot.bin FST maximum size (0x42c) is at least the FST size", true},
    {"root fields", [](Bytes& i) { Put32(i, Entry(0) + 4, 3); }, "root entry has name offset 0 and parentIndex 0",
     true},
    {"cut short inside a file", [](Bytes& i) { i.resize(0x20000 + 0x800A); }, "every file's data lies inside the image",
     true},
    {"file data offset past the end", [](Bytes& i) { Put32(i, Entry(1) + 4, 0xFFFFFFFF); },
     "every file's data lies inside the image", true},
    {"file slots overlapping", [](Bytes& i) { Put32(i, Entry(3) + 4, 0x8004 / 4); },
     "no file slot partly overlaps another (identical shared slots allowed)", true},
    {"a file in bi2.bin", [](Bytes& i) { Put32(i, Entry(1) + 4, 0x1000 / 4); }, kApart, true},
    {"a file over main.dol", [](Bytes& i) { Put32(i, Entry(1) + 4, 0x2500 / 4); }, kApart, true},
    {"a file over the FST", [](Bytes& i) { Put32(i, Entry(1) + 4, 0x2740 / 4); }, kApart, true},
    {"main.dol inside the FST", [](Bytes& i) { Put32(i, 0x20420, 0x2720 / 4); }, kApart, true},
    {"data-size field beyond the data", [](Bytes& i) { Put32(i, 0x2BC, 0x10000); },
     "partition header data size (0x2bc) gives the clusters of the data", false},
    {"FST maximum size", [](Bytes& i) { Put32(i, 0x2042C, 0x100); }, "boot.bin FST maximum size (0x42c)", false},
    // The last byte before main.dol: the apploader could not have reached it.
    {"apploader pad", [](Bytes& i) { i[0x22500 - 1] = 1; }, "pad after the apploader is zero", false},
    {"main.dol pad", [](Bytes& i) { i[0x22700 - 1] = 1; }, "pad after main.dol is zero", false},
    {"names out of order",
     [](Bytes& i) {
         // Bytes 16 and 17 of the name table become NULs and "z" moves to 18, where entry 4 now
         // points. The names no longer follow one another.
         PutText(i, kNames + 16, std::string("\0\0z\0", 4));
         Put32(i, Entry(4), 18);
     },
     "names follow each other in FST order", false},
    {"name table padding", [](Bytes& i) { i[kNames + 30] = 1; }, "name table padding is zero", false},
    {"FST pad", [](Bytes& i) { i[0x27FFF] = 1; }, "pad after the FST is zero", false},
    {"slots out of FST order",
     [](Bytes& i) {
         // a.txt's 5 bytes go to 0x8004 and b.bin's 3 bytes to 0x8000. The slots stay apart, so
         // only the build's order rule breaks.
         Put32(i, Entry(1) + 4, 0x8004 / 4);
         Put32(i, Entry(3) + 4, 0x8000 / 4);
     },
     "file slots follow each other in FST order from the data start", false},
    {"slot padding", [](Bytes& i) { i[0x28007] = 1; }, "slot padding is zero", false},
    {"image longer", [](Bytes& i) { i.resize(i.size() + 4); }, "image length is 0x20000 + total size", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageInspectionTest, ::testing::ValuesIn(kBrokenRules), NameFromWhat());

// Files out of order and a spoiled padding: each failure is said as the file
// it names comes in FST order.
TEST(ImageInspectionTest, SlotFailuresComeInFstOrder)
{
    const char* inOrder = "file slots follow each other in FST order from the data start";
    const char* padded = "slot padding is zero";
    struct Case {
        std::function<void(Bytes&)> spoil;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        // a.txt (1) and b.bin (3) swap slots; b.bin's padding, now at
        // 0x28003, spoiled.
        {[](Bytes& i) {
             Put32(i, Entry(1) + 4, 0x8004 / 4);
             Put32(i, Entry(3) + 4, 0x8000 / 4);
             // b.bin's 3 bytes now take 0x8000..0x8002, so its pad byte 0x8003 is image byte
             // 0x28003.
             i[0x28003] = 1;
         },
         {inOrder, padded}},
        // a.txt's padding spoiled, b.bin (3) moved on.
        {[](Bytes& i) {
             i[0x28007] = 1;
             // 0x800C lies past b.bin's usual 0x8008. a.txt's pad failure is still expected first,
             // as entry 1 comes before entry 3.
             Put32(i, Entry(3) + 4, 0x800C / 4);
         },
         {padded, inOrder}},
    };
    for (const Case& c : cases) {
        Bytes image = Base().image;
        c.spoil(image);
        std::vector<std::string> failed;
        for (const ImageCheck& check : Inspect(image).placement) {
            if (!check.passed && (check.name == inOrder || check.name == padded))
                failed.push_back(check.name);
        }
        EXPECT_EQ(failed, c.failed);
    }
}

// The files' slot padding shown by a reader that goes through the data on two
// threads, each in order, the later bytes as soon as the earlier, while the
// inspection that takes it runs: it comes to what the one that reads the
// padding does, the first spoiled padding in FST order included. With a byte
// left unshown, the inspection reads the padding instead.
TEST(SlotPaddingTest, ShownAsReadComesToWhatIsRead)
{
    // a.txt's padding is 0x28005 to 0x28008, dir/b.bin's 0x2800B.
    const std::vector<std::vector<uint64_t>> spoilings = {{}, {0x2800B}, {0x28007, 0x2800B}, {0x2800B, 0x28005}};
    for (const std::vector<uint64_t>& spoiled : spoilings) {
        for (const bool showAll : {true, false}) {
            SCOPED_TRACE(::testing::Message() << spoiled.size() << " spoiled, all shown: " << showAll);
            Bytes image = Base().image;
            for (const uint64_t at : spoiled)
                image[at] = 0x20;
            MemoryImageSource source(image.data(), image.size());
            Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
            ASSERT_TRUE(reader) << reader.failure().text;
            const std::unique_ptr<SlotPadding> padding = SlotPadding::InFstOrder((*reader)->Table(), image.size());
            ASSERT_NE(padding, nullptr);
            std::optional<Result<ImageInspection>> shown;
            // The inspection starts before any byte is shown. It runs alongside both show calls
            // and gets the padding through the SlotPadding pointer.
            std::thread inspecting([&] { shown.emplace(InspectImage(**reader, padding.get())); });
            // Each call uses its own Sequence and hands See consecutive 5-byte chunks from `from`
            // up to `to`. The last chunk is shorter: 0x20000..0x28006 is 0x8006 bytes, so it ends
            // with a 4-byte chunk.
            const auto show = [&](uint64_t from, uint64_t to) {
                SlotPadding::Sequence sequence;
                for (uint64_t at = from; at < to; at += 5)
                    padding->See(sequence, at, image.data() + at, static_cast<size_t>(std::min<uint64_t>(5, to - at)));
            };
            // The cut splits a.txt's padding, 0x28005..0x28007, between the two threads. `last`,
            // b.bin's pad byte 0x2800B, is shown by neither thread, so SawAll stays false until
            // the optional step below.
            const uint64_t cut = 0x28006, last = image.size() - 1;
            std::thread later(show, cut, last);
            show(0x20000, cut);
            later.join();
            EXPECT_FALSE(padding->SawAll());
            if (showAll) {
                SlotPadding::Sequence end;
                padding->See(end, last, image.data() + last, 1);
            }
            EXPECT_EQ(padding->SawAll(), showAll);
            // Finish is called in both branches. With a byte unshown, the comparison below still
            // requires the same results an inspection that reads gives.
            padding->Finish();
            inspecting.join();

            MemoryImageSource again(image.data(), image.size());
            Result<std::unique_ptr<ImageReader>> reading = ImageReader::Open(again);
            // A second reader over a fresh source is inspected without a SlotPadding, so it reads
            // the padding itself. Both results must match check for check.
            Result<ImageInspection> read = InspectImage(**reading);
            ASSERT_TRUE(*shown && read);
            EXPECT_EQ((*shown)->checks, read->checks);
            EXPECT_EQ((*shown)->placement, read->placement);
            EXPECT_EQ((*shown)->LaidOutAsBuilt(), spoiled.empty());
        }
    }
}

TEST(SlotPaddingTest, NotShownWhenFilesEndOutOfFstOrder)
{
    Bytes image = Base().image;
    // a.txt now ends at 0x8009 and b.bin at 0x8003, so a later file in FST order ends before an
    // earlier one. InFstOrder gives no SlotPadding.
    Put32(image, Entry(1) + 4, 0x8004 / 4);
    Put32(image, Entry(3) + 4, 0x8000 / 4);
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_TRUE(reader) << reader.failure().text;
    EXPECT_EQ(SlotPadding::InFstOrder((*reader)->Table(), image.size()), nullptr);
}

} // namespace
} // namespace vantrel::testing
