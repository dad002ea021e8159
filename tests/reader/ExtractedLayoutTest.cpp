/*
 * Builds small folder trees on disk and checks what FindExtractedLayout makes of them. It checks
 * which folder holds the partition, whether a header file or header pieces are used, and where
 * sys/main.dol, files and the disc-level files lie; otherwise it checks the exact refusal. Each
 * LayoutCase lists the entries to create and the expected paths relative to the top. The
 * parameterized test runs the search with the POSIX file system and lister and compares the result
 * field by field.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "core/build/ExtractedLayout.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

struct LayoutCase {
    const char* what;
    std::vector<std::string> entries; // "a/b.bin" a file (folders on the way made), "c/" a folder
    // Whether the partition header is given separately; with it set, the "header named elsewhere"
    // case expects neither a partition file nor pieces.
    bool headerGiven;
    // What is found, relative to the folder named ("" for none), or the
    // refusal after "<folder>" (then the rest is ignored).
    std::string refusal = "";
    std::string folder = "", partition = "";
    std::vector<std::string> pieces = {}; // ticket, tmd, cert, h3; empty: no pieces
    std::string discHeader = "", discRegion = "";
};

class ExtractedLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ExtractedLayoutTest, FindsThePartitionFolderOrSaysWhatIsMissing)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string top = dir / "in";
    std::filesystem::create_directories(top);
    for (const std::string& entry : c.entries) {
        // A trailing '/' marks a folder; any other entry is written as a file, whose content no
        // case depends on.
        if (entry.back() == '/')
            std::filesystem::create_directories(top + "/" + entry);
        else
            WriteFile(top + "/" + entry, Bytes{1});
    }
    PosixFileSystem files;
    PosixDirectoryLister lister;
    const Result<LayoutPaths> found = FindExtractedLayout(top, c.headerGiven, files, lister);
    if (!c.refusal.empty()) {
        ASSERT_FALSE(found);
        // Refusals begin with the top folder's path, so cases store only the text after it.
        EXPECT_EQ(top + c.refusal, found.failure().text);
        return;
    }
    ASSERT_TRUE(found) << found.failure().text;
    // Turns a found path back into one relative to top by dropping top and its separator; an empty
    // path, meaning nothing was found, stays empty.
    auto relative = [&top](const std::string& path) { return path.empty() ? path : path.substr(top.size() + 1); };
    EXPECT_EQ(top + (c.folder.empty() ? "" : "/" + c.folder), found->folder);
    const std::string in = c.folder.empty() ? "" : c.folder + "/";
    EXPECT_EQ(c.partition, relative(found->partition));
    // Pieces must be found exactly when the case lists them; without this check, pieces found in a
    // case that expects none would go unnoticed.
    ASSERT_EQ(!c.pieces.empty(), found->headerPieces.has_value());
    if (found->headerPieces) {
        const HeaderPiecePaths& p = *found->headerPieces;
        EXPECT_EQ(c.pieces,
                  (std::vector<std::string>{relative(p.ticket), relative(p.tmd), relative(p.cert), relative(p.h3)}));
    }
    EXPECT_EQ(in + "sys/main.dol", relative(found->dol));
    EXPECT_EQ(in + "files", relative(found->files));
    EXPECT_EQ(c.discHeader, relative(found->discHeader));
    EXPECT_EQ(c.discRegion, relative(found->discRegion));
}

// The header split into pieces beside sys/main.dol and files/, used both at the top and under
// partition folders.
const std::vector<std::string> kSplit = {"ticket.bin", "tmd.bin", "cert.bin", "h3.bin", "sys/main.dol", "files/"};

std::vector<std::string> Under(const std::string& folder, std::vector<std::string> entries)
{
    for (std::string& entry : entries)
        entry = folder + "/" + entry;
    return entries;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Positional initializers fill what, entries, headerGiven, refusal, folder, partition, pieces,
// discHeader and discRegion in that order. A found case therefore gives refusal as "", and a
// refusal case stops after it.
const LayoutCase kLayouts[] = {
    {"partition file", {"partition.bin", "sys/main.dol", "files/"}, false, "", "", "partition.bin"},
    {"header in pieces", kSplit, false, "", "", "", {"ticket.bin", "tmd.bin", "cert.bin", "h3.bin"}},
    {"header in pieces without H3",
     {"ticket.bin", "tmd.bin", "cert.bin", "files/"},
     false,
     "",
     "",
     "",
     {"ticket.bin", "tmd.bin", "cert.bin", ""}},
    {"partition file wins over pieces", Join(kSplit, {"partition.bin"}), false, "", "", "partition.bin"},
    {"header named elsewhere", {"sys/main.dol", "files/"}, true, "", "", ""},
    {"whole disc",
     Join(Under("UPDATE", {"partition.bin", "files/"}),
          Under("DATA", Join(kSplit, {"disc/header.bin", "disc/region.bin"}))),
     false,
     "",
     "DATA",
     "",
     {"DATA/ticket.bin", "DATA/tmd.bin", "DATA/cert.bin", "DATA/h3.bin"},
     "DATA/disc/header.bin",
     "DATA/disc/region.bin"},
    {"whole disc, partitions by type number",
     Under("P0", {"partition.bin", "sys/main.dol", "disc/region.bin"}),
     false,
     "",
     "P0",
     "P0/partition.bin",
     {},
     "",
     "P0/disc/region.bin"},
    {"pieces missing",
     {"ticket.bin", "cert.bin", "files/"},
     false,
     ": the partition header is split into pieces: found ticket.bin, cert.bin, missing tmd.bin (ticket.bin, "
     "tmd.bin and cert.bin are needed, h3.bin is optional)"},
    {"pieces missing in the data partition", Under("DATA", {"tmd.bin", "files/"}), false,
     "/DATA: the partition header is split into pieces: found tmd.bin, missing ticket.bin, cert.bin (ticket.bin, "
     "tmd.bin and cert.bin are needed, h3.bin is optional)"},
    {"no header",
     {"sys/main.dol", "files/"},
     false,
     ": no partition header: looked for partition.bin, or ticket.bin, tmd.bin and cert.bin"},
    {"disc without a data partition",
     Join(Under("UPDATE", {"partition.bin"}), Join(Under("CHANNEL", kSplit), {"notes/", "setup.txt"})), false,
     ": an extracted disc without a data partition: it holds CHANNEL/, UPDATE/ but none of DATA/, P-DATA/, P0/"},
    {"no layout",
     {"notes/readme.txt", "setup.txt"},
     false,
     ": matches no extracted layout: looked for partition.bin, or ticket.bin, tmd.bin and cert.bin, beside sys/ "
     "and files/; or a data partition's folder (DATA/, P-DATA/, P0/)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtractedLayoutTest, ::testing::ValuesIn(kLayouts), NameFromWhat());

// A top folder that does not exist gets its own refusal, which names the folder.
TEST(ExtractedLayout, AFolderThatIsNotThereIsNamed)
{
    TempDir dir;
    PosixFileSystem files;
    PosixDirectoryLister lister;
    const Result<LayoutPaths> found = FindExtractedLayout(dir / "absent", false, files, lister);
    ASSERT_FALSE(found);
    EXPECT_EQ(dir / "absent: no such folder", found.failure().text);
}

} // namespace
} // namespace vantrel::testing
