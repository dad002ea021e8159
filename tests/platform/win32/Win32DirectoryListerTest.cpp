/*
 * Checks the Win32 directory lister on directories made per test and on a prepared tree with links
 * under TestRoot(). Open yields a listing, and Next fills a DirectoryEntry and returns
 * Listed::Entry until Listed::End or a failure. Identity names a directory however its path is
 * spelled, and a link's entry carries its target's identity. The scan test feeds the same lister
 * to ScanDirectory, showing that a link back into the scanned tree stops the scan.
 */
#include "platform/win32/Win32DirectoryLister.h"

#include <gtest/gtest.h>

#include <vector>

#include "Win32TestTree.h"
#include "core/build/FstBuilder.h"
#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel {
namespace {

using namespace test;

class Win32DirectoryListerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(TestRoot().empty()) << "run these tests through run-with-links.sh"; }

    // Every entry of `directory` through the lister; fails the test on a failure.
    std::vector<DirectoryEntry> ListAll(const std::string& directory)
    {
        std::vector<DirectoryEntry> entries;
        Result<std::unique_ptr<DirectoryListing>> listing = lister_.Open(directory);
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions
        // returning void. On a failure, the entries gathered so far are returned.
        EXPECT_TRUE(listing) << listing.failure().text;
        if (!listing)
            return entries;
        DirectoryEntry entry;
        Result<Listed> next = (*listing)->Next(entry);
        for (; next && *next == Listed::Entry; next = (*listing)->Next(entry))
            entries.push_back(entry);
        EXPECT_TRUE(next) << next.failure().text;
        return entries;
    }

    Win32DirectoryLister lister_;
};

TEST_F(Win32DirectoryListerTest, ListsInTheSystemOrderWithDotEntriesAndHiddenFiles)
{
    const std::string dir = MakeTestDirectory();
    // Created in an order that is neither the system's nor byte order.
    for (const char* name : {"zeta.bin", "Beta", "alpha.txt", "_under", ".hidden", "B2"})
        ASSERT_TRUE(WriteWholeFile(dir + "\\" + name, name));
    ASSERT_TRUE(MakeDirectory(dir + "\\Mid"));

    const std::vector<DirectoryEntry> entries = ListAll(dir);
    std::vector<std::string> names;
    for (const DirectoryEntry& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, SystemListing(dir));
    // Nine entries: six files, Mid and the two dot entries. Their order is taken from
    // SystemListing rather than from any sort.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_TRUE(entries[1].isDirectory);

    for (const DirectoryEntry& e : entries) {
        if (e.name == "Mid") {
            EXPECT_TRUE(e.isDirectory);
            // The entry for Mid carries the same identity that Identity gives for its path.
            EXPECT_EQ(e.identity, lister_.Identity(dir + "\\Mid"));
        } else if (e.name != "." && e.name != "..") {
            EXPECT_FALSE(e.isDirectory) << e.name;
            EXPECT_EQ(e.size, e.name.size()) << e.name; // each file holds its own name
        }
    }
}

TEST_F(Win32DirectoryListerTest, EmptyDriveRootListsNothingButIsNoFailure)
{
    // A drive root has no "." or "..": FindFirstFileA finds nothing at all.
    Result<std::unique_ptr<DirectoryListing>> listing = lister_.Open(EmptyDrive() + "\\");
    ASSERT_TRUE(listing) << listing.failure().text;
    DirectoryEntry entry;
    const Result<Listed> next = (*listing)->Next(entry);
    ASSERT_TRUE(next);
    // A root with no entries gives End at once, not a failure.
    EXPECT_EQ(*next, Listed::End);
}

TEST_F(Win32DirectoryListerTest, DirectoryThatCannotBeListedIsAFailureNamingIt)
{
    const std::string dir = MakeTestDirectory();
    ASSERT_TRUE(WriteWholeFile(dir + "\\plain.txt", "x"));
    // A missing directory, a regular file and a path on Q:. Each failure text is
    // CannotListDirectory of the path exactly as passed.
    for (const std::string& path : {dir + "\\missing", dir + "\\plain.txt", std::string("Q:\\nowhere")}) {
        const Result<std::unique_ptr<DirectoryListing>> listing = lister_.Open(path);
        ASSERT_FALSE(listing) << path;
        EXPECT_EQ(listing.failure().text, messages::CannotListDirectory(path));
    }
}

TEST_F(Win32DirectoryListerTest, IdentityNamesTheDirectoryWhateverThePathSpelling)
{
    const std::string dir = MakeTestDirectory();
    ASSERT_TRUE(MakeDirectory(dir + "\\one"));
    ASSERT_TRUE(MakeDirectory(dir + "\\two"));
    ASSERT_TRUE(WriteWholeFile(dir + "\\file", "x"));

    const std::optional<FileIdentity> one = lister_.Identity(dir + "\\one");
    ASSERT_TRUE(one);
    // A trailing separator, another letter case and a ".." detour all give the same identity. A
    // missing path or a file gives none.
    EXPECT_EQ(lister_.Identity(dir + "\\one\\"), one);
    EXPECT_EQ(lister_.Identity(dir + "\\ONE"), one);
    EXPECT_EQ(lister_.Identity(dir + "\\two\\..\\one"), one);
    EXPECT_NE(lister_.Identity(dir + "\\two"), one);
    EXPECT_FALSE(lister_.Identity(dir + "\\missing"));
    EXPECT_FALSE(lister_.Identity(dir + "\\file")); // a file is no directory
}

TEST_F(Win32DirectoryListerTest, LinkToADirectoryCarriesTheIdentityOfItsTarget)
{
    const std::string tree = TestRoot() + "\\tree";
    // The first entry named "outside" decides the test and returns. Falling out of the loop means
    // the link was never listed.
    for (const DirectoryEntry& e : ListAll(tree)) {
        if (e.name == "outside") {
            EXPECT_TRUE(e.isDirectory);
            EXPECT_EQ(e.identity, lister_.Identity(TestRoot() + "\\elsewhere"));
            return;
        }
    }
    FAIL() << "the link \"outside\" is not listed";
}

// A minimal host: the scan only polls it.
class GoOnHost : public UnattendedHost {
public:
    bool AskYesNo(const std::string&) override { return false; }
};

TEST_F(Win32DirectoryListerTest, ScanRefusesALinkBackIntoTheTreeBeingScanned)
{
    // tree\a\back leads to tree; wine lists it as DIRECTORY | REPARSE_POINT.
    const std::string tree = TestRoot() + "\\tree";
    // Buffers sized to the format's FST and name-table capacities, which the scan context takes.
    std::vector<uint8_t> fst(format::fst::kCapacity), names(format::fst::kNameTableCapacity);
    GoOnHost host;
    // The root's identity goes into the context. The scan must fail naming the link's path
    // tree\a\back, not the tree itself.
    const std::optional<FileIdentity> root = lister_.Identity(tree);
    ASSERT_TRUE(root);
    SizingPass pass;
    FstScanContext ctx = ScanContext(tree, *root, {fst.data(), names.data()}, lister_, host, pass);

    const Status scan = ScanDirectory(ctx);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.failure().text, messages::DirectoryLoop(tree + "\\a\\back"));
}

TEST_F(Win32DirectoryListerTest, JoinAddsExactlyOneSeparator)
{
    struct Case {
        const char* directory;
        const char* expected;
    };
    // No trailing separator gets a backslash, a trailing backslash gets none, a drive root keeps
    // its single one, and a trailing forward slash counts as a separator.
    for (const Case& c : {Case{"C:\\dir", "C:\\dir\\name"}, Case{"C:\\dir\\", "C:\\dir\\name"},
                          Case{"Z:\\", "Z:\\name"}, Case{"Z:\\tmp/", "Z:\\tmp/name"}})
        EXPECT_EQ(lister_.Join(c.directory, "name"), c.expected) << c.directory;
}

} // namespace
} // namespace vantrel
