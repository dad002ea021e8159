/*
 * Exercises the POSIX platform layer on real files in a fresh temporary directory. It covers
 * listing order, entry kinds, sizes and identities, and the refusal of dangling or looping links,
 * pipes and devices. It also covers path helpers, replacing and updating files in place, buffered
 * and unbuffered streams, offset reads and holes, and a listing's read-ahead window. The fixture
 * creates the directory in SetUp and removes it in TearDown; its helpers build trees with system
 * calls directly, so the code under test meets files as another program would leave them. Several
 * cases read /proc/self, so they rely on Linux's /proc.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/messages/Messages.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixInputFile.h"
#include "platform/posix/PosixOutputFile.h"
#include "platform/posix/ReadAhead.h"

namespace vantrel {

namespace {

class PosixPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array; root_ then
        // holds the directory it created.
        char pattern[] = "/tmp/vantrel-posix-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root_ = pattern;
    }
    // Removes the whole tree, so each test starts empty and leaves nothing behind.
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next call looks at it.
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    void MakeDir(const std::string& relative) const { ASSERT_EQ(0, ::mkdir(Path(relative).c_str(), 0755)); }
    void Link(const std::string& target, const std::string& relative) const
    {
        ASSERT_EQ(0, ::symlink(target.c_str(), Path(relative).c_str()));
    }

    // Only a failure of Open fills problem. A Next that fails, or yields anything but an entry,
    // just ends the loop, and the entries read so far are returned.
    std::vector<DirectoryEntry> List(const std::string& relative, std::string& problem, bool unmeasured = false)
    {
        std::vector<DirectoryEntry> entries;
        Result<std::unique_ptr<DirectoryListing>> listing =
            unmeasured ? lister_.OpenUnmeasured(Path(relative)) : lister_.Open(Path(relative));
        if (!listing) {
            problem = listing.failure().text;
            return entries;
        }
        DirectoryEntry e;
        // The one entry e is refilled by each Next and copied into the vector.
        for (Result<Listed> next = (*listing)->Next(e); next && *next == Listed::Entry; next = (*listing)->Next(e))
            entries.push_back(e);
        return entries;
    }

    std::string root_;
    PosixDirectoryLister lister_;
    PosixFileSystem files_;
};

// The files this process holds open.
std::set<std::string> OpenFiles()
{
    // Each entry of /proc/self/fd is a link to what that descriptor holds; entries whose link
    // can't be read are skipped rather than failing the scan.
    std::set<std::string> paths;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        if (!error)
            paths.insert(target.string());
    }
    return paths;
}

std::string ReadAll(InputFile& file)
{
    // 64 bytes is ample for the five-byte files read here; a failed read yields an empty string,
    // so the caller's comparison fails rather than the call.
    std::string bytes(64, '\0');
    const Result<size_t> read = ReadFully(file, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    bytes.resize(read ? *read : 0);
    return bytes;
}

} // namespace

TEST(PosixListingOrder, UpperCasedAsciiThenRawBytes)
{
    // Sorted as an NTFS volume lists them: '_' (0x5F) after letters, which
    // fold to 0x41..0x5A; names equal after folding ordered by raw bytes.
    std::vector<std::string> names = {"b", "_x", "a", "B", "A", "ab", "Ab", "a.txt", "Z", "~", "1", "\xC3\xA9"};
    // Traced through the expectation: "1" (0x31) leads; "A" and "a" fold alike, so raw 'A' (0x41)
    // precedes 'a' (0x61). "a" precedes "a.txt" as its prefix, and "a.txt" precedes "Ab" because
    // '.' (0x2E) is below 'B'. '_' and '~' come after 'Z', and the non-ASCII name comes last by
    // its raw bytes.
    std::sort(names.begin(), names.end(), ListsBefore);
    EXPECT_EQ((std::vector<std::string>{"1", "A", "a", "a.txt", "Ab", "ab", "B", "b", "Z", "_x", "~", "\xC3\xA9"}),
              names);
}

TEST_F(PosixPlatform, ListsEverythingButDotEntriesWithSizesAndKinds)
{
    Write("b.txt", "hello");
    Write(".hidden", "");
    MakeDir("A");
    Write("c", std::string(7, 'c'));
    Link("c", "to-c");
    Link("A", "to-A");
    std::string problem;
    const std::vector<DirectoryEntry> entries = List("", problem);
    // Six entries: everything but "." and "..", with the hidden file included.
    ASSERT_EQ(6u, entries.size()) << problem;
    std::vector<std::string> names;
    for (const DirectoryEntry& e : entries)
        names.push_back(e.name);
    // ".hidden" comes first because '.' (0x2E) sorts below 'A'.
    EXPECT_EQ((std::vector<std::string>{".hidden", "A", "b.txt", "c", "to-A", "to-c"}), names);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(5u, entries[2].size);
    EXPECT_TRUE(entries[4].isDirectory) << "a link counts as what it points to";
    // The link and the directory it leads to report the same identity.
    EXPECT_EQ(entries[1].identity, entries[4].identity);
    EXPECT_FALSE(entries[5].isDirectory);
    EXPECT_EQ(7u, entries[5].size);

    // Unmeasured, the plain files take no size; links are still followed.
    const std::vector<DirectoryEntry> unmeasured = List("", problem, true);
    ASSERT_EQ(6u, unmeasured.size()) << problem;
    for (size_t i = 0; i < unmeasured.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(entries[i].name, unmeasured[i].name);
        EXPECT_EQ(entries[i].isDirectory, unmeasured[i].isDirectory);
        // Indexes 0, 2 and 3 are ".hidden", "b.txt" and "c". The directory and both links stay
        // measured, so "to-c" still reports c's 7 bytes.
        const bool plainFile = i == 0 || i == 2 || i == 3;
        EXPECT_EQ(!plainFile, unmeasured[i].measured);
        EXPECT_EQ(plainFile ? 0 : entries[i].size, unmeasured[i].size);
    }
    EXPECT_EQ(entries[4].identity, unmeasured[4].identity);
}

TEST_F(PosixPlatform, RefusesWhatCannotGoIntoAnImageNamingThePath)
{
    // Each case in a directory of its own, listed alone.
    const struct {
        const char* dir;
        std::function<void(const std::string&)> make;
        std::string problem;
    } cases[] = {
        {"dangling", [this](const std::string& d) { Link("nowhere", d + "/x"); },
         "The link " + Path("dangling/x") + " leads to nothing"},
        {"loop",
         [this](const std::string& d) {
             // Absolute targets, each link leading to the other.
             Link(Path(d + "/y"), d + "/x");
             Link(Path(d + "/x"), d + "/y");
         },
         "The link " + Path("loop/x") + " leads around in a loop of links"},
        {"fifo", [this](const std::string& d) { ASSERT_EQ(0, ::mkfifo(Path(d + "/x").c_str(), 0644)); },
         "The entry " + Path("fifo/x") + " is neither a regular file nor a directory (a pipe, socket or device)"},
        {"device", [this](const std::string& d) { Link("/dev/null", d + "/x"); },
         "The entry " + Path("device/x") + " is neither a regular file nor a directory (a pipe, socket or device)"},
    };
    for (const auto& c : cases) {
        MakeDir(c.dir);
        c.make(c.dir);
        std::string problem;
        // Every refusal happens at Open: no entries come back, and the problem names the full path
        // of the offending entry.
        EXPECT_TRUE(List(c.dir, problem).empty()) << c.dir;
        EXPECT_EQ(c.problem, problem);
    }
    std::string problem;
    EXPECT_TRUE(List("missing", problem).empty());
    // A missing directory gets the system's reason after the path.
    EXPECT_EQ("Cannot list the directory " + Path("missing") + ": No such file or directory", problem);
    const Result<std::unique_ptr<DirectoryListing>> synthetic = lister_.Open("/proc/self");
    ASSERT_FALSE(synthetic) << "files whose sizes the system makes up are refused";
    // Only the kind of refusal is checked, not which entry of /proc/self is named.
    EXPECT_NE(std::string::npos, synthetic.failure().text.find("is neither a regular file nor a directory"))
        << synthetic.failure().text;
}

TEST_F(PosixPlatform, ReportsTheFirstProblemInListingOrder)
{
    // Names are examined in the order of their inodes ("b" made first), but
    // judged in the listing order: "a" is the one reported.
    MakeDir("two");
    Link("nowhere", "two/b");
    ASSERT_EQ(0, ::mkfifo(Path("two/a").c_str(), 0644));
    std::string problem;
    // Either entry alone would be refused; the listing still names only one.
    EXPECT_TRUE(List("two", problem).empty());
    EXPECT_EQ("The entry " + Path("two/a") + " is neither a regular file nor a directory (a pipe, socket or device)",
              problem);
}

TEST_F(PosixPlatform, JoinsWithoutDoubledSeparators)
{
    EXPECT_EQ("a/b", lister_.Join("a", "b"));
    // A trailing separator on the directory is not doubled, and the root on the next line stays a
    // single slash.
    EXPECT_EQ("a/b", lister_.Join("a/", "b"));
    EXPECT_EQ("/b", lister_.Join("/", "b"));
}

TEST_F(PosixPlatform, FileIdentityFollowsLinks)
{
    Write("f", "x");
    Link("f", "g");
    Write("h", "x");
    EXPECT_EQ(files_.Identity(Path("f")), files_.Identity(Path("g")));
    EXPECT_NE(files_.Identity(Path("f")), files_.Identity(Path("h")));
    // A missing path gives no identity rather than a failure.
    EXPECT_FALSE(files_.Identity(Path("none")).has_value());
    EXPECT_EQ(root_, files_.ParentDirectory(Path("f")));
    // A bare name with no directory part has "." as its parent.
    EXPECT_EQ(".", files_.ParentDirectory("no-such-file"));
    MakeDir("d");
    // The link is made before its target exists; the target is written next.
    Link(Path("d/f"), "to-d-f");
    Write("d/f", "x");
    EXPECT_EQ(Path("d"), files_.ParentDirectory(Path("to-d-f"))) << "judged by where the link leads";
    // A link to nothing yet, whose directory is still taken from where it leads.
    Link("d/new", "to-d-new");
    EXPECT_EQ(Path("d"), files_.ParentDirectory(Path("to-d-new"))) << "even when nothing is there yet";
    EXPECT_EQ("/", files_.ParentDirectory("/f"));
    EXPECT_EQ(PathKind::Regular, files_.Kind(Path("f")));
    EXPECT_EQ(PathKind::Regular, files_.Kind(Path("to-d-f"))) << "a link is judged by where it leads";
    EXPECT_EQ(PathKind::Missing, files_.Kind(Path("to-d-new")));
    EXPECT_EQ(PathKind::Other, files_.Kind("/dev/null"));
    // Kind tells only Regular, Missing and Other, so a directory counts as Other, just like the
    // device.
    EXPECT_EQ(PathKind::Other, files_.Kind(Path("d")));
}

TEST_F(PosixPlatform, ReplacesThroughLinksInOneStep)
{
    MakeDir("d");
    Write("d/old", "old");
    Link(Path("d/old"), "link");
    std::string temp;
    // temp receives the path of the new file, which is made in d beside d/old rather than beside
    // the link.
    Result<std::unique_ptr<OutputFile>> out = files_.CreateBeside(Path("link"), temp);
    ASSERT_TRUE(out) << out.failure().text;
    EXPECT_EQ(Path("d"), files_.ParentDirectory(temp)) << "made beside the file the link leads to";
    ASSERT_TRUE((*out)->Write(reinterpret_cast<const uint8_t*>("new"), 3));
    ASSERT_TRUE((*out)->Close());
    // The rename lands on the file the link leads to: temp disappears, d/old holds the new bytes,
    // and the link stays a link.
    ASSERT_TRUE(files_.Replace(temp, Path("link")));
    EXPECT_EQ(PathKind::Missing, files_.Kind(temp));
    std::ifstream replaced(Path("d/old"));
    EXPECT_EQ("new", std::string(std::istreambuf_iterator<char>(replaced), {}));
    struct stat st;
    ASSERT_EQ(0, ::lstat(Path("link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";

    const Status refused = files_.Replace(Path("no-such-temp"), Path("x"));
    ASSERT_FALSE(refused);
    // The failure text is the system's reason alone, without the path.
    EXPECT_EQ("No such file or directory", refused.failure().text);
    // Free space is only checked to give a value, not a particular number.
    EXPECT_TRUE(files_.FreeSpace(root_).has_value());
}

// A file changed in place is held: a second holder (another update, a
// recovery) is refused while the first lives; the journal beside it is
// named after the file a link leads to, and is made new only.
TEST_F(PosixPlatform, AFileChangedInPlaceIsHeldByOneAtATime)
{
    MakeDir("d");
    Write("d/image", "0123456789");
    Link(Path("d/image"), "link");
    // The journal's name is a dot, the target's own file name and the suffix, placed in the
    // target's directory: d/image gives d/.image.vantrel-journal.
    EXPECT_EQ(Path("d") + "/.image.vantrel-journal", files_.Beside(Path("link"), ".vantrel-journal"));
    {
        // first is held until the end of this block.
        Result<std::unique_ptr<UpdateFile>> first = files_.OpenForUpdate(Path("link"));
        ASSERT_TRUE(first) << first.failure().text;
        // The same file reached by another path is still refused, so the hold follows the file and
        // not the name used.
        const Result<std::unique_ptr<UpdateFile>> second = files_.OpenForUpdate(Path("d/image"));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.failure().kind, FailureKind::Changed);
        // Writing 2 bytes at 12 past a 10-byte file grows it to 14, leaving a gap at bytes 10 and
        // 11.
        ASSERT_TRUE((*first)->WriteAt(12, reinterpret_cast<const uint8_t*>("AB"), 2));
        ASSERT_TRUE((*first)->Sync());
        EXPECT_EQ(*(*first)->Size(), 14u);
        uint8_t back[2];
        ASSERT_TRUE((*first)->ReadAt(12, back, 2));
        // Bytes 13 and 14 would be needed, but only 13 is there: ReadAt fails rather than
        // returning one byte.
        EXPECT_FALSE((*first)->ReadAt(13, back, 2)) << "past the end";
        // Cuts the file back to its first 4 bytes, "0123", checked after the holder is gone.
        ASSERT_TRUE((*first)->SetSize(4));
    }
    EXPECT_TRUE(files_.OpenForUpdate(Path("d/image"))) << "free again once the holder is gone";
    std::ifstream changed(Path("d/image"));
    EXPECT_EQ("0123", std::string(std::istreambuf_iterator<char>(changed), {}));
    EXPECT_TRUE(files_.CreateNew(Path("d/new")));
    EXPECT_FALSE(files_.CreateNew(Path("d/new"))) << "made new only";
    // A directory cannot be opened for update.
    EXPECT_FALSE(files_.OpenForUpdate(Path("d"))) << "a directory";
    EXPECT_TRUE(files_.SyncDirectory(Path("d")));
}

TEST_F(PosixPlatform, StreamsReadWriteAndMeasure)
{
    Result<std::unique_ptr<OutputFile>> created = files_.Create(Path("o"));
    ASSERT_TRUE(created);
    OutputFile* out = created->get();
    const std::string small = "abc";
    // 3 << 20 is 3 MiB, written between two small pieces so that small and large writes mix.
    const std::string large(3 << 20, 'L');
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(large.data()), large.size()));
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    // Bytes put into the output's room are written where they lie.
    const std::span<uint8_t> room = out->Room();
    ASSERT_GE(room.size(), 3u);
    std::memcpy(room.data(), "xyz", 3);
    EXPECT_TRUE(out->Write(room.data(), 3));
    EXPECT_TRUE(out->Close());

    Result<std::unique_ptr<InputFile>> opened = files_.OpenRead(Path("o"));
    ASSERT_TRUE(opened);
    InputFile* in = opened->get();
    const std::string whole = small + large + small + "xyz";
    ASSERT_TRUE(in->Length());
    EXPECT_EQ(whole.size(), *in->Length());
    // One byte more than expected, so a read returning too much would show in the final
    // comparison.
    std::string back(whole.size() + 1, '\0');
    size_t total = 0;
    // got starts at 1 only to enter the loop; the loop stops on a zero-byte read or a failure.
    for (Result<size_t> got = 1; got && *got;) {
        got = in->Read(reinterpret_cast<uint8_t*>(back.data()) + total, back.size() - total);
        ASSERT_TRUE(got) << got.failure().text;
        total += *got;
        if (*got) {
            // After each read that returned bytes, StoppedAtEnd is true exactly when the total has
            // reached the file's length.
            EXPECT_EQ(total == whole.size(), in->StoppedAtEnd()) << "a read short of its end is no end";
        }
    }
    back.resize(total);
    EXPECT_EQ(whole, back);

    // A pipe is no input: opened without waiting for a writer, and refused.
    // Should one be read all the same (put where a listed file was), its
    // short read is no end: more may come; and it says what it is.
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    ASSERT_EQ(3, ::write(pipeEnds[1], "abc", 3));
    // The pipe's read end is reached by path through /proc/self/fd, as any listed path would be.
    const Result<std::unique_ptr<InputFile>> refused = files_.OpenRead("/proc/self/fd/" + std::to_string(pipeEnds[0]));
    ASSERT_FALSE(refused);
    EXPECT_EQ("it is not a regular file (a pipe, socket or device)", refused.failure().text);
    // Built directly on a duplicate of the read end, bypassing the refusal, to see how a pipe
    // reads.
    PosixInputFile pipe(::dup(pipeEnds[0]), PosixInputFile::Kind::Other);
    uint8_t bytes[8];
    const Result<size_t> got = pipe.Read(bytes, sizeof bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(3u, *got);
    // 3 bytes of the 8 asked for, yet the read is no end.
    EXPECT_FALSE(pipe.StoppedAtEnd());
    EXPECT_EQ(InputFile::Kind::Special, pipe.OpenedKind());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const std::string fifo = Path("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const Result<std::unique_ptr<InputFile>> named = files_.OpenRead(fifo);
    ASSERT_FALSE(named) << "a FIFO without a writer neither blocks nor is read";

    const Result<std::unique_ptr<InputFile>> directory = files_.OpenRead(root_);
    ASSERT_FALSE(directory) << "a directory is not an input file";
    EXPECT_EQ("Is a directory", directory.failure().text);
    const Result<std::unique_ptr<OutputFile>> missing = files_.Create(Path("missing/o"));
    ASSERT_FALSE(missing);
    EXPECT_EQ("No such file or directory", missing.failure().text);

    Result<std::unique_ptr<OutputFile>> full = files_.Create("/dev/full");
    ASSERT_TRUE(full);
    (void)(*full)->Write(reinterpret_cast<const uint8_t*>(large.data()), large.size());
    // Whether Write itself failed is not checked; Close must report the device's lack of space
    // either way.
    const Status closed = (*full)->Close();
    ASSERT_FALSE(closed) << "a full disk is reported";
    EXPECT_EQ("No space left on device", closed.failure().text);
}

// A read at an offset leaves the read position as it was; a hole is found
// by where the data after it starts, and reads as zeros.
TEST_F(PosixPlatform, ReadsAtOffsetsAndFindsHoles)
{
    // 8 << 20 is 8 MiB; with "tail" written there the file is 8 MiB + 4 bytes, with nothing
    // between byte 4 and the tail.
    constexpr off_t kTail = 8 << 20;
    {
        const int fd = ::open(Path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, ::pwrite(fd, "head", 4, 0));
        ASSERT_EQ(4, ::pwrite(fd, "tail", 4, kTail));
        ::close(fd);
    }
    Result<std::unique_ptr<InputFile>> opened = files_.OpenRead(Path("sparse"));
    ASSERT_TRUE(opened);
    InputFile& in = **opened;
    uint8_t bytes[4];
    Result<size_t> got = in.Read(bytes, 2);
    ASSERT_TRUE(got);
    // Read moves its position to 2; the ReadAt calls below must leave it there.
    EXPECT_EQ("he", std::string(bytes, bytes + *got));
    got = in.ReadAt(kTail, bytes, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ("tail", std::string(bytes, bytes + *got));
    // A ReadAt at the file's size returns 0 bytes rather than failing.
    got = in.ReadAt(kTail + 4, bytes, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ(0u, *got) << "nothing past the end";

    const std::optional<uint64_t> data = in.NextData(4);
    ASSERT_TRUE(data);
    ASSERT_GE(*data, 4u);
    // File systems may place the start of data anywhere from 4, where no hole is seen, up to the
    // tail, so only these bounds are checked.
    ASSERT_LE(*data, uint64_t{kTail});
    std::vector<uint8_t> gap(*data - 4);
    if (!gap.empty()) {
        got = in.ReadAt(4, gap.data(), gap.size());
        ASSERT_TRUE(got);
        ASSERT_EQ(gap.size(), *got);
    }
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));
    // An offset already inside data is returned as it is.
    EXPECT_EQ(uint64_t{kTail} + 1, in.NextData(kTail + 1)) << "inside the data";
    // kTail + 4 is the file's size, so no data follows it.
    EXPECT_EQ(std::nullopt, in.NextData(kTail + 4)) << "only the end follows";

    got = in.Read(bytes, 2);
    ASSERT_TRUE(got);
    // Bytes 2 and 3 of "head", following the earlier two-byte Read.
    EXPECT_EQ("ad", std::string(bytes, bytes + *got)) << "Read goes on where it stopped";
}

// The unbuffered file writes each piece at once; after a failure, nothing
// more, and the system's reason.
TEST_F(PosixPlatform, UnbufferedFileWritesAtOnceAndSaysWhyNot)
{
    const int fd = ::open(Path("u").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    PosixUnbufferedFile out(fd);
    EXPECT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
    // Checked before Close, so nothing can be held back in a buffer.
    EXPECT_EQ(3, std::filesystem::file_size(Path("u"))) << "written at once";
    EXPECT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("defg"), 4));
    EXPECT_TRUE(out.Close());
    std::ifstream in(Path("u"), std::ios::binary);
    EXPECT_EQ("abcdefg", std::string(std::istreambuf_iterator<char>(in), {}));

    PosixUnbufferedFile full(::open("/dev/full", O_WRONLY));
    // /dev/full refuses every write with lack of space; the second Write is refused too, and Close
    // reports the first reason.
    EXPECT_FALSE(full.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_FALSE(full.Write(reinterpret_cast<const uint8_t*>("abc"), 3)) << "no write after a failure";
    const Status closed = full.Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ("No space left on device", closed.failure().text);
}

// A read that asks for cached bytes only stops where the cache does: inside
// the file, and not at its end. Here the cache holds only what the system
// read ahead of the file's first bytes.
TEST_F(PosixPlatform, AReadOfCachedBytesOnlyThatStopsInsideTheFileIsNoEnd)
{
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    Write("f", bytes);
    const int fd = ::open(Path("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // fsync then POSIX_FADV_DONTNEED removes the file's pages from the cache, and the pread of 100
    // bytes brings back only the start and whatever the system reads ahead.
    ASSERT_EQ(0, ::fsync(fd));
    ASSERT_EQ(0, ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    char first[100];
    ASSERT_EQ(100, ::pread(fd, first, sizeof first, 0));
    const auto waited = std::make_shared<bool>(false);
    PosixInputFile file(fd, PosixInputFile::Kind::Regular, waited);

    std::string back(bytes.size() + 1, '\0');
    // The first 100 bytes are surely cached after the pread above.
    Result<size_t> got = file.Read(reinterpret_cast<uint8_t*>(back.data()), 100);
    ASSERT_TRUE(got);
    ASSERT_EQ(100u, *got);
    // Asks for everything that is left; the read stops where the cached bytes end.
    got = file.Read(reinterpret_cast<uint8_t*>(back.data()) + 100, back.size() - 100);
    ASSERT_TRUE(got);
    if (100 + *got == bytes.size())
        GTEST_SKIP() << "the file system kept the whole file in its cache";
    EXPECT_FALSE(file.StoppedAtEnd()) << "stopped after " << 100 + *got << " bytes, inside the file";
    size_t total = 100 + *got;
    // ReadFully takes the rest, reading through to the end, and the whole file must come back
    // unchanged.
    const Result<size_t> rest = ReadFully(file, reinterpret_cast<uint8_t*>(back.data()) + total, back.size() - total);
    ASSERT_TRUE(rest);
    total += *rest;
    back.resize(total);
    EXPECT_EQ(bytes, back);
    EXPECT_TRUE(file.StoppedAtEnd());
}

TEST_F(PosixPlatform, OpensListedFilesAheadOfTheWriterWithTheSameResults)
{
    // The writer has opened "a"; then "b" shrinks and "c" vanishes. A window
    // of one file holds "b" by then: its read finds it short, as a late open
    // would. The window fails to open "c" ahead when the writer takes "b",
    // and the writer's own open reports it at its turn, with the system's
    // reason. The window stops at the directory "d" ("e" comes after d's
    // contents in the image).
    const struct {
        // The cases cover read-ahead on, read-ahead off, and read-ahead on with an unmeasured
        // listing; bOpenedAhead is whether "b" should already be open once "a" is taken.
        const char* mode;
        ReadAhead readAhead;
        bool bOpenedAhead;
        bool unmeasured;
    } modes[] = {{"on", ReadAhead{1, 1 << 20}, true, false},
                 {"off", ReadAhead::Off(), false, false},
                 {"on-unmeasured", ReadAhead{1, 1 << 20}, true, true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.mode);
        MakeDir(mode.mode);
        const std::string dir = mode.mode + std::string("/");
        for (const char* name : {"a", "b", "c", "e"})
            Write(dir + name, std::string(5, name[0]));
        MakeDir(dir + "d");
        // The files open before the listing exists, compared again once everything is released.
        const std::set<std::string> before = OpenFiles();

        // A lister with this case's read-ahead, in place of the fixture's own.
        PosixDirectoryLister lister(mode.readAhead);
        Result<std::unique_ptr<DirectoryListing>> listing =
            mode.unmeasured ? lister.OpenUnmeasured(Path(dir)) : lister.Open(Path(dir));
        ASSERT_TRUE(listing) << listing.failure().text;
        DirectoryEntry entry;
        auto next = [&](const std::string& name) {
            const Result<Listed> listed = (*listing)->Next(entry);
            ASSERT_TRUE(listed && *listed == Listed::Entry);
            ASSERT_EQ(name, entry.name);
        };
        // Opening through the listing lets it hand over a file it has already opened ahead.
        auto open = [&] { return (*listing)->OpenFile(files_, Path(dir + entry.name), entry); };

        next("a");
        Result<std::unique_ptr<InputFile>> a = open();
        ASSERT_TRUE(a) << a.failure().text;
        EXPECT_EQ("aaaaa", ReadAll(**a));
        // Only in the two modes with read-ahead on is "b" already open by the time "a" is taken.
        EXPECT_EQ(mode.bOpenedAhead, OpenFiles().count(Path(dir + "b")) == 1);
        EXPECT_EQ(0u, OpenFiles().count(Path(dir + "c"))) << "beyond the window of one file";
        // Changes made after the window may hold "b": b shrinks to 2 bytes and c is removed.
        ASSERT_EQ(0, ::truncate(Path(dir + "b").c_str(), 2));
        ASSERT_EQ(0, ::unlink(Path(dir + "c").c_str()));

        next("b");
        Result<std::unique_ptr<InputFile>> b = open();
        ASSERT_TRUE(b) << b.failure().text;
        // Even when opened ahead, b reads at its new length, as a late open would see it.
        EXPECT_EQ("bb", ReadAll(**b));
        next("c");
        const Result<std::unique_ptr<InputFile>> c = open();
        ASSERT_FALSE(c);
        // The failure to open "c" surfaces only at its turn, with the system's reason.
        EXPECT_EQ("No such file or directory", c.failure().text);
        EXPECT_EQ(0u, OpenFiles().count(Path(dir + "d"))) << "the window stops at a directory";
        next("d");
        next("e");
        Result<std::unique_ptr<InputFile>> e = open();
        ASSERT_TRUE(e) << e.failure().text;
        EXPECT_EQ("eeeee", ReadAll(**e));

        // Releasing every file and then the listing must close all that the window opened.
        a->reset();
        b->reset();
        e->reset();
        listing->reset();
        EXPECT_EQ(before, OpenFiles()) << "nothing left open";
    }
}

} // namespace vantrel
