#include "platform/win32/Win32FileSystem.h"

#include <gtest/gtest.h>

#include "Win32TestTree.h"

namespace vantrel {
namespace {

using namespace test;

class Win32FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(TestRoot().empty()) << "run these tests through run-with-links.sh";
        dir_ = MakeTestDirectory();
    }

    Win32FileSystem files_;
    std::string dir_;
};

TEST_F(Win32FileSystemTest, IdentityIsTheSameForTheSameFileOnly)
{
    ASSERT_TRUE(WriteWholeFile(dir_ + "\\image.img", "abc"));
    ASSERT_TRUE(WriteWholeFile(dir_ + "\\other.img", "abc"));
    ASSERT_TRUE(MakeDirectory(dir_ + "\\sub"));

    const std::optional<FileIdentity> image = files_.Identity(dir_ + "\\image.img");
    ASSERT_TRUE(image);
    EXPECT_EQ(files_.Identity(dir_ + "\\IMAGE.IMG"), image);
    EXPECT_EQ(files_.Identity(dir_ + "\\sub\\..\\image.img"), image);
    EXPECT_EQ(files_.Identity(dir_ + "/image.img"), image);
    EXPECT_NE(files_.Identity(dir_ + "\\other.img"), image);
    EXPECT_FALSE(files_.Identity(dir_ + "\\missing.img"));
}

TEST_F(Win32FileSystemTest, WrittenFileReadsBackWithItsLength)
{
    const std::string path = dir_ + "\\out.img";
    Result<std::unique_ptr<OutputFile>> created = files_.Create(path);
    ASSERT_TRUE(created);
    OutputFile* out = created->get();
    const std::string small = "0123456789";
    const std::string large(3 << 20, 'L'); // larger than the write buffer
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(large.data()), large.size()));
    EXPECT_TRUE(out->Close());

    Result<std::unique_ptr<InputFile>> opened = files_.OpenRead(path);
    ASSERT_TRUE(opened);
    InputFile* in = opened->get();
    ASSERT_TRUE(in->Length());
    EXPECT_EQ(*in->Length(), small.size() + large.size());
    std::string back;
    uint8_t buffer[0x8000];
    for (Result<size_t> got = in->Read(buffer, sizeof buffer); got && *got > 0; got = in->Read(buffer, sizeof buffer))
        back.append(reinterpret_cast<const char*>(buffer), *got);
    EXPECT_TRUE(back == small + large);
}

// The image is written beside the chosen name and replaces what was there in
// one step; the file beside it is gone afterwards.
TEST_F(Win32FileSystemTest, WrittenBesideThenReplacesTheChosenName)
{
    const std::string path = dir_ + "\\image.img";
    ASSERT_TRUE(WriteWholeFile(path, "old"));
    std::string temp;
    Result<std::unique_ptr<OutputFile>> out = files_.CreateBeside(path, temp);
    ASSERT_TRUE(out) << out.failure().text;
    EXPECT_EQ(files_.ParentDirectory(temp), dir_);
    ASSERT_TRUE((*out)->Write(reinterpret_cast<const uint8_t*>("new!"), 4));
    ASSERT_TRUE((*out)->Close());
    ASSERT_TRUE(files_.Replace(temp, path));
    EXPECT_FALSE(Exists(temp));
    {
        Result<std::unique_ptr<InputFile>> in = files_.OpenRead(path);
        ASSERT_TRUE(in);
        ASSERT_TRUE((*in)->Length());
        EXPECT_EQ(*(*in)->Length(), 4u);
    } // closed: Windows removes no open file

    EXPECT_TRUE(files_.Remove(path));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(files_.Remove(path));
    EXPECT_TRUE(files_.FreeSpace(dir_).has_value());
}

TEST_F(Win32FileSystemTest, OnlyFilesOnADiskAreRegularFiles)
{
    ASSERT_TRUE(WriteWholeFile(dir_ + "\\file", "x"));
    EXPECT_EQ(files_.Kind(dir_ + "\\file"), PathKind::Regular);
    EXPECT_EQ(files_.Kind(dir_), PathKind::Other);
    EXPECT_EQ(files_.Kind(dir_ + "\\missing"), PathKind::Missing);
    EXPECT_EQ(files_.Kind("NUL"), PathKind::Other);
}

TEST_F(Win32FileSystemTest, CreateAndOpenFailWhereNoFileCanBeWithTheSystemsReason)
{
    const Result<std::unique_ptr<InputFile>> missing = files_.OpenRead(dir_ + "\\missing");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.failure().text.empty());
    EXPECT_FALSE(files_.Create(dir_ + "\\no\\such\\dir\\out.img"));
}

TEST_F(Win32FileSystemTest, ParentDirectoryKeepsTheRoot)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    for (const Case& c : {Case{"C:\\a\\b\\out.img", "C:\\a\\b"}, Case{"C:\\out.img", "C:\\"},
                          Case{"Z:\\tmp\\\\out.img", "Z:\\tmp"}, Case{"C:out.img", "C:"},
                          Case{"out.img", "."}, Case{"\\out.img", "\\"}})
        EXPECT_EQ(files_.ParentDirectory(c.path), c.parent) << c.path;
}

} // namespace
} // namespace vantrel
