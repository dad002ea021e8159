#include <gtest/gtest.h>

#include <algorithm>

#include "ReaderFixture.h"
#include "core/ImageInspection.h"

namespace vantrel::testing {
namespace {

// Images that can still be read but are not what a build writes: the check
// named fails, and the image is reported as not consistent.
struct InconsistentCase {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* check;
};

class ImageInspectionTest : public ::testing::TestWithParam<InconsistentCase> {};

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

TEST(ImageInspectionBaseTest, BuiltImageIsConsistent)
{
    const ImageInspection inspection = Inspect(Base().image);
    EXPECT_TRUE(inspection.Consistent());
    EXPECT_EQ(inspection.entries, 5u);
    EXPECT_EQ(inspection.files, 3u);
    EXPECT_EQ(inspection.directories, 2u);
    EXPECT_EQ(inspection.fileBytes, 8u);
    EXPECT_EQ(inspection.layout.dataStart, 0x8000u);
    EXPECT_EQ(inspection.layout.totalSize, 0x800Cu);
}

TEST_P(ImageInspectionTest, NamesTheFailedCheck)
{
    Bytes image = Base().image;
    GetParam().spoil(image);
    const ImageInspection inspection = Inspect(image);
    EXPECT_FALSE(inspection.Consistent());
    const auto failed = std::find_if(inspection.checks.begin(), inspection.checks.end(),
                                     [](const ImageCheck& c) { return !c.passed; });
    ASSERT_NE(failed, inspection.checks.end());
    EXPECT_EQ(failed->name, GetParam().check) << failed->detail;
}

const InconsistentCase kInconsistent[] = {
    {"data-size field", [](Bytes& i) { Put32(i, 0x2BC, 1); }, "partition header data size (0x2bc) gives the clusters of the data"},
    {"FST maximum size", [](Bytes& i) { Put32(i, 0x2042C, 0x100); }, "boot.bin FST maximum size (0x42c)"},
    // The last byte before main.dol: the apploader could not have reached it.
    {"apploader pad", [](Bytes& i) { i[0x22500 - 1] = 1; }, "pad after the apploader is zero"},
    {"main.dol pad", [](Bytes& i) { i[0x22700 - 1] = 1; }, "pad after main.dol is zero"},
    {"root fields", [](Bytes& i) { Put32(i, Entry(0) + 4, 3); }, "root entry has name offset 0 and parentIndex 0"},
    {"names out of order", [](Bytes& i) { PutText(i, kNames + 16, std::string("\0\0z\0", 4)); Put32(i, Entry(4), 18); },
     "names follow each other in FST order"},
    {"name table padding", [](Bytes& i) { i[kNames + 30] = 1; }, "name table padding is zero"},
    {"FST pad", [](Bytes& i) { i[0x27FFF] = 1; }, "pad after the FST is zero"},
    {"cut short inside a file", [](Bytes& i) { i.resize(0x20000 + 0x800A); },
     "every file's data lies inside the image"},
    {"file data offset past the end", [](Bytes& i) { Put32(i, Entry(1) + 4, 0xFFFFFFFF); },
     "every file's data lies inside the image"},
    {"slot order", [](Bytes& i) { Put32(i, Entry(3) + 4, 0x8004 / 4); },
     "file slots follow each other in FST order from the data start"},
    {"slot padding", [](Bytes& i) { i[0x28007] = 1; }, "slot padding is zero"},
    {"image longer", [](Bytes& i) { i.resize(i.size() + 4); }, "image length is 0x20000 + total size"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageInspectionTest, ::testing::ValuesIn(kInconsistent),
                         NameFromWhat());

} // namespace
} // namespace vantrel::testing
