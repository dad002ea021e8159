#include <gtest/gtest.h>

#include <functional>

#include "ReaderFixture.h"
#include "core/ByteOrder.h"
#include "core/FstTable.h"
#include "core/ImageReader.h"

namespace vantrel::testing {
namespace {

TEST(ImageReaderTest, ReadsTheBaseImage)
{
    Bytes image = Base().image;
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(source);
    ASSERT_TRUE(opened) << opened.failure().text;
    ImageReader* reader = opened->get();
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
    ASSERT_TRUE(reader->ReadRange(b, [&](const uint8_t* p, size_t n) {
        data.insert(data.end(), p, p + n);
        return true;
    }, Failure{}));
    EXPECT_EQ(data, Pattern(3, 0x41));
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

const HostileCase kHostileCases[] = {
    {"shorter than the fixed pieces", [](Bytes& i) { i.resize(0x22000); },
     "is 0x22000 bytes, shorter than the 0x22440 bytes"},
    {"truncated inside the FST", [](Bytes& i) { i.resize(kFst + 30); },
     "the FST (0x5c bytes at 0x2700) reaches past the end of the partition data"},
    {"FST offset past the end", [](Bytes& i) { Put32(i, 0x20424, 0x10000000); }, "reaches past the end"},
    {"FST size beyond any table", [](Bytes& i) { Put32(i, 0x20428, 0x40000000); },
     "is more than an FST and its name table hold"},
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
    {"unknown type", [](Bytes& i) { i[Entry(1)] = 2; }, "FST entry 1: type 2 is neither"},
    {"name offset past the name table", [](Bytes& i) { Put32(i, Entry(1), 0x40); },
     "FST entry 1: name offset 0x40 lies outside the name table (0x20 bytes)"},
    {"name without NUL", [](Bytes& i) { PutText(i, kNames + 16, std::string(16, 'x')); },
     "FST entry 4: the name at 0x10 has no NUL before the end of the name table"},
    {"empty name", [](Bytes& i) { Put32(i, Entry(4), 17); }, "FST entry 4 in FST entry 0 (the root) has an empty name"},
    {"name \"..\"", [](Bytes& i) { PutText(i, kNames + 10, std::string("..\0", 3)); },
     "FST entry 3 in FST entry 2 (dir) is named \"..\""},
    {"name \".\"", [](Bytes& i) { PutText(i, kNames, std::string(".\0", 2)); }, "is named \".\""},
    {"name with a slash", [](Bytes& i) { PutText(i, kNames, "a/txt"); }, "has a name with a backslash or slash, which the console and Windows take for a path separator"},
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

INSTANTIATE_TEST_SUITE_P(Cases, HostileImageTest, ::testing::ValuesIn(kHostileCases),
                         NameFromWhat());

// A table of `depth` nested directories named "d", then a file named `leaf`.
Bytes NestedTable(uint32_t depth, const std::string& leaf)
{
    const uint32_t count = depth + 2;
    Bytes table(count * 12);
    Put32(table, 0, 0x01000000);
    Put32(table, 8, count);
    for (uint32_t i = 1; i <= depth; ++i) {
        Put32(table, i * 12, 0x01000000); // type 1, name at 0: "d"
        Put32(table, i * 12 + 4, i - 1);
        Put32(table, i * 12 + 8, count);
    }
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
