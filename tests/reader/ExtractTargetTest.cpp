/*
 * Checks that extracting into a POSIX directory refuses or stops rather than writing outside the
 * target, through links, over the image itself, or into a file system without room or with names
 * it cannot hold. The Extract helper runs the whole chain (ImageReader over an in-memory image, a
 * PosixExtractTarget, then ExtractImage) and returns the first failure's text, so tests compare
 * messages directly. RecordingTarget stands in for a real target in the fixture tests: it logs
 * created paths and injects full disks, refused names and limited free space. Put32 alters image
 * bytes to provoke layout errors.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "ReaderFixture.h"
#include "core/read/ImageExtractor.h"
#include "core/system/DiscardingOutputFile.h"
#include "platform/posix/PosixExtractTarget.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Extracts `image` into `dir`, as if read from `imagePath`; the error, or ""
// on success.
std::string Extract(const std::string& dir, bool force, const Bytes& image = Base().image,
                    const std::string& imagePath = "")
{
    // Each stage returns early with its own failure text, so a test can tell whether opening the
    // image, opening the target or the extraction refused; an empty string comes only from a full
    // successful run.
    MemoryImageSource source(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    if (!reader)
        return reader.failure().text;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir, force, imagePath);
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
    // Sorted because recursive_directory_iterator gives no fixed order, so a before/after
    // comparison would otherwise fail on order alone.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExtractTargetTest, NeverFollowsALinkToADirectory)
{
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "x");
    // x/files is where the image's files/ folder goes; making it a link to a directory outside x
    // means that directory must stay empty even with force on.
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
    // A symbolic link and a hard link stand where main.dol and partition.bin are written; the
    // outside originals keep their patterns only if each link is replaced rather than opened and
    // overwritten.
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
    // Without force, an existing entry makes the target refuse, and the sorted listings before and
    // after show nothing was added or removed.
    EXPECT_EQ(Extract(dir / "x", false), "the directory " + (dir / "x") + " is not empty");
    EXPECT_EQ(Listing(dir.path()), before);
}

TEST(ExtractTargetTest, RefusesAnImageCutShortBeforeWritingAnything)
{
    TempDir dir;
    Bytes image = Base().image;
    // Keeps 0x800A bytes past 0x20000, which the message reports as the partition data's size.
    // b.bin's three bytes at 0x8008 end at 0x800B, one byte past that, so the check must run
    // before x gets any file.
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
    // The length-3 constructor keeps the embedded NUL; built from the literal alone, the string
    // would stop at "a" and test a legal name.
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("..\\x"), std::string("a\0b", 3)}) {
        // Each name is tried both as a directory and as a file, must fail with the matching
        // wording, and leaves x empty.
        const Status entered = (*target)->EnterDirectory(name);
        ASSERT_FALSE(entered) << name;
        EXPECT_NE(entered.failure().text.find("refusing the directory name"), std::string::npos) << name;
        const Result<std::unique_ptr<OutputFile>> created = (*target)->CreateFile(name);
        ASSERT_FALSE(created) << name;
        EXPECT_NE(created.failure().text.find("refusing the file name"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "x"));
}

// The image, or the name it was given, lies where the extraction writes
// files/a.txt; --force must not replace it.
struct ImageInTheWay {
    const char* what;
    // Puts the image under `dir`, with x/files/a.txt leading to it; returns
    // the path the image is read from.
    std::function<std::string(const TempDir& dir)> place;
};

class ImageInTheWayTest : public ::testing::TestWithParam<ImageInTheWay> {};

TEST_P(ImageInTheWayTest, IsNeverReplaced)
{
    TempDir dir;
    fs::create_directories(dir / "x/files");
    const std::string image = GetParam().place(dir);
    // Recorded first, so the symbolic-link case can be checked to still have its link afterwards
    // and the others to still have a plain file.
    const bool wasLink = fs::is_symlink(dir / "x/files/a.txt");
    // Force is on, so only recognising the image itself can stop a.txt being replaced; both the
    // image path and a.txt must still hold the image afterwards.
    EXPECT_EQ(Extract(dir / "x", true, Base().image, image),
              "refusing to replace " + (dir / "x/files/a.txt") + ": it is the image being extracted");
    EXPECT_EQ(ReadFile(image), Base().image);
    EXPECT_EQ(ReadFile(dir / "x/files/a.txt"), Base().image);
    EXPECT_EQ(fs::is_symlink(dir / "x/files/a.txt"), wasLink);
}

const ImageInTheWay kInTheWay[] = {
    {"image inside the target",
     [](const TempDir& dir) {
         WriteFile(dir / "x/files/a.txt", Base().image);
         return dir / "x/files/a.txt";
     }},
    {"hard link to the image",
     [](const TempDir& dir) {
         WriteFile(dir / "a.img", Base().image);
         // A hard link makes a.txt the same file as a.img under another name, so comparing paths
         // alone would not catch it.
         EXPECT_EQ(::link((dir / "a.img").c_str(), (dir / "x/files/a.txt").c_str()), 0);
         return dir / "a.img";
     }},
    {"image named by a symbolic link in the way",
     [](const TempDir& dir) {
         WriteFile(dir / "a.img", Base().image);
         fs::create_symlink(dir / "a.img", dir / "x/files/a.txt");
         // Here the path given as the image is the link itself, standing in the extraction's way.
         return dir / "x/files/a.txt";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageInTheWayTest, ::testing::ValuesIn(kInTheWay), NameFromWhat());

size_t OpenDescriptors()
{
    // Counts the entries of /proc/self/fd, which is Linux-specific; any descriptor the iteration
    // itself holds is counted in both calls, so the comparison still holds.
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ExtractTargetTest, HoldsOneDirectoryOpenAtAnyDepthAndComesBack)
{
    TempDir dir;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "x", false);
    ASSERT_TRUE(target) << target.failure().text;
    const size_t before = OpenDescriptors();
    // Keeping each level's parent open would need 300 descriptors; the count, taken after Open,
    // must not grow.
    constexpr int kDepth = 300;
    for (int i = 0; i < kDepth; ++i)
        ASSERT_TRUE((*target)->EnterDirectory("d")) << i;
    EXPECT_EQ(OpenDescriptors(), before);
    for (int i = 0; i < kDepth; ++i)
        ASSERT_TRUE((*target)->LeaveDirectory()) << i;
    // After leaving every level the target is back at x, so "top" must land at x/top.
    ASSERT_TRUE((*target)->CreateFile("top"));
    EXPECT_TRUE(fs::is_regular_file(dir / "x/top"));
}

TEST(ExtractTargetTest, RefusesToLeaveADirectoryMovedMeanwhile)
{
    TempDir dir;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "x", false);
    ASSERT_TRUE(target) << target.failure().text;
    ASSERT_TRUE((*target)->EnterDirectory("a"));
    ASSERT_TRUE((*target)->EnterDirectory("b"));
    // b is moved out of a while the target is inside it, so b's parent is now dir rather than x/a.
    // LeaveDirectory must notice and refuse, and nothing may appear in x/a.
    fs::rename(dir / "x/a/b", dir / "b");
    const Status left = (*target)->LeaveDirectory();
    ASSERT_FALSE(left);
    EXPECT_EQ(left.failure().text,
              "the directory " + (dir / "x/a/b") + " was moved out of " + (dir / "x/a") + " during the extraction");
    EXPECT_TRUE(fs::is_empty(dir / "x/a"));
}

// Records what an extraction asks of it and writes nothing; its file system
// has `freeBytes` free in blocks of one byte.
class RecordingTarget : public ExtractTarget {
public:
    explicit RecordingTarget(uint64_t freeBytes) : freeBytes_(freeBytes) {}
    const std::string& Top() const override { return top_; }
    // A block size of 1 makes each block the space check asks for count as one byte, so the
    // free-space numbers in messages are plain byte counts.
    Result<TargetSpace> Space() override { return TargetSpace{freeBytes_, 1}; }
    Status EnterDirectory(const std::string& name) override
    {
        // path_ is a stack of directory names from the top; CreateFile joins it with '/' to record
        // each file's path.
        path_.push_back(name);
        return {};
    }
    Status LeaveDirectory() override
    {
        // Pops the name that the matching EnterDirectory pushed.
        path_.pop_back();
        return {};
    }
    Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) override
    {
        ++created;
        std::string path;
        for (const std::string& dir : path_)
            path += dir + "/";
        paths.push_back(path + name);
        // Creation still succeeds when fillsUp is set and only Write fails, so created counts the
        // file that could not be written.
        if (fillsUp)
            return std::unique_ptr<OutputFile>(std::make_unique<FullFile>());
        return std::unique_ptr<OutputFile>(std::make_unique<DiscardingOutputFile>());
    }
    std::optional<std::string> NameProblem(std::string_view name) const override
    {
        if (name == unstorable)
            return "the target cannot store it";
        return std::nullopt;
    }
    int created = 0;
    std::vector<std::string> paths; // of the files created, from the top
    std::string unstorable;         // a name NameProblem refuses
    // Every write fails as on a full disk, room reported or not.
    bool fillsUp = false;

private:
    class FullFile : public DiscardingOutputFile {
    public:
        Status Write(const uint8_t*, size_t) override
        {
            return Fail(FailureKind::Unwritable, "No space left on device");
        }
    };
    std::string top_ = "the target";
    uint64_t freeBytes_;
    std::vector<std::string> path_;
};

// The base image, read from memory, extracted into RecordingTargets.
class RecordedExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(source_);
        ASSERT_TRUE(opened) << opened.failure().text;
        reader_ = std::move(*opened);
    }
    Status Extract(RecordingTarget& target, const std::function<bool()>& cancelRequested = nullptr)
    {
        return ExtractImage(*reader_, target, counts_, nullptr, cancelRequested);
    }

    MemoryImageSource source_{Base().image.data(), Base().image.size()};
    std::unique_ptr<ImageReader> reader_;
    // Each Extract run fills it, so a test reads it after the run it means and before the next run
    // changes it.
    ExtractCounts counts_;
};

// Needs every byte of every piece and file, and a block for each directory
// (the top, sys/, files/ and dir/ here): one byte less is refused before any
// file.
TEST_F(RecordedExtractionTest, RefusesAFileSystemWithoutRoomBeforeWritingAnything)
{
    RecordingTarget roomy(UINT64_MAX);
    ASSERT_TRUE(Extract(roomy));
    // Taken from the roomy run before tight runs, since each run rewrites counts_. One byte less
    // than needed must be refused with created still 0; exactly needed must pass and create as
    // many files as the roomy run.
    const uint64_t needed = counts_.bytes + 3 + counts_.directories;

    RecordingTarget tight(needed - 1);
    const Status refused = Extract(tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().text, "not enough free space for the extraction into the target: it needs " +
                                          std::to_string(needed) + " bytes, the file system has " +
                                          std::to_string(needed - 1) + " bytes free");
    EXPECT_EQ(tight.created, 0);
    RecordingTarget exact(needed);
    EXPECT_TRUE(Extract(exact));
    EXPECT_EQ(exact.created, roomy.created);
}

// Another program may take the room after the check: the write that fails
// says why.
TEST_F(RecordedExtractionTest, AWriteThatFailsGivesTheSystemsReason)
{
    RecordingTarget target(UINT64_MAX);
    target.fillsUp = true;
    const Status stopped = Extract(target);
    ASSERT_FALSE(stopped);
    // partition.bin is the first file created, so its write is the one that fails and the
    // extraction stops with created at 1.
    EXPECT_EQ(stopped.failure().text, "cannot write partition.bin: No space left on device");
    EXPECT_EQ(target.created, 1);
}

// A cancel requested before the n-th file ends the extraction there: the
// files before it were written whole, the n-th is never created, and the
// last one written is named; before the first, nothing is.
TEST_F(RecordedExtractionTest, ACancelEndsItBeforeTheNextFile)
{
    RecordingTarget whole(UINT64_MAX);
    ASSERT_TRUE(Extract(whole, [] { return false; }));
    const int files = whole.created;
    ASSERT_GT(files, 8); // partition.bin, sys/ and files/
    for (const int n : {0, 1, 6, files - 1}) {
        SCOPED_TRACE("cancelled before file " + std::to_string(n));
        RecordingTarget target(UINT64_MAX);
        int asked = 0;
        // The callback is asked once before each file and answers true on call n, counting from 0.
        // For n = 1: call 0 says false and file 0 is created, then call 1 says true, so created is
        // 1, asked is 2 and lastWritten is whole.paths[0].
        const Status stopped = Extract(target, [&] { return asked++ == n; });
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(IsCancelled(stopped.failure()));
        EXPECT_EQ(target.created, n);
        EXPECT_EQ(asked, n + 1);
        EXPECT_EQ(counts_.lastWritten, n == 0 ? "" : whole.paths[static_cast<size_t>(n - 1)]);
    }
}

// A name the target cannot store is refused before anything is written, a
// file's or a directory's, naming it and its path.
TEST_F(RecordedExtractionTest, ANameTheTargetCannotStoreIsRefusedBeforeWritingAnything)
{
    // The file b.bin and then its folder dir are made unstorable in turn; each refusal names the
    // path under the top and comes before any file is created.
    for (const auto& [name, refusal] :
         {std::pair{"b.bin", "refusing the file name \"b.bin\": the target cannot store it (files/dir/b.bin)"},
          std::pair{"dir", "refusing the directory name \"dir\": the target cannot store it (files/dir)"}}) {
        RecordingTarget target(UINT64_MAX);
        target.unstorable = name;
        const Status refused = Extract(target);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.failure().text, refusal);
        EXPECT_EQ(target.created, 0) << name;
    }
}

// A POSIX target takes names up to its file system's limit (255 bytes here).
TEST(ExtractTargetTest, APosixTargetKnowsItsFileSystemsNameLimit)
{
    TempDir dir;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "out", false);
    ASSERT_TRUE(target) << target.failure().text;
    // The limit is read from the file system under test rather than assumed, so the case holds
    // whatever that limit is.
    const long limit = ::pathconf((dir / "out").c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 0);
    EXPECT_EQ((*target)->NameProblem(std::string(static_cast<size_t>(limit), 'n')), std::nullopt);
    EXPECT_EQ((*target)->NameProblem(std::string(static_cast<size_t>(limit) + 1, 'n')),
              "it is " + std::to_string(limit + 1) + " bytes long, more than the " + std::to_string(limit) +
                  " bytes a name may have on the file system of " + dir / "out");
}

// Files that share a slot, as other tools write duplicates, each get its
// bytes, whatever order the reads come in.
TEST(ExtractTargetTest, ExtractsFilesThatShareASlot)
{
    TempDir dir;
    Bytes image = Base().image;
    // Entry 4 (z) is pointed at a.txt's data: the offset field holds the byte offset divided by
    // four (here 0x8000), and length 5 matches a.txt's 0x5 bytes. Sharing a whole slot is
    // accepted, unlike the partial overlap refused below.
    Put32(image, Entry(4) + 4, 0x8000 / 4); // z: a.txt's slot
    Put32(image, Entry(4) + 8, 5);
    ASSERT_EQ(Extract(dir / "x", false, image), "");
    EXPECT_EQ(ReadFile(dir / "x/files/z"), ReadFile(Base().inputs + "/files/a.txt"));
    EXPECT_EQ(ReadFile(dir / "x/files/a.txt"), ReadFile(Base().inputs + "/files/a.txt"));
    EXPECT_EQ(ReadFile(dir / "x/files/dir/b.bin"), ReadFile(Base().inputs + "/files/dir/b.bin"));
}

// An image that cannot be read at a file's data: the extraction stops there,
// naming the bytes, and what was written before stays.
TEST(ExtractTargetTest, StopsAtAFileThatCannotBeRead)
{
    class Unreadable : public MemoryImageSource {
    public:
        using MemoryImageSource::MemoryImageSource;
        Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
        {
            // b.bin's data sits at 0x8008 of the partition data, which the message places at
            // 0x28008 in the image, so 0x28009 is its middle byte.
            const uint64_t bad = 0x28009; // in dir/b.bin
            // Fails any read whose range [offset, offset + size) holds the bad byte; bad - offset
            // cannot wrap because offset <= bad is tested first. For example, offset 0x28008 with
            // size 3 gives 1 < 3 and fails.
            if (offset <= bad && bad - offset < size)
                return Fail(FailureKind::Unreadable, "Input/output error");
            return MemoryImageSource::ReadAt(offset, buffer, size);
        }
    };
    TempDir dir;
    Unreadable source(Base().image.data(), Base().image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    ASSERT_TRUE(reader) << reader.failure().text;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "x", false);
    ASSERT_TRUE(target) << target.failure().text;
    ExtractCounts counts;
    const Status extracted = ExtractImage(**reader, **target, counts);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.failure().text, "cannot read 0x3 bytes at 0x28008 of the image: Input/output error");
    // a.txt, written before b.bin, stays whole, while z, which comes after it, is never made.
    EXPECT_EQ(ReadFile(dir / "x/files/a.txt"), ReadFile(Base().inputs + "/files/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "x/files/z"));
}

TEST(ExtractTargetTest, RefusesOverlappingSlotsBeforeWritingAnything)
{
    TempDir dir;
    Bytes image = Base().image;
    // Moves b.bin to start at 0x8004, inside a.txt's bytes 0x8000 to 0x8004. A partial overlap,
    // unlike an identical slot, is refused before x gets anything.
    Put32(image, Entry(3) + 4, 0x8004 / 4);
    EXPECT_EQ(Extract(dir / "x", false, image), "FST entry 3 (dir/b.bin) (0x3 bytes at 0x8004) overlaps the data of "
                                                "FST entry 1 (a.txt) (0x5 bytes at 0x8000)");
    EXPECT_TRUE(fs::is_empty(dir / "x"));
}

} // namespace
} // namespace vantrel::testing
