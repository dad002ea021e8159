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
    std::string error;
    std::unique_ptr<ImageReader> reader = ImageReader::Open(source, error);
    if (!reader)
        return error;
    std::unique_ptr<PosixExtractTarget> target = PosixExtractTarget::Open(dir, force, error);
    ExtractCounts counts;
    if (!target || !ExtractImage(*reader, *target, counts, error))
        return error;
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
    EXPECT_EQ(Extract(dir / "x", false), "the directory " + (dir / "x") + " is not empty (--force extracts over it)");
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
    std::string problem;
    std::unique_ptr<PosixExtractTarget> target = PosixExtractTarget::Open(dir / "x", false, problem);
    ASSERT_TRUE(target) << problem;
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("..\\x"), std::string("a\0b", 3)}) {
        problem.clear();
        EXPECT_FALSE(target->EnterDirectory(name, problem)) << name;
        EXPECT_NE(problem.find("refusing the directory name"), std::string::npos) << problem;
        problem.clear();
        EXPECT_FALSE(target->CreateFile(name, problem)) << name;
        EXPECT_NE(problem.find("refusing the file name"), std::string::npos) << problem;
    }
    EXPECT_TRUE(fs::is_empty(dir / "x"));
}

} // namespace
} // namespace vantrel::testing
