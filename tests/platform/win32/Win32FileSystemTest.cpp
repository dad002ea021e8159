/*
 * Exercises Win32FileSystem on files in a per-test directory under TestRoot(). The main path
 * writes an image: CreateBeside opens a temporary file in the target's directory and reports its
 * name, Write and Close fill it, and Replace renames it over the target in one step.
 * CheckReplaceable must predict whether that rename succeeds while other handles are open.
 * CreateBeside also removes earlier temporary files for the same name that no writer still holds.
 * The remaining tests cover identity, reading back, Kind, system failures and ParentDirectory.
 */
#include "platform/win32/Win32FileSystem.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "Win32TestTree.h"

namespace vantrel {
namespace {

using namespace test;

// The system's words for `error`, as a failure gives them.
std::string SystemText(DWORD error)
{
    char text[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    // FormatMessageA returns the count of characters written, or zero on failure, which gives an
    // empty string. The trailing CR, LF and spaces of the system text are cut so it equals a
    // failure's text.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        --n;
    return std::string(text, n);
}

// One Read of at most 64 bytes is enough for the short files these tests write. Failures come back
// in parentheses, so they never equal expected contents.
std::string Contents(FileSystem& files, const std::string& path)
{
    Result<std::unique_ptr<InputFile>> in = files.OpenRead(path);
    if (!in)
        return "(" + in.failure().text + ")";
    char buffer[64];
    Result<size_t> got = (*in)->Read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    return got ? std::string(buffer, *got) : "(" + got.failure().text + ")";
}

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
    // 3 << 20 is 3145728 bytes, so Length must report 10 + 3145728 = 3145738.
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
    // Reads 32 KiB chunks until a read fails or returns zero bytes.
    for (Result<size_t> got = in->Read(buffer, sizeof buffer); got && *got > 0; got = in->Read(buffer, sizeof buffer))
        back.append(reinterpret_cast<const char*>(buffer), *got);
    // EXPECT_TRUE on the comparison reports a mismatch without printing both multi-megabyte
    // strings, as EXPECT_EQ would.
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
    // Replace consumes the temporary file; nothing remains under its name.
    EXPECT_FALSE(Exists(temp));
    out->reset(); // its claim on the file goes with it
    {
        Result<std::unique_ptr<InputFile>> in = files_.OpenRead(path);
        ASSERT_TRUE(in);
        ASSERT_TRUE((*in)->Length());
        EXPECT_EQ(*(*in)->Length(), 4u);
    } // closed: Windows removes no open file

    // Remove succeeds once and then fails, since the file is gone. FreeSpace must give a value for
    // an existing directory.
    EXPECT_TRUE(files_.Remove(path));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(files_.Remove(path));
    EXPECT_TRUE(files_.FreeSpace(dir_).has_value());
}

// What the rename at the end can replace is told before anything is written.
TEST_F(Win32FileSystemTest, AFileNoHandleIsOpenOnIsReplaceable)
{
    const std::string path = dir_ + "\\image.img";
    // A missing target is replaceable. So is an existing file nobody holds, and the repeated check
    // shows the check closes its own handle.
    EXPECT_TRUE(files_.CheckReplaceable(path));
    ASSERT_TRUE(WriteWholeFile(path, "old"));
    EXPECT_TRUE(files_.CheckReplaceable(path));
    EXPECT_TRUE(files_.CheckReplaceable(path)); // the check's own handle is gone
    ASSERT_TRUE(WriteWholeFile(dir_ + "\\new", "new"));
    EXPECT_TRUE(files_.Replace(dir_ + "\\new", path));
    EXPECT_EQ(Contents(files_, path), "new");
}

TEST_F(Win32FileSystemTest, AReadOnlyFileIsNotReplaceable)
{
    const std::string path = dir_ + "\\image.img";
    ASSERT_TRUE(WriteWholeFile(path, "old"));
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const Status check = files_.CheckReplaceable(path);
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The attribute was cleared before this assertion, so its early return cannot leave a
    // read-only file behind.
    ASSERT_FALSE(check);
    EXPECT_EQ(check.failure().text, SystemText(ERROR_ACCESS_DENIED));
}

// The rename refuses a file any handle is open on, whatever it shares; the
// check says so exactly when the rename would fail.
TEST_F(Win32FileSystemTest, AFileHeldOpenIsRefusedWhenTheRenameWouldFail)
{
    const std::string path = dir_ + "\\image.img";
    const std::string newer = dir_ + "\\new";
    // Both files are written afresh for each share mode, because a successful Replace consumes
    // "new" and overwrites image.img.
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                              DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        ASSERT_TRUE(WriteWholeFile(path, "old"));
        ASSERT_TRUE(WriteWholeFile(newer, "new"));
        const HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // Check and rename both run while the handle is held. It is closed before any result is
        // asserted, so no early return leaves it open.
        const Status check = files_.CheckReplaceable(path);
        const Status replaced = files_.Replace(newer, path);
        ::CloseHandle(held);
        // The check must agree with the rename for every share mode. With no sharing both refuse,
        // and a refused rename keeps the old contents.
        EXPECT_EQ(static_cast<bool>(check), static_cast<bool>(replaced)) << "shared " << share;
        if (share == 0) {
            EXPECT_FALSE(check);
        }
        if (!check) {
            EXPECT_EQ(check.failure().text, SystemText(ERROR_SHARING_VIOLATION)) << "shared " << share;
        }
        if (!replaced) {
            EXPECT_EQ(Contents(files_, path), "old");
        }
    }
    // With every handle closed, the target is replaceable again.
    EXPECT_TRUE(files_.CheckReplaceable(path));
}

// A build that was killed leaves its file beside the name; the next build to
// that name removes it, and only such files.
TEST_F(Win32FileSystemTest, LeftoversBesideTheNameGoAndNothingElse)
{
    const std::string path = dir_ + "\\image.img";
    // Leftovers are "~", the name, a dot, digits, a dash, digits and ".tmp", in any letter case.
    // Each of `others` breaks one part of that: an extra suffix, non-digits, no dash, an empty
    // first number, another name, or no tilde. The exception is the last, which matches but is
    // held open.
    const std::vector<std::string> leftovers = {"~image.img.4242-0.tmp", "~IMAGE.IMG.17-3.TMP"};
    const std::vector<std::string> others = {"~image.img.4242-0.tmp.keep", "~image.img.x-0.tmp",    "~image.img.12.tmp",
                                             "~image.img.-0.tmp",          "~other.img.4242-0.tmp", "image.img.1-0.tmp",
                                             "~image.img.5-1.tmp"};
    for (const std::vector<std::string>* names : {&leftovers, &others})
        for (const std::string& name : *names)
            ASSERT_TRUE(WriteWholeFile(dir_ + "\\" + name, "x")) << name;
    // A directory bearing a leftover's name is not removed either.
    ASSERT_TRUE(MakeDirectory(dir_ + "\\~image.img.7-0.tmp"));
    // The last of `others` is held as a build holds the file it writes.
    const HANDLE held = ::CreateFileA((dir_ + "\\" + others.back()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    std::string temp;
    Result<std::unique_ptr<OutputFile>> out = files_.CreateBeside(path, temp);
    ::CloseHandle(held);
    // The holder's handle was open during CreateBeside's cleanup and is closed before any
    // assertion.
    ASSERT_TRUE(out) << out.failure().text;
    for (const std::string& name : leftovers)
        EXPECT_FALSE(Exists(dir_ + "\\" + name)) << name;
    for (const std::string& name : others)
        EXPECT_TRUE(Exists(dir_ + "\\" + name)) << name;
    EXPECT_TRUE(Exists(dir_ + "\\~image.img.7-0.tmp"));
    EXPECT_TRUE(Exists(temp));
    EXPECT_TRUE((*out)->Close());
}

// A build's own file stays its own until it is renamed, also once it is
// written and closed; when its writer goes without renaming it, it is a
// leftover.
TEST_F(Win32FileSystemTest, AFileBeingWrittenIsNeverTakenForALeftover)
{
    const std::string path = dir_ + "\\image.img";
    std::string first, second, third;
    Result<std::unique_ptr<OutputFile>> running = files_.CreateBeside(path, first);
    ASSERT_TRUE(running) << running.failure().text;
    ASSERT_TRUE((*running)->Write(reinterpret_cast<const uint8_t*>("new!"), 4));
    {
        // A second writer to the same name starts while the first is still open; its cleanup must
        // leave the first file alone.
        Result<std::unique_ptr<OutputFile>> killed = files_.CreateBeside(path, second);
        ASSERT_TRUE(killed) << killed.failure().text;
        EXPECT_TRUE(Exists(first));
        ASSERT_TRUE((*killed)->Write(reinterpret_cast<const uint8_t*>("left"), 4));
        // Flush puts "left" on disk before the object goes out of scope without Close or Replace.
        ASSERT_TRUE((*killed)->Flush());
    } // gone without a rename, as a killed writer's handles go
    EXPECT_EQ(Contents(files_, second), "left");
    ASSERT_TRUE((*running)->Close()); // written, not yet renamed

    // The first file is closed, but its OutputFile still exists. The third CreateBeside keeps that
    // file and treats the abandoned second one as a leftover.
    Result<std::unique_ptr<OutputFile>> next = files_.CreateBeside(path, third);
    ASSERT_TRUE(next) << next.failure().text;
    // Kept; the other gone (this process's next file may have taken its name).
    EXPECT_EQ(Contents(files_, first), "new!");
    EXPECT_NE(Contents(files_, second), "left");
    ASSERT_TRUE(files_.Replace(first, path));
    EXPECT_EQ(Contents(files_, path), "new!");
    // Only after the rename is the first writer released. The third file is closed and removed, so
    // nothing of this test stays behind.
    running->reset();
    EXPECT_TRUE((*next)->Close());
    EXPECT_TRUE(files_.Remove(third));
}

TEST_F(Win32FileSystemTest, OnlyFilesOnADiskAreRegularFiles)
{
    ASSERT_TRUE(WriteWholeFile(dir_ + "\\file", "x"));
    // A file on disk is Regular, a directory and the NUL device are Other, and an absent name is
    // Missing.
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
    // Create fails when intermediate directories are absent; it does not make them.
    EXPECT_FALSE(files_.Create(dir_ + "\\no\\such\\dir\\out.img"));
}

TEST_F(Win32FileSystemTest, ParentDirectoryKeepsTheRoot)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // A drive root keeps its backslash (C:\), and a doubled separator goes with the name. A
    // drive-relative name gives the bare drive, a bare name gives ".", and a name in the current
    // drive's root gives "\".
    for (const Case& c :
         {Case{"C:\\a\\b\\out.img", "C:\\a\\b"}, Case{"C:\\out.img", "C:\\"}, Case{"Z:\\tmp\\\\out.img", "Z:\\tmp"},
          Case{"C:out.img", "C:"}, Case{"out.img", "."}, Case{"\\out.img", "\\"}})
        EXPECT_EQ(files_.ParentDirectory(c.path), c.parent) << c.path;
}

} // namespace
} // namespace vantrel
