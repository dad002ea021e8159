// Keeping the layout of an extracted partition: images in layouts the build
// would not make (files out of listing order, on cluster boundaries, with
// gaps and shared slots, the FST and main.dol elsewhere) extracted and built
// again byte for byte; the tree changed in every way a user changes it; and
// the FSTs and boot.bin fields that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ReaderFixture.h"
#include "core/base/ByteOrder.h"
#include "core/plan/PartitionLayout.h"
#include "core/read/ImageExtractor.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageVerifier.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixExtractTarget.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// One entry of a layout, in FST order: "d/" a directory, "d/name" a file of
// `size` bytes (the pattern of `seed`) at partition-data offset `offset`.
struct Placed {
    std::string path;
    uint64_t offset = 0;
    uint32_t size = 0;
    uint8_t seed = 0;
};

struct ForeignLayout {
    uint64_t dolOffset, fstOffset;
    std::vector<Placed> entries;
};

std::string NameOf(const std::string& path)
{
    const std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    return trimmed.substr(trimmed.rfind('/') + 1);
}

std::string DirOf(const std::string& path)
{
    const std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
}

// The FST of `entries`: names packed in entry order, the table's size a
// multiple of 4.
Bytes FstOf(const std::vector<Placed>& entries)
{
    const uint32_t count = static_cast<uint32_t>(entries.size() + 1);
    Bytes table(count * 12);
    Bytes names;
    std::map<std::string, uint32_t> directories{{"", 0}};
    Put32(table, 0, 0x01000000);
    Put32(table, 8, count);
    for (uint32_t i = 1; i < count; ++i) {
        const Placed& e = entries[i - 1];
        const bool directory = e.path.back() == '/';
        Put32(table, i * 12, (directory ? 0x01000000 : 0) | static_cast<uint32_t>(names.size()));
        const std::string name = NameOf(e.path);
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        if (directory) {
            directories[e.path] = i;
            Put32(table, i * 12 + 4, directories.at(DirOf(e.path)));
            uint32_t next = i + 1;
            while (next < count && entries[next - 1].path.rfind(e.path, 0) == 0)
                ++next;
            Put32(table, i * 12 + 8, next);
        } else {
            Put32(table, i * 12 + 4, static_cast<uint32_t>(e.offset / 4));
            Put32(table, i * 12 + 8, e.size);
        }
    }
    table.insert(table.end(), names.begin(), names.end());
    table.resize((table.size() + 3) / 4 * 4);
    return table;
}

// A partition image in `l`: the pieces of MakeInputs (an apploader of 0x50
// bytes, main.dol of 0x140), zeros wherever nothing lies.
Bytes ForeignImage(const ForeignLayout& l)
{
    const Bytes fst = FstOf(l.entries);
    const Bytes apploader = Apploader(0x30, 0), dol = Dol(0x40);
    uint64_t end = std::max(l.dolOffset + dol.size(), l.fstOffset + fst.size());
    for (const Placed& e : l.entries)
        end = std::max<uint64_t>(end, e.offset + (e.size + 3) / 4 * 4);
    end = DataEnd(end, end == l.fstOffset + fst.size());
    Bytes image(0x20000 + end);
    const Bytes header = Pattern(0x20000, 0x11);
    std::copy(header.begin(), header.end(), image.begin());
    PartitionLayout layout;
    layout.totalSize = end;
    FinishLayout(layout);
    Put32(image, 0x2BC, static_cast<uint32_t>(layout.clusterBytes / 4));
    Bytes boot = Pattern(0x440, 0x22);
    std::copy_n("VTST01", 6, boot.begin());
    PutBE32(boot.data() + 0x18, 0x5D1C9EA3);
    PutBE32(boot.data() + 0x420, static_cast<uint32_t>(l.dolOffset / 4));
    PutBE32(boot.data() + 0x424, static_cast<uint32_t>(l.fstOffset / 4));
    PutBE32(boot.data() + 0x428, static_cast<uint32_t>(fst.size() / 4));
    PutBE32(boot.data() + 0x42C, static_cast<uint32_t>(fst.size() / 4));
    auto put = [&](uint64_t at, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + 0x20000 + at);
    };
    put(0, boot);
    put(0x440, Pattern(0x2000, 0x33));
    put(0x2440, apploader);
    put(l.dolOffset, dol);
    put(l.fstOffset, fst);
    for (const Placed& e : l.entries) {
        if (e.path.back() != '/')
            put(e.offset, Pattern(e.size, e.seed));
    }
    return image;
}

// Files out of listing order, on cluster boundaries with gaps between them,
// two files sharing one slot and an empty file at its start, a file across
// a hashed cluster's end; the FST in front of main.dol.
const ForeignLayout kBase{0x2800,
                          0x2500,
                          {{"z.bin", 0x10000, 0x1000, 1},
                           {"a.bin", 0x8000, 0x100, 2},
                           {"dir/"},
                           {"dir/x.bin", 0x18000, 5, 3},
                           {"dir/same1.bin", 0x20000, 0x40, 7},
                           {"dir/same2.bin", 0x20000, 0x40, 7},
                           {"dir/empty", 0x20000, 0, 0},
                           {"sub/"},
                           {"sub/deep/"},
                           {"sub/deep/f.txt", 0x28000, 10, 4},
                           {"last.bin", 0x30000, 0x7C01, 5}}};

// main.dol behind the files, the FST at the end; files that fill their
// rooms exactly.
const ForeignLayout kPiecesLast{
    0x20000, 0x20200, {{"b", 0x3000, 0x5000, 1}, {"a", 0x8000, 0x4, 2}, {"c/"}, {"c/d", 0x8004, 0x17FFC, 3}}};

// Nothing but directories: the data ends at the 0x8000 boundary after the FST.
const ForeignLayout kNoFiles{0x2500, 0x2700, {{"e/"}, {"e/f/"}}};

struct Built {
    TempDir dir;
    std::string extracted;
};

Status ExtractInto(const std::string& image, const std::string& into)
{
    PosixFileSystem files;
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(files, image);
    if (!source)
        return source.TakeFailure();
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(**source);
    if (!reader)
        return reader.TakeFailure();
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(into, false);
    if (!target)
        return target.TakeFailure();
    ExtractCounts counts;
    return ExtractImage(**reader, **target, counts);
}

// Writes the image of `l` as old.img and extracts it to `ex`.
void Prepare(Built& b, const ForeignLayout& l)
{
    WriteFile(b.dir / "old.img", ForeignImage(l));
    b.extracted = b.dir / "ex";
    const Status extracted = ExtractInto(b.dir / "old.img", b.extracted);
    ASSERT_TRUE(extracted) << extracted.failure().text;
}

BuildInputs KeepInputs(const std::string& dir)
{
    BuildInputs in = InputsIn(dir);
    in.keptFstPath = dir + "/sys/fst.bin";
    return in;
}

struct Opened {
    Bytes bytes;
    std::unique_ptr<MemoryImageSource> source;
    std::unique_ptr<ImageReader> reader;
};

Opened Open(const std::string& path)
{
    Opened o;
    o.bytes = ReadFile(path);
    o.source = std::make_unique<MemoryImageSource>(o.bytes.data(), o.bytes.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*o.source);
    EXPECT_TRUE(reader) << reader.failure().text;
    if (reader)
        o.reader = std::move(*reader);
    return o;
}

// Every path of the image's FST ("d/" for directories) in FST order, and
// every file's partition-data offset.
std::vector<std::string> PathsOf(const ImageReader& reader, std::map<std::string, uint64_t>* offsets = nullptr)
{
    std::vector<std::string> paths;
    const FstTable& table = reader.Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const std::string path = table.PathOf(i) + (table.Entry(i).IsDirectory() ? "/" : "");
        paths.push_back(path);
        if (offsets && !table.Entry(i).IsDirectory())
            (*offsets)[path] = format::UnpackOffset(table.Entry(i).dataOffset);
    }
    return paths;
}

std::string Verified(const std::string& image, const BuildInputs& inputs)
{
    PosixFileSystem files;
    PosixDirectoryLister lister;
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(files, image);
    if (!source)
        return source.failure().text;
    const Result<VerifyResult> result = VerifyImage(**source, inputs, files, lister, nullptr);
    if (!result)
        return result.failure().text;
    if (result->refusal)
        return result->refusal->text;
    return result->same ? "" : result->difference;
}

// Every file below `a` is below `b` with the same bytes, and the other way.
void ExpectSameTree(const std::string& a, const std::string& b)
{
    std::map<std::string, Bytes> left, right;
    for (auto [root, into] : {std::pair{a, &left}, std::pair{b, &right}}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
            (*into)[fs::relative(e.path(), root).string()] = e.is_directory() ? Bytes{'/'} : ReadFile(e.path());
    }
    EXPECT_EQ(left, right);
}

class UnchangedRebuild : public ::testing::TestWithParam<std::pair<const char*, const ForeignLayout*>> {};

// Extracted and built again keeping the layout: the same image, which
// verify accepts; the image is consistent, laid out otherwise than the
// build's own layout, with gaps.
TEST_P(UnchangedRebuild, GivesBackTheImageByteForByte)
{
    Built b;
    Prepare(b, *GetParam().second);
    {
        Opened old = Open(b.dir / "old.img");
        Result<ImageInspection> inspection = InspectImage(*old.reader);
        ASSERT_TRUE(inspection) << inspection.failure().text;
        EXPECT_TRUE(inspection->Consistent());
        EXPECT_FALSE(inspection->LaidOutAsBuilt());
        EXPECT_FALSE(inspection->gaps.empty());
    }
    std::string messages;
    const BuildResult r = BuildInto(KeepInputs(b.extracted), b.dir / "new.img", messages);
    ASSERT_EQ(r.outcome, BuildOutcome::Created) << messages;
    EXPECT_EQ(ReadFile(b.dir / "old.img"), ReadFile(b.dir / "new.img"));
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(r.kept->moved + r.kept->added + r.kept->gone, 0u);
    EXPECT_EQ(r.kept->oldEnd, r.kept->newEnd);
    EXPECT_EQ("", Verified(b.dir / "old.img", KeepInputs(b.extracted)));
    EXPECT_NE("", Verified(b.dir / "old.img", InputsIn(b.extracted))) << "the build's own layout differs";
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnchangedRebuild,
                         ::testing::Values(std::pair{"files out of order with gaps and shared slots", &kBase},
                                           std::pair{"pieces behind the files", &kPiecesLast},
                                           std::pair{"no files", &kNoFiles}),
                         [](const auto& info) {
                             std::string name = info.param.first;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The build's own layout kept: an image built from a tree, extracted and
// built again keeping its layout, is the same image.
TEST(KeptLayout, TheBuildsOwnLayoutIsKept)
{
    TempDir dir;
    MakeInputs(dir / "in", Apploader(0x30, 0), Dol(0x40), {"b:3", "a/c:7", "a/d/", "e:0", "z:40000"});
    std::string messages;
    ASSERT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "a.img", messages)) << messages;
    ASSERT_TRUE(ExtractInto(dir / "a.img", dir / "ex"));
    ASSERT_TRUE(BuildImage(KeepInputs(dir / "ex"), dir / "b.img", messages)) << messages;
    EXPECT_EQ(ReadFile(dir / "a.img"), ReadFile(dir / "b.img"));
}

// A change to the extracted folder, and what the kept layout makes of it.
struct Change {
    const char* what;
    std::function<void(const std::string& dir)> change;
    uint32_t kept, moved, added, gone;
    // Files placed behind the old layout's data, in this order.
    std::vector<std::string> behind;
    // The FST's paths in order; empty: the old ones that are left keep theirs.
    std::vector<std::string> order = {};
    bool fstMoves = false;
};

class KeptChanges : public ::testing::TestWithParam<Change> {};

// Whatever changed: the old files that still fit keep their offsets, the
// others and the new ones lie behind the old data in FST order, the FST
// lists the old entries in their old order with each directory's new ones
// after them, and the image holds the changed tree, is consistent and is
// what verify expects.
TEST_P(KeptChanges, KeepWhatStillFits)
{
    const Change& c = GetParam();
    Built b;
    Prepare(b, kBase);
    c.change(b.extracted);
    std::string messages;
    const BuildResult r = BuildInto(KeepInputs(b.extracted), b.dir / "new.img", messages);
    ASSERT_EQ(r.outcome, BuildOutcome::Created) << messages;
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(r.kept->kept, c.kept);
    EXPECT_EQ(r.kept->moved, c.moved);
    EXPECT_EQ(r.kept->added, c.added);
    EXPECT_EQ(r.kept->gone, c.gone);

    Opened old = Open(b.dir / "old.img"), now = Open(b.dir / "new.img");
    ASSERT_TRUE(old.reader && now.reader);
    std::map<std::string, uint64_t> oldAt, nowAt;
    const std::vector<std::string> oldPaths = PathsOf(*old.reader, &oldAt);
    const std::vector<std::string> paths = PathsOf(*now.reader, &nowAt);
    if (!c.order.empty()) {
        EXPECT_EQ(paths, c.order);
    } else {
        // The old paths that are left, in their old order.
        auto in = [](const std::vector<std::string>& list) {
            return [&list](const std::string& p) { return std::find(list.begin(), list.end(), p) != list.end(); };
        };
        std::vector<std::string> left, stayed;
        std::copy_if(oldPaths.begin(), oldPaths.end(), std::back_inserter(left), in(paths));
        std::copy_if(paths.begin(), paths.end(), std::back_inserter(stayed), in(oldPaths));
        EXPECT_EQ(stayed, left);
    }

    uint64_t next = (r.kept->oldEnd + 3) / 4 * 4;
    for (const auto& [path, at] : nowAt) {
        if (std::find(c.behind.begin(), c.behind.end(), path) == c.behind.end() && oldAt.count(path)) {
            EXPECT_EQ(at, oldAt.at(path)) << path << " moved";
        }
    }
    for (const std::string& path : c.behind) {
        ASSERT_TRUE(nowAt.count(path)) << path;
        EXPECT_EQ(nowAt.at(path), next) << path;
        const uint32_t index = static_cast<uint32_t>(std::find(paths.begin(), paths.end(), path) - paths.begin()) + 1;
        next = nowAt.at(path) + (now.reader->Table().Entry(index).size + 3) / 4 * 4;
    }
    EXPECT_EQ(!r.kept->fst.why.empty(), c.fstMoves) << r.kept->fst.why;

    Result<ImageInspection> inspection = InspectImage(*now.reader);
    ASSERT_TRUE(inspection) << inspection.failure().text;
    for (const ImageCheck& check : inspection->checks)
        EXPECT_TRUE(check.passed) << check.name << ": " << check.detail;
    ASSERT_TRUE(ExtractInto(b.dir / "new.img", b.dir / "again"));
    ExpectSameTree(b.extracted + "/files", b.dir / "again/files");
    EXPECT_EQ("", Verified(b.dir / "new.img", KeepInputs(b.extracted)));
}

void Grow(const std::string& path, size_t size, uint8_t seed)
{
    WriteFile(path, Pattern(size, seed));
}

const Change kChanges[] = {
    {"nothing", [](const std::string&) {}, 8, 0, 0, 0, {}},
    {"a file grown inside its room", [](const std::string& d) { Grow(d + "/files/a.bin", 0x7F00, 9); }, 8, 0, 0, 0, {}},
    {"a file grown past its room",
     [](const std::string& d) { Grow(d + "/files/dir/x.bin", 0x8001, 9); },
     7,
     1,
     0,
     0,
     {"dir/x.bin"}},
    {"the last file grown", [](const std::string& d) { Grow(d + "/files/last.bin", 0x20000, 9); }, 8, 0, 0, 0, {}},
    {"a file shrunk", [](const std::string& d) { Grow(d + "/files/z.bin", 3, 9); }, 8, 0, 0, 0, {}},
    {"an empty file filled",
     [](const std::string& d) { Grow(d + "/files/dir/empty", 4, 9); },
     7,
     1,
     0,
     0,
     {"dir/empty"}},
    {"a file added",
     [](const std::string& d) { Grow(d + "/files/dir/new.txt", 6, 9); },
     8,
     0,
     1,
     0,
     {"dir/new.txt"},
     {"z.bin", "a.bin", "dir/", "dir/x.bin", "dir/same1.bin", "dir/same2.bin", "dir/empty", "dir/new.txt", "sub/",
      "sub/deep/", "sub/deep/f.txt", "last.bin"}},
    {"files and directories added",
     [](const std::string& d) {
         Grow(d + "/files/0.bin", 6, 9);
         Grow(d + "/files/sub/n/m.bin", 7, 9);
         Grow(d + "/files/sub/deep/g.txt", 0, 9);
     },
     8,
     0,
     3,
     0,
     {"sub/deep/g.txt", "sub/n/m.bin", "0.bin"},
     {"z.bin", "a.bin", "dir/", "dir/x.bin", "dir/same1.bin", "dir/same2.bin", "dir/empty", "sub/", "sub/deep/",
      "sub/deep/f.txt", "sub/deep/g.txt", "sub/n/", "sub/n/m.bin", "last.bin", "0.bin"}},
    {"a file removed", [](const std::string& d) { fs::remove(d + "/files/sub/deep/f.txt"); }, 7, 0, 0, 1, {}},
    {"the last file removed", [](const std::string& d) { fs::remove(d + "/files/last.bin"); }, 7, 0, 0, 1, {}},
    {"a file renamed",
     [](const std::string& d) { fs::rename(d + "/files/a.bin", d + "/files/b.bin"); },
     7,
     0,
     1,
     1,
     {"b.bin"},
     {"z.bin", "dir/", "dir/x.bin", "dir/same1.bin", "dir/same2.bin", "dir/empty", "sub/", "sub/deep/",
      "sub/deep/f.txt", "last.bin", "b.bin"}},
    {"a file turned into a directory",
     [](const std::string& d) {
         fs::remove(d + "/files/a.bin");
         Grow(d + "/files/a.bin/inner.txt", 5, 9);
     },
     7,
     0,
     1,
     1,
     {"a.bin/inner.txt"},
     {"z.bin", "dir/", "dir/x.bin", "dir/same1.bin", "dir/same2.bin", "dir/empty", "sub/", "sub/deep/",
      "sub/deep/f.txt", "last.bin", "a.bin/", "a.bin/inner.txt"}},
    {"a directory turned into a file",
     [](const std::string& d) {
         fs::remove_all(d + "/files/sub");
         Grow(d + "/files/sub", 5, 9);
     },
     7,
     0,
     1,
     1,
     {"sub"},
     {"z.bin", "a.bin", "dir/", "dir/x.bin", "dir/same1.bin", "dir/same2.bin", "dir/empty", "last.bin", "sub"}},
    {"one of two files of one slot changed",
     [](const std::string& d) { Grow(d + "/files/dir/same1.bin", 0x40, 9); },
     7,
     1,
     0,
     0,
     {"dir/same2.bin"}},
    {"both files of one slot changed alike",
     [](const std::string& d) {
         Grow(d + "/files/dir/same1.bin", 0x40, 9);
         Grow(d + "/files/dir/same2.bin", 0x40, 9);
     },
     8,
     0,
     0,
     0,
     {}},
    {"the FST grown past its room",
     [](const std::string& d) {
         for (int i = 0; i < 40; ++i)
             Grow(d + "/files/dir/n" + std::to_string(100 + i), 0, 9);
     },
     8,
     0,
     40,
     0,
     {},
     {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptChanges, ::testing::ValuesIn(kChanges), NameFromWhat());

// main.dol or the FST that no longer fits moves behind the data, boot.bin's
// fields with it; the apploader stays where it is.
TEST(KeptLayout, PiecesThatNoLongerFitMoveBehindTheData)
{
    Built b;
    Prepare(b, kBase);
    // main.dol grows past the files' start; the apploader over the FST.
    WriteFile(b.extracted + "/sys/main.dol", Dol(0x6000));
    WriteFile(b.extracted + "/sys/apploader.img", Apploader(0x100, 0));
    std::string messages;
    const BuildResult r = BuildInto(KeepInputs(b.extracted), b.dir / "new.img", messages);
    ASSERT_EQ(r.outcome, BuildOutcome::Created) << messages;
    ASSERT_TRUE(r.kept);
    EXPECT_NE(r.kept->dol.why.find("outgrew its room"), std::string::npos) << r.kept->dol.why;
    EXPECT_NE(r.kept->fst.why.find("the apploader now reaches to 0x2560"), std::string::npos) << r.kept->fst.why;
    const uint64_t end = (0x30000 + 0x7C01 + 3) / 4 * 4;
    EXPECT_EQ(r.kept->dol.to, (end + 0xFF) / 0x100 * 0x100);
    EXPECT_EQ(r.kept->fst.to, (r.kept->dol.to + 0x6100 + 0xFF) / 0x100 * 0x100);
    Opened now = Open(b.dir / "new.img");
    ASSERT_TRUE(now.reader);
    EXPECT_EQ(now.reader->DolOffset(), r.kept->dol.to);
    EXPECT_EQ(now.reader->FstOffset(), r.kept->fst.to);
    EXPECT_EQ(r.kept->kept, 8u);
    EXPECT_EQ("", Verified(b.dir / "new.img", KeepInputs(b.extracted)));
}

// What keeps a layout from being kept: refused before anything is written,
// with the file and the entry named.
struct Refusal {
    const char* what;
    std::function<void(const std::string& dir)> spoil;
    const char* says;
};

class KeptRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(KeptRefusals, NameTheFileAndTheEntry)
{
    Built b;
    Prepare(b, kBase);
    GetParam().spoil(b.extracted);
    std::string messages;
    const BuildResult r = BuildInto(KeepInputs(b.extracted), b.dir / "new.img", messages);
    EXPECT_EQ(r.outcome, BuildOutcome::Failed);
    EXPECT_NE(messages.find(GetParam().says), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(b.dir / "new.img"));
}

// Puts `value` at `at` of the extracted folder's file `file`.
void Poke(const std::string& file, uint64_t at, uint32_t value)
{
    Bytes bytes = ReadFile(file);
    Put32(bytes, at, value);
    WriteFile(file, bytes);
}

// FST entry `i`'s field at `field` (0 type and name, 4 offset, 8 size).
std::function<void(const std::string&)> PokeEntry(uint32_t i, uint32_t field, uint32_t value)
{
    return [=](const std::string& d) { Poke(d + "/sys/fst.bin", i * 12 + field, value); };
}

const Refusal kRefusals[] = {
    {"no FST", [](const std::string& d) { fs::remove(d + "/sys/fst.bin"); },
     "Cannot open the FST of the layout to keep "},
    {"an FST of another length than boot.bin gives",
     [](const std::string& d) { fs::resize_file(d + "/sys/fst.bin", fs::file_size(d + "/sys/fst.bin") - 4); },
     "sys/boot.bin gives the FST 0x"},
    {"an entry count of 0", PokeEntry(0, 8, 0), "sys/fst.bin: the root's entry count is 0"},
    {"an unsafe name",
     [](const std::string& d) {
         Bytes fst = ReadFile(d + "/sys/fst.bin");
         PutText(fst, 12 * 12, std::string("..\0", 3)); // "z.bin", the first name
         WriteFile(d + "/sys/fst.bin", fst);
     },
     "sys/fst.bin: FST entry 1 in FST entry 0 (the root) is named \"..\""},
    {"slots that overlap", PokeEntry(2, 4, 0x10800 / 4),
     "sys/fst.bin: FST entry 2 (a.bin) (0x100 bytes at 0x10800) overlaps the data of FST entry 1 (z.bin)"},
    {"a slot past the data", PokeEntry(11, 4, 0x80000000 / 4),
     "sys/fst.bin: FST entry 11 (last.bin) (0x7c01 bytes at 0x80000000) reaches past the end of the partition data"},
    {"a file in bi2.bin", PokeEntry(2, 4, 0x1000 / 4),
     "sys/fst.bin: FST entry 2 (a.bin) (0x100 bytes at 0x1000) lies in boot.bin or bi2.bin"},
    {"a file over the FST", PokeEntry(2, 4, 0x2504 / 4),
     "sys/fst.bin: FST entry 2 (a.bin) (0x100 bytes at 0x2504) overlaps the FST itself"},
    {"main.dol inside a file", [](const std::string& d) { Poke(d + "/sys/boot.bin", 0x420, 0x8040 / 4); },
     "sys/boot.bin: it places main.dol at 0x8040, inside the data of FST entry 2 (a.bin)"},
    {"main.dol inside the FST", [](const std::string& d) { Poke(d + "/sys/boot.bin", 0x420, 0x2504 / 4); },
     "sys/boot.bin: it places main.dol at 0x2504, inside the FST"},
    {"main.dol in front of the apploader", [](const std::string& d) { Poke(d + "/sys/boot.bin", 0x420, 0x100 / 4); },
     "sys/boot.bin: its main.dol offset (0x420) gives 0x100, in front of the apploader at 0x2440"},
    {"an FST larger than the buffers", [](const std::string& d) { fs::resize_file(d + "/sys/fst.bin", 0x700004); },
     "sys/fst.bin: 0x700004 bytes, more than the format's 0x700000 bytes of FST and names"},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptRefusals, ::testing::ValuesIn(kRefusals), NameFromWhat());

} // namespace
} // namespace vantrel::testing
