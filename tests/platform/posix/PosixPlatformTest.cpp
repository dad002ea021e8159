#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Messages.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel {

namespace {

class PosixPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantrel-posix-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) const
    {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    void MakeDir(const std::string& relative) const { ASSERT_EQ(0, ::mkdir(Path(relative).c_str(), 0755)); }
    void Link(const std::string& target, const std::string& relative) const
    {
        ASSERT_EQ(0, ::symlink(target.c_str(), Path(relative).c_str()));
    }

    std::vector<DirectoryEntry> List(const std::string& relative, std::string& problem)
    {
        std::vector<DirectoryEntry> entries;
        Result<std::unique_ptr<DirectoryListing>> listing = lister_.Open(Path(relative));
        if (!listing) {
            problem = listing.failure().text;
            return entries;
        }
        DirectoryEntry e;
        for (Result<Listed> next = (*listing)->Next(e); next && *next == Listed::Entry; next = (*listing)->Next(e))
            entries.push_back(e);
        return entries;
    }

    std::string root_;
    PosixDirectoryLister lister_;
    PosixFileSystem files_;
};

} // namespace

TEST(PosixListingOrder, UpperCasedAsciiThenRawBytes)
{
    // Sorted as an NTFS volume lists them: '_' (0x5F) after letters, which
    // fold to 0x41..0x5A; names equal after folding ordered by raw bytes.
    std::vector<std::string> names = {"b", "_x", "a", "B", "A", "ab", "Ab", "a.txt", "Z", "~", "1", "\xC3\xA9"};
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
    ASSERT_EQ(6u, entries.size()) << problem;
    std::vector<std::string> names;
    for (const DirectoryEntry& e : entries)
        names.push_back(e.name);
    EXPECT_EQ((std::vector<std::string>{".hidden", "A", "b.txt", "c", "to-A", "to-c"}), names);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(5u, entries[2].size);
    EXPECT_TRUE(entries[4].isDirectory) << "a link counts as what it points to";
    EXPECT_EQ(entries[1].identity, entries[4].identity);
    EXPECT_FALSE(entries[5].isDirectory);
    EXPECT_EQ(7u, entries[5].size);
}

TEST_F(PosixPlatform, RefusesWhatCannotBeListedNamingThePath)
{
    Link("nowhere", "dangling");
    std::string problem;
    EXPECT_TRUE(List("", problem).empty());
    EXPECT_EQ(messages::BrokenLink(Path("dangling")), problem);

    problem.clear();
    EXPECT_TRUE(List("missing", problem).empty());
    EXPECT_EQ(messages::CannotListDirectory(Path("missing")), problem);
}

TEST_F(PosixPlatform, JoinsWithoutDoubledSeparators)
{
    EXPECT_EQ("a/b", lister_.Join("a", "b"));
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
    EXPECT_FALSE(files_.Identity(Path("none")).has_value());
    EXPECT_EQ(root_, files_.ParentDirectory(Path("f")));
    EXPECT_EQ(".", files_.ParentDirectory("no-such-file"));
    MakeDir("d");
    Link(Path("d/f"), "to-d-f");
    Write("d/f", "x");
    EXPECT_EQ(Path("d"), files_.ParentDirectory(Path("to-d-f"))) << "judged by where the link leads";
    Link("d/new", "to-d-new");
    EXPECT_EQ(Path("d"), files_.ParentDirectory(Path("to-d-new"))) << "even when nothing is there yet";
    EXPECT_EQ("/", files_.ParentDirectory("/f"));
    EXPECT_TRUE(files_.IsRegularFile(Path("f")));
    EXPECT_FALSE(files_.IsRegularFile(Path("g"))) << "a link is not removed as if it were the image";
    EXPECT_FALSE(files_.IsRegularFile("/dev/null"));
}

TEST_F(PosixPlatform, StreamsReadWriteAndMeasure)
{
    std::unique_ptr<OutputFile> out = files_.Create(Path("o"));
    ASSERT_TRUE(out);
    const std::string small = "abc";
    const std::string large(3 << 20, 'L');
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(large.data()), large.size()));
    EXPECT_TRUE(out->Write(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    EXPECT_TRUE(out->Close());

    std::unique_ptr<InputFile> in = files_.OpenRead(Path("o"));
    ASSERT_TRUE(in);
    EXPECT_EQ(large.size() + 6, in->Length());
    std::string back(large.size() + 6, '\0');
    size_t total = 0, got = 0;
    while (in->Read(reinterpret_cast<uint8_t*>(back.data()) + total, back.size() - total, got) && got)
        total += got;
    EXPECT_EQ(small + large + small, back);

    EXPECT_FALSE(files_.OpenRead(root_)) << "a directory is not an input file";
    EXPECT_FALSE(files_.Create(Path("missing/o")));

    std::unique_ptr<OutputFile> full = files_.Create("/dev/full");
    ASSERT_TRUE(full);
    full->Write(reinterpret_cast<const uint8_t*>(large.data()), large.size());
    EXPECT_FALSE(full->Close()) << "a full disk is reported";
}

} // namespace vantrel
