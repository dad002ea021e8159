// What the command line adds to the Win32 platform: positional writes,
// names read wide, the extraction target and the names Windows cannot store.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Win32TestTree.h"
#include "platform/win32/Win32DirectoryLister.h"
#include "platform/win32/Win32ExtractTarget.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Names.h"

namespace vantrel {
namespace {

using namespace test;

// Reads through the narrow API in 4 KiB chunks until ReadFile fails or returns zero bytes at end
// of file. A file that cannot be opened yields "(cannot open)". No expected content here equals
// that text, so the comparison fails and shows why.
std::string ReadWholeFile(const std::string& path)
{
    std::string contents;
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(cannot open)";
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        contents.append(buffer, got);
    ::CloseHandle(file);
    return contents;
}

Status WriteText(OutputFile& out, const std::string& text)
{
    return out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The bytes land at `offset` whatever the stream has written so far, unlike WriteText, which
// continues the stream.
Status WriteTextAt(OutputFile& out, uint64_t offset, const std::string& text)
{
    return out.WriteAt(offset, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class Win32CommandLineTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so a run where TestRoot() is
    // empty stops before any file is made. Each test then works in the directory MakeTestDirectory
    // returns.
    void SetUp() override
    {
        ASSERT_FALSE(TestRoot().empty()) << "run these tests through run-with-links.sh";
        dir_ = MakeTestDirectory();
    }

    std::string dir_;
};

TEST_F(Win32CommandLineTest, AFileWrittenAtOffsetsKeepsItsStreamAndTakesItsSize)
{
    Win32FileSystem files;
    const std::string path = dir_ + "\\disc.iso";
    Result<std::unique_ptr<OutputFile>> created = files.Create(path);
    ASSERT_TRUE(created) << created.failure().text;
    OutputFile& out = **created;
    ASSERT_TRUE(out.Positional());
    // Buffered bytes go out before a write at an offset, and the stream goes
    // on where it was, as pwrite leaves it.
    EXPECT_TRUE(WriteText(out, "abc"));
    EXPECT_TRUE(WriteTextAt(out, 100, "XY"));
    EXPECT_TRUE(WriteText(out, "def"));
    // The writes so far reach only offset 101; SetSize grows the file to 200 bytes, and the
    // unwritten bytes read back as zeros.
    EXPECT_TRUE(out.SetSize(200));
    EXPECT_TRUE(WriteTextAt(out, 198, "Z"));
    EXPECT_TRUE(out.Close());

    // Traced: "abc" fills 0-2, "XY" 100-101, and "def" follows the stream at 3-5. Then 94 zeros
    // fill 6-99, 96 zeros fill 102-197, "Z" sits at 198 and 199 stays zero. That makes 6 + 94 + 2
    // + 96 + 1 + 1 = 200 bytes, the size SetSize gave.
    std::string expected = "abcdef" + std::string(94, '\0') + "XY" + std::string(96, '\0') + "Z" + '\0';
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(Win32CommandLineTest, StandardOutputIsNamedByADashAndNeverCreated)
{
    Win32FileSystem files;
    // "-" stands for standard output: Kind reports Other, and Create opens the stream. No file
    // named "-" appears in the working directory, which Exists confirms.
    EXPECT_EQ(files.Kind("-"), PathKind::Other);
    Result<std::unique_ptr<OutputFile>> out = files.Create("-");
    ASSERT_TRUE(out) << out.failure().text;
    EXPECT_TRUE((*out)->Close());
    EXPECT_FALSE(Exists("-"));
}

TEST_F(Win32CommandLineTest, NamesBeyondAsciiAreListedInTheActiveCodePage)
{
    // "Ω日本.bin", made through the wide call.
    const std::wstring wide = L"\u03a9\u65e5\u672c.bin";
    const std::wstring path = std::wstring(dir_.begin(), dir_.end()) + L"\\" + wide;
    // CREATE_NEW fails if the name exists, so the directory holds only this file besides the dot
    // entries, as the expected listing needs.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);

    Win32DirectoryLister lister;
    Result<std::unique_ptr<DirectoryListing>> listing = lister.Open(dir_);
    ASSERT_TRUE(listing) << listing.failure().text;
    std::vector<std::string> names;
    DirectoryEntry entry;
    // Entries are gathered until Next gives something other than Listed::Entry. Afterwards `next`
    // holds either Listed::End or the failure that stopped the listing, which the branches below
    // tell apart.
    Result<Listed> next = (*listing)->Next(entry);
    for (; next && *next == Listed::Entry; next = (*listing)->Next(entry))
        names.push_back(entry.name);
    // The right outcome depends on the process's ANSI code page, the one names are listed in.
    // Under CP_UTF8 the wide name comes back as its UTF-8 bytes; in another code page the listing
    // fails instead.
    if (::GetACP() == CP_UTF8) {
        // The manifest's code page: the name as UTF-8, the FST's bytes.
        ASSERT_TRUE(next) << next.failure().text;
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "\xce\xa9\xe6\x97\xa5\xe6\x9c\xac.bin"}));
    } else {
        // A code page without these characters: refused, never changed.
        ASSERT_FALSE(next);
        EXPECT_NE(next.failure().text.find("cannot be read in this system's code page"), std::string::npos)
            << next.failure().text;
    }
}

TEST(Win32NamesTest, NamesWindowsCannotStoreAreRefusedWithTheReason)
{
    // The table shows the rules. A reserved device name is matched on the part before the first
    // dot ("con.txt", "nul.tar.gz"), in any letter case and despite a trailing space ("aux .txt").
    // Longer names that merely start alike ("console", "COM10") pass. A forbidden character is
    // quoted in the text, and a control character is given by its hex code.
    const struct {
        std::string name;
        const char* problem; // empty: none
    } cases[] = {
        {"ok.txt", ""},
        {"console", ""},
        {"comma.bin", ""},
        {"COM10", ""},
        {"caf\xc3\xa9", ""},
        {"con.txt", "Windows reserves the name for a device"},
        {"NUL", "Windows reserves the name for a device"},
        {"nul.tar.gz", "Windows reserves the name for a device"},
        {"Lpt9", "Windows reserves the name for a device"},
        {"COM\xc2\xb9", "Windows reserves the name for a device"},
        {"aux .txt", "Windows reserves the name for a device"},
        {"a:b", "Windows forbids the character ':' in a name"},
        {"what?", "Windows forbids the character '?' in a name"},
        {"x*y", "Windows forbids the character '*' in a name"},
        {"q\"", "Windows forbids the character '\"' in a name"},
        {"tab\there", "Windows forbids the control character 0x09 in a name"},
        {"trail.", "Windows drops a dot or space at the end of a name"},
        {"trail ", "Windows drops a dot or space at the end of a name"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> problem = WindowsNameProblem(c.name);
        // value_or("") maps an accepted name to the empty text the table uses for it, so one
        // comparison covers both outcomes.
        EXPECT_EQ(problem.value_or(""), c.problem) << c.name;
    }
    // These checks run only under the UTF-8 code page, where length is counted in UTF-16 units and
    // a byte sequence that is not UTF-8, such as a lone 0xFF, is refused.
    if (::GetACP() == CP_UTF8) {
        EXPECT_EQ(WindowsNameProblem("lone\xff"), "the name is not UTF-8");
        // 255 UTF-16 units at most: "é" takes one, as "a" does; a character
        // past U+FFFF ("😀", 4 bytes in UTF-8) takes two.
        std::string longest;
        // Even i adds the two-byte sequence, odd i adds "a". That gives 128 two-byte and 127
        // one-byte pieces: 383 bytes, yet exactly 255 UTF-16 units, so the limit is not a byte
        // count.
        for (int i = 0; i < 255; ++i)
            longest += i % 2 ? "a" : "\xc3\xa9";
        EXPECT_EQ(WindowsNameProblem(longest), std::nullopt);
        EXPECT_EQ(WindowsNameProblem(longest + "a"),
                  "the name takes 256 UTF-16 units, more than the 255 a Windows name holds");
        // 253 + 2 = 255 units is accepted; 254 + 2 = 256 is refused with the same text as the name
        // above.
        EXPECT_EQ(WindowsNameProblem(std::string(253, 'a') + "\xf0\x9f\x98\x80"), std::nullopt);
        EXPECT_EQ(WindowsNameProblem(std::string(254, 'a') + "\xf0\x9f\x98\x80"),
                  "the name takes 256 UTF-16 units, more than the 255 a Windows name holds");
    }
}

TEST_F(Win32CommandLineTest, ExtractionRefusesWhatItMustNotWriteThrough)
{
    const std::string top = dir_ + "\\top";
    ASSERT_TRUE(MakeDirectory(top));
    ASSERT_TRUE(WriteWholeFile(top + "\\keep", "keep"));
    ASSERT_TRUE(WriteWholeFile(top + "\\image.img", "image"));

    // With false, a directory that already holds files is refused as FailureKind::Refused, and the
    // text names the directory.
    Result<std::unique_ptr<Win32ExtractTarget>> refused = Win32ExtractTarget::Open(top, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().kind, FailureKind::Refused);
    EXPECT_EQ(refused.failure().text, "the directory " + top + " is not empty");

    // With true, the non-empty directory is accepted. The third argument names the image being
    // extracted, which CreateFile then refuses to overwrite.
    Result<std::unique_ptr<Win32ExtractTarget>> target = Win32ExtractTarget::Open(top, true, top + "\\image.img");
    ASSERT_TRUE(target) << target.failure().text;
    Win32ExtractTarget& t = **target;
    // The image is never replaced; a file in the way is; a file is not a
    // directory to enter; names are checked before anything is made.
    Result<std::unique_ptr<OutputFile>> image = t.CreateFile("image.img");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.failure().text, "refusing to replace " + top + "\\image.img: it is the image being extracted");
    Result<std::unique_ptr<OutputFile>> replaced = t.CreateFile("keep");
    ASSERT_TRUE(replaced) << replaced.failure().text;
    EXPECT_TRUE(WriteText(**replaced, "new"));
    EXPECT_TRUE((*replaced)->Close());
    EXPECT_EQ(ReadWholeFile(top + "\\keep"), "new");
    Status entered = t.EnterDirectory("keep");
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.failure().text,
              top + "\\keep exists and is not a directory (a link or junction is never followed)");
    Result<std::unique_ptr<OutputFile>> device = t.CreateFile("aux");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.failure().text, "refusing the file name \"aux\": Windows reserves the name for a device");
    // "..", a file named like a directory and a device name are all refused before anything is
    // made. The system listing shows that top still holds just the two original files.
    EXPECT_FALSE(t.EnterDirectory(".."));
    EXPECT_EQ(SystemListing(top), (std::vector<std::string>{".", "..", "image.img", "keep"}));

    // Down and back up: files land in the directory entered.
    ASSERT_TRUE(t.EnterDirectory("sys"));
    Result<std::unique_ptr<OutputFile>> inner = t.CreateFile("boot.bin");
    ASSERT_TRUE(inner) << inner.failure().text;
    EXPECT_TRUE((*inner)->Close());
    ASSERT_TRUE(t.LeaveDirectory());
    Result<std::unique_ptr<OutputFile>> again = t.CreateFile("keep");
    ASSERT_TRUE(again);
    EXPECT_TRUE((*again)->Close());
    EXPECT_TRUE(Exists(top + "\\sys\\boot.bin"));
    EXPECT_FALSE(Exists(top + "\\boot.bin"));
}

TEST_F(Win32CommandLineTest, ATopMadeForAFailedExtractionGoesAgain)
{
    const std::string top = dir_ + "\\made";
    {
        // top does not exist yet, so Open makes it. Nothing is written into it, and
        // RemoveTopIfUnused takes it away once more.
        Result<std::unique_ptr<Win32ExtractTarget>> target = Win32ExtractTarget::Open(top, false);
        ASSERT_TRUE(target) << target.failure().text;
        EXPECT_TRUE(Exists(top));
        (*target)->RemoveTopIfUnused();
    }
    EXPECT_FALSE(Exists(top));
    ASSERT_TRUE(MakeDirectory(top));
    {
        // This time the directory existed before Open, so RemoveTopIfUnused leaves it even though
        // it is still empty.
        Result<std::unique_ptr<Win32ExtractTarget>> target = Win32ExtractTarget::Open(top, false);
        ASSERT_TRUE(target) << target.failure().text;
        (*target)->RemoveTopIfUnused();
    }
    EXPECT_TRUE(Exists(top)) << "a directory the user made stays";
}

} // namespace
} // namespace vantrel
