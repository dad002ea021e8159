/*
 * Patches the base image's FST so that a.txt (entry 1) and dir/b.bin (entry 3) take each case's
 * sizes and offset. Three readers of the slots must then agree: CheckFileSlotsApart on the table,
 * CheckExtractable on the reader, and the named check among InspectImage's results. Each must give
 * the case's expected text, or pass when that text is empty.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ReaderFixture.h"
#include "core/format/FileSlots.h"
#include "core/read/ImageExtractor.h"
#include "core/read/ImageInspection.h"

namespace vantrel::testing {
namespace {

// The check is found by exact string equality in the inspection's results, so this must match its
// name character for character.
constexpr const char* kOverlapCheck = "no file slot partly overlaps another (identical shared slots allowed)";

// The base image with a.txt (entry 1, at 0x8000) given `aSize` bytes and
// dir/b.bin (entry 3) moved to `bOffset` with `bSize` bytes; `overlap` is the
// failure expected, "" when the slots are accepted.
struct SlotCase {
    const char* what;
    uint32_t aSize;
    uint32_t bOffset;
    uint32_t bSize;
    const char* overlap;
};

class FileSlotsTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FileSlotsTest, OnlyApartTouchingOrIdenticalSlotsPass)
{
    const SlotCase& c = GetParam();
    Bytes image = Base().image;
    Put32(image, Entry(1) + 8, c.aSize);
    // The offset field holds the offset divided by 4, so 0x8004 is written as 0x2001.
    Put32(image, Entry(3) + 4, c.bOffset / 4);
    Put32(image, Entry(3) + 8, c.bSize);
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_TRUE(reader) << reader.failure().text;
    // An empty expected text means the slots are to be accepted.
    const bool apart = *c.overlap == '\0';

    const Status checked = CheckFileSlotsApart((*reader)->Table());
    EXPECT_EQ(checked ? "" : checked.failure().text, c.overlap);
    // extract refuses exactly what inspect reports.
    const Status extractable = CheckExtractable(**reader);
    EXPECT_EQ(extractable ? "" : extractable.failure().text, c.overlap);
    Result<ImageInspection> inspection = InspectImage(**reader);
    ASSERT_TRUE(inspection) << inspection.failure().text;
    const auto check = std::find_if(inspection->checks.begin(), inspection->checks.end(),
                                    [](const ImageCheck& k) { return k.name == kOverlapCheck; });
    ASSERT_NE(check, inspection->checks.end());
    EXPECT_EQ(check->passed, apart);
    EXPECT_EQ(check->detail, c.overlap);
}

// In "touching", a.txt's 8 bytes end at 0x8008, where b.bin starts. In "one inside another",
// a.txt's 0x8000..0x800B holds b.bin's 0x8004..0x8006. In every failing text, the slot that starts
// later comes first; at the same start, the longer one comes first.
const SlotCase kSlots[] = {
    {"apart", 5, 0x8008, 3, ""},
    {"touching", 8, 0x8008, 3, ""},
    {"identical shared", 5, 0x8000, 5, ""},
    {"partly overlapping", 5, 0x8004, 3,
     "FST entry 3 (dir/b.bin) (0x3 bytes at 0x8004) overlaps the data of FST entry 1 (a.txt) (0x5 bytes at 0x8000)"},
    {"one inside another", 0xC, 0x8004, 3,
     "FST entry 3 (dir/b.bin) (0x3 bytes at 0x8004) overlaps the data of FST entry 1 (a.txt) (0xc bytes at 0x8000)"},
    {"same start, one shorter", 5, 0x8000, 3,
     "FST entry 1 (a.txt) (0x5 bytes at 0x8000) overlaps the data of FST entry 3 (dir/b.bin) (0x3 bytes at 0x8000)"},
    {"apart, out of FST order", 5, 0x7FF8, 3, ""},
    {"partly overlapping, out of FST order", 5, 0x7FFC, 5,
     "FST entry 1 (a.txt) (0x5 bytes at 0x8000) overlaps the data of FST entry 3 (dir/b.bin) (0x5 bytes at 0x7ffc)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileSlotsTest, ::testing::ValuesIn(kSlots), NameFromWhat());

} // namespace
} // namespace vantrel::testing
