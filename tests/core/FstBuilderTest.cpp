#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Fakes.h"
#include "core/base/ByteOrder.h"
#include "core/build/AppendFile.h"
#include "core/build/FstBuilder.h"
#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel {

using testing::FakeFileSystem;
using testing::ScriptedHost;
using testing::ScriptedLister;
namespace fst = format::fst;

namespace {

enum class ScanEnd { Complete, Cancelled, Failed };

// Copies every file the writing pass reaches, its slot padded, in the order
// it comes: as the build's own layout writes them.
struct CopyingSink : FileSink {
    CopyContext* copy = nullptr;
    Status Reached(uint32_t, uint64_t size, const std::string& path, DirectoryListing& listing,
                   const DirectoryEntry& listed) override
    {
        return AppendOpened(*copy, listing.OpenFile(*copy->files, path, listed), path,
                            format::RoundUp(size, fst::kSlotAlign), size,
                            listed.measured ? Measured::Shorter : Measured::Exactly);
    }
};

// One pass over a scripted tree with the build's real buffer sizes, its
// context made as the build makes it.
struct Pass {
    std::string root;
    ScriptedLister lister;
    ScriptedHost host;
    FakeFileSystem files;
    std::vector<uint8_t> fst = std::vector<uint8_t>(fst::kCapacity);
    std::vector<uint8_t> names = std::vector<uint8_t>(fst::kNameTableCapacity);
    std::vector<uint8_t> copyBuffer = std::vector<uint8_t>(64);
    std::unique_ptr<OutputFile> image;
    CopyContext copy;
    CopyingSink sink;
    std::unique_ptr<ScanPass> pass = std::make_unique<SizingPass>();
    FstScanContext ctx;

    explicit Pass(std::string rootPath = "S") : root(std::move(rootPath))
    {
        ctx = ScanContext(root, RootId(), {fst.data(), names.data()}, lister, host, *pass);
    }
    FileIdentity RootId() const { return FileIdentity{1, lister.IdOf(root)}; }
    // A writing pass over the tables as they stand, expecting `entries`
    // entries and `namesSize` bytes of names.
    void Writing(uint32_t entries, uint64_t namesSize)
    {
        image = std::move(*files.Create("image"));
        copy = CopyContext{&files, image.get(), "image", &copyBuffer};
        sink.copy = &copy;
        pass = std::make_unique<WritingPass>(host, WritingPass::Expected{entries, namesSize}, sink);
        ctx = ScanContext(root, RootId(), {fst.data(), names.data()}, lister, host, *pass);
    }
    // Sizes the tree, then turns to writing it over the tables just filled;
    // the host's log and polls start afresh.
    void SizeThenStartWriting()
    {
        ASSERT_EQ(ScanEnd::Complete, Scan());
        const uint32_t entries = Entries();
        fst::kEntryCount.Put(fst.data(), entries);
        Writing(entries, ctx.namesSize);
        host.log.clear();
        host.polls = 0;
    }
    // How the scan ended, with `failure` set when it failed.
    ScanEnd Scan()
    {
        Status end = ScanDirectory(ctx);
        if (end)
            return ScanEnd::Complete;
        if (IsCancelled(end.failure()))
            return ScanEnd::Cancelled;
        failure = end.failure().text;
        return ScanEnd::Failed;
    }
    // The scan's failure text, or "" when it did not fail.
    std::string ScanFailure()
    {
        failure.clear();
        Scan();
        return failure;
    }
    uint32_t Entries() const { return static_cast<uint32_t>(ctx.fstSize / fst::kEntrySize); }
    FstEntry Entry(size_t index) const { return fst::LoadEntry(&fst[index * 12]); }

    std::string failure;
};

FstEntry File(uint32_t nameOffset, uint32_t dataOffset, uint32_t size)
{
    return FstEntry{fst::kFileType, nameOffset, dataOffset, size};
}
FstEntry Dir(uint32_t nameOffset, uint32_t parent, uint32_t next)
{
    return FstEntry{fst::kDirectoryType, nameOffset, parent, next};
}

void ScriptWorkedExample(Pass& p)
{
    p.lister.dirs["S"] = {"./", "../", "b.txt:5", "sub/", "e:3"};
    p.lister.dirs["S\\sub"] = {"./", "../", "c.bin:0", "d:8"};
    p.files.Add("S\\b.txt", {'h', 'e', 'l', 'l', 'o'});
    p.files.Add("S\\sub\\c.bin", {});
    p.files.Add("S\\sub\\d", 8, 0xDD);
    p.files.Add("S\\e", {'e', 'e', 'e'});
}

} // namespace

TEST(FstBuilder, WorkedExampleSizingPass)
{
    Pass p;
    ScriptWorkedExample(p);
    ASSERT_EQ(ScanEnd::Complete, p.Scan());
    EXPECT_EQ(72u, p.ctx.fstSize);
    EXPECT_EQ(20u, p.ctx.namesSize);
    EXPECT_EQ(20u, p.ctx.dataSize);

    EXPECT_EQ(Dir(0, 0, 0), p.Entry(0)) << "the root's count is stored by the build";
    EXPECT_EQ(File(0, 0, 5), p.Entry(1));
    EXPECT_EQ(Dir(6, 0, 5), p.Entry(2));
    EXPECT_EQ(File(10, 2, 0), p.Entry(3));
    EXPECT_EQ(File(16, 2, 8), p.Entry(4));
    EXPECT_EQ(File(18, 4, 3), p.Entry(5));
    const uint8_t sub[12] = {1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(0, std::memcmp(sub, &p.fst[24], 12));
    EXPECT_EQ(0, std::memcmp("b.txt\0sub\0c.bin\0d\0e\0", p.names.data(), 20));

    // Sizing: polls as in the writing pass, but no progress and nothing copied.
    EXPECT_EQ(std::vector<std::string>(6, "poll"), p.host.log);
    EXPECT_TRUE(p.files.opened.empty());
    EXPECT_EQ((std::vector<std::string>{"S", "S\\sub"}), p.lister.listed);
}

TEST(FstBuilder, WorkedExampleWritingPassCopiesSlotsInOrder)
{
    Pass p;
    ScriptWorkedExample(p);
    ASSERT_EQ(ScanEnd::Complete, p.Scan());
    PutBE32(&p.fst[8], 6);

    // The writing pass checks the tree against the tables of the sizing pass.
    Pass w;
    ScriptWorkedExample(w);
    w.fst = p.fst;
    w.names = p.names;
    w.Writing(6, 20);
    ASSERT_EQ(ScanEnd::Complete, w.Scan());
    EXPECT_EQ(6u, w.Entries());

    EXPECT_EQ((std::vector<std::string>{"S\\b.txt", "S\\sub\\c.bin", "S\\sub\\d", "S\\e"}), w.files.opened);
    const std::vector<uint8_t> expected = {'h',  'e',  'l',  'l',  'o',  0,    0,   0,   0xDD, 0xDD,
                                           0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 'e', 'e', 'e',  0};
    EXPECT_EQ(expected, w.files.Bytes("image"));
    EXPECT_EQ((std::vector<std::string>{"pos 1", "poll", "poll", "pos 3", "poll", "poll", "poll", "poll"}), w.host.log);
    EXPECT_EQ(p.fst, w.fst) << "the writing pass leaves the tables it checks alone";

    // A directory that changed after it was listed (a file opened ahead and
    // then replaced, a file added) stops the writing pass once it is done;
    // the sizing pass, which the writing pass checks, does not ask.
    Pass changed;
    ScriptWorkedExample(changed);
    changed.lister.changing.insert("S\\sub");
    ASSERT_EQ(ScanEnd::Complete, changed.Scan());
    changed.fst = p.fst;
    changed.names = p.names;
    changed.Writing(6, 20);
    EXPECT_EQ(messages::TreeChanged("S\\sub"), changed.ScanFailure());
    EXPECT_EQ((std::vector<std::string>{"S\\b.txt", "S\\sub\\c.bin", "S\\sub\\d"}), changed.files.opened);
}

TEST(FstBuilder, EmptyDirectoryAddsNothing)
{
    Pass p;
    p.lister.dirs["S"] = {"./", "../"};
    EXPECT_EQ(ScanEnd::Complete, p.Scan());
    EXPECT_EQ(12u, p.ctx.fstSize);
    EXPECT_EQ(0u, p.ctx.namesSize);
    EXPECT_EQ(0u, p.ctx.dataSize);
}

TEST(FstBuilder, OnlyDirectoriesNamedDotOrDotDotAreSkipped)
{
    Pass p;
    // A directory listed before "." and "..", and dot-led names.
    p.lister.dirs["S"] = {"first/", "./", "../", "...:1", ".config/"};
    p.lister.dirs["S\\first"] = {"x:4"};
    p.lister.dirs["S\\.config"] = {};
    ASSERT_EQ(ScanEnd::Complete, p.Scan());
    EXPECT_EQ(5u, p.Entries());
    EXPECT_EQ(0, std::memcmp("first\0x\0...\0.config\0", p.names.data(), 20));
    EXPECT_EQ(Dir(0, 0, 3), p.Entry(1));
    EXPECT_EQ(Dir(12, 0, 5), p.Entry(4));
    // Only a directory of that name is the listing's own entry: a file called
    // "." could not be read back from the image, and is refused.
    Pass q;
    q.lister.dirs["S"] = {".:2"};
    EXPECT_EQ("The entry S\\. is named \".\"", q.ScanFailure());
}

TEST(FstBuilder, SeparatorAtTheEndOfThePathIsNotDoubled)
{
    Pass p("S\\");
    p.lister.dirs["S\\"] = {"sub/"};
    p.lister.dirs["S\\sub"] = {"f:1"};
    p.files.Add("S\\sub\\f", {'f'});
    p.SizeThenStartWriting();
    ASSERT_EQ(ScanEnd::Complete, p.Scan());
    EXPECT_EQ((std::vector<std::string>{"S\\", "S\\sub", "S\\", "S\\sub"}), p.lister.listed);
    EXPECT_EQ((std::vector<std::string>{"S\\sub\\f"}), p.files.opened);
}

// Cancel at the n-th poll of the worked example: at the root's start (1),
// after b.txt (2), at sub's start (3), after d (5).
TEST(FstBuilder, CancelUnwindsFromEveryLevel)
{
    const struct {
        int poll;
        std::vector<std::string> opened;
    } cases[] = {
        {1, {}},
        {2, {"S\\b.txt"}},
        {3, {"S\\b.txt"}},
        {5, {"S\\b.txt", "S\\sub\\c.bin", "S\\sub\\d"}},
    };
    for (const auto& c : cases) {
        Pass p;
        ScriptWorkedExample(p);
        p.SizeThenStartWriting();
        p.host.cancelAtPoll = c.poll;
        EXPECT_EQ(ScanEnd::Cancelled, p.Scan()) << c.poll;
        EXPECT_EQ("", p.failure);
        EXPECT_EQ(c.poll, p.host.polls) << "nothing polls after the cancel";
        EXPECT_EQ(c.opened, p.files.opened) << c.poll;
        EXPECT_EQ("poll", p.host.log.back()) << "no position update after the cancel";
    }
}

TEST(FstBuilder, RefusesWhatTheFormatCannotHold)
{
    {
        Pass p;
        p.lister.dirs["S"] = {"big:4294967292", "huge:4294967293"};
        EXPECT_EQ("The file S\\huge is longer than 4294967292 bytes, the most a partition file entry can hold",
                  p.ScanFailure());
        EXPECT_EQ(File(0, 0, 0xFFFFFFFC), p.Entry(1)) << "0xFFFFFFFC bytes still fit: its slot ends at 4 GiB";
    }
    {
        Pass p;
        p.lister.dirs["S"] = {"sub/", "x"};
        p.lister.dirs["S\\sub"] = {"back/"};
        p.lister.ids["S\\sub\\back"] = p.lister.IdOf("S");
        EXPECT_EQ(messages::DirectoryLoop("S\\sub\\back"), p.ScanFailure());
    }
    {
        Pass p;
        p.lister.dirs["S"] = {"sub/"};
        EXPECT_EQ(messages::CannotListDirectory("S\\sub", "No such file or directory"), p.ScanFailure())
            << "an unlistable directory is not taken as empty";
    }
    {
        // Legal on Linux, a separator to the console and to Windows.
        Pass p;
        p.lister.dirs["S"] = {"a:1", "back\\slash:1"};
        EXPECT_EQ("The entry S\\back\\slash has a name with a backslash or slash, which the console and Windows "
                  "take for a path separator",
                  p.ScanFailure());
    }
}

// A flat root of generated entries; each name `nameLength` bytes long.
void Generate(Pass& p, size_t count, size_t nameLength)
{
    p.lister.generate = [count, nameLength](const std::string&, DirectoryEntry& e, size_t i) {
        if (i >= count)
            return false;
        e = DirectoryEntry{};
        e.name = std::to_string(i);
        e.name.resize(nameLength, 'n');
        return true;
    };
}

TEST(FstBuilder, CapacitiesFitExactlyAndNotOneMore)
{
    const size_t maxBelowRoot = 262144 - 1;
    {
        Pass p;
        Generate(p, maxBelowRoot, 7);
        EXPECT_EQ(ScanEnd::Complete, p.Scan());
        EXPECT_EQ(maxBelowRoot + 1, p.Entries());
        EXPECT_EQ(fst::kCapacity, p.ctx.fstSize);
    }
    {
        Pass p;
        Generate(p, maxBelowRoot + 1, 7);
        EXPECT_EQ("Too many files and directories in the source directory: more than the format's limit of "
                  "262,144 entries, the root included",
                  p.ScanFailure());
        EXPECT_EQ(fst::kCapacity, p.ctx.fstSize);
    }
    // 4 MiB of names: 65,536 names of 63 bytes + NUL.
    {
        Pass p;
        Generate(p, 65536, 63);
        EXPECT_EQ(ScanEnd::Complete, p.Scan());
        EXPECT_EQ(65537u, p.Entries());
        EXPECT_EQ(fst::kNameTableCapacity, p.ctx.namesSize);
    }
    {
        Pass p;
        p.lister.generate = [](const std::string&, DirectoryEntry& e, size_t i) {
            if (i > 65536)
                return false;
            e = DirectoryEntry{};
            e.name = std::to_string(i);
            e.name.resize(i == 65536 ? 0 : 63, 'n');
            if (e.name.empty())
                e.name = "z"; // one byte of name + NUL past the end
            return true;
        };
        EXPECT_EQ("The names in the source directory take more than the 4 MiB name table holds", p.ScanFailure());
        EXPECT_EQ(fst::kNameTableCapacity, p.ctx.namesSize);
    }
}

} // namespace vantrel
