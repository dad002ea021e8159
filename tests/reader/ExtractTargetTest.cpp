#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "ReaderFixture.h"
#include "core/ImageExtractor.h"
#include "platform/posix/PosixExtractTarget.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Extracts `image` into `dir`; the error, or "" on success.
std::string Extract(const std::string& dir, bool force, const Bytes& image = Base().image)
{
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    if (!reader)
        return reader.failure().text;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir, force);
    if (!target)
        return target.failure().text;
    ExtractCounts counts;
    if (Status extracted = ExtractImage(**reader, **target, counts); !extracted)
        return extracted.failure().text;
    return "";
}

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExtractTargetTest, NeverFollowsALinkToADirectory)
{
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "x");
    fs::create_directory_symlink(dir / "outside", dir / "x/files");
    const std::string error = Extract(dir / "x", true);
    EXPECT_EQ(error, dir / "x/files exists and is not a directory (a symbolic link is never followed)");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(ExtractTargetTest, ReplacesLinksInsteadOfWritingThroughThem)
{
    TempDir dir;
    WriteFile(dir / "outside/target", Pattern(10, 1));
    WriteFile(dir / "outside/linked", Pattern(10, 2));
    fs::create_directories(dir / "x/sys");
    fs::create_symlink(dir / "outside/target", dir / "x/sys/main.dol");
    ASSERT_EQ(::link((dir / "outside/linked").c_str(), (dir / "x/partition.bin").c_str()), 0);

    EXPECT_EQ(Extract(dir / "x", true), "");
    EXPECT_EQ(ReadFile(dir / "outside/target"), Pattern(10, 1));
    EXPECT_EQ(ReadFile(dir / "outside/linked"), Pattern(10, 2));
    EXPECT_FALSE(fs::is_symlink(dir / "x/sys/main.dol"));
    EXPECT_EQ(ReadFile(dir / "x/sys/main.dol"), ReadFile(Base().inputs + "/sys/main.dol"));
    EXPECT_EQ(ReadFile(dir / "x/files/dir/b.bin"), ReadFile(Base().inputs + "/files/dir/b.bin"));
}

TEST(ExtractTargetTest, RefusesADirectoryThatIsNotEmptyWithoutForce)
{
    TempDir dir;
    WriteFile(dir / "x/keep", Pattern(3, 3));
    const std::vector<std::string> before = Listing(dir.path());
    EXPECT_EQ(Extract(dir / "x", false), "the directory " + (dir / "x") + " is not empty");
    EXPECT_EQ(Listing(dir.path()), before);
}

TEST(ExtractTargetTest, RefusesAnImageCutShortBeforeWritingAnything)
{
    TempDir dir;
    Bytes image = Base().image;
    image.resize(0x20000 + 0x800A);
    EXPECT_EQ(Extract(dir / "x", false, image), "FST entry 3 (dir/b.bin): its data (0x3 bytes at 0x8008) "
                                                 "reaches past the end of the partition data (0x800a bytes)");
    EXPECT_TRUE(fs::is_empty(dir / "x"));
}

TEST(ExtractTargetTest, RefusesNamesThatLeaveTheDirectory)
{
    TempDir dir;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "x", false);
    ASSERT_TRUE(target) << target.failure().text;
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("..\\x"), std::string("a\0b", 3)}) {
        const Status entered = (*target)->EnterDirectory(name);
        ASSERT_FALSE(entered) << name;
        EXPECT_NE(entered.failure().text.find("refusing the directory name"), std::string::npos) << name;
        const Result<std::unique_ptr<OutputFile>> created = (*target)->CreateFile(name);
        ASSERT_FALSE(created) << name;
        EXPECT_NE(created.failure().text.find("refusing the file name"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "x"));
}

} // namespace
} // namespace vantrel::testing
