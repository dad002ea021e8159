// Disc images read back: the reader's view of the partition, whether it is
// in clear, hostile tables; the checks of a disc and what each one catches;
// the groups read and hashed on two threads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <openssl/sha.h>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "DiscFixture.h"
#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "disc/DiscChecks.h"
#include "disc/DiscForm.h"
#include "disc/DiscImage.h"
#include "disc/DiscPartition.h"
#include "disc/DiscPieceFiles.h"
#include "disc/DiscStreamWriter.h"
#include "disc/GroupReader.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

TEST(DiscReader, PartitionOfEitherKindReadsBackAsTheImage)
{
    for (const Bytes* image : {&SmallImage(), &BigImage()}) {
        for (const DiscKind kind : {DiscKind::Plain, DiscKind::Hashed}) {
            SCOPED_TRACE(disc::KindName(kind));
            const Bytes disc = Disc(*image, kind);
            MemoryImageSource file(disc.data(), disc.size());
            ASSERT_TRUE(*disc::LooksLikeDisc(file));
            auto view = disc::OpenDiscPartition(file);
            ASSERT_TRUE(view) << view.failure().text;
            ASSERT_EQ(view->view->Size(), image->size());
            Bytes back(image->size());
            ASSERT_TRUE(view->view->ReadAt(0, back.data(), back.size()));
            if (kind == DiscKind::Plain) {
                EXPECT_EQ(back, *image);
            } else {
                EXPECT_EQ(Slice(back, kHeader, back.size() - kHeader), Slice(*image, kHeader, back.size() - kHeader));
                // The reader that found the partition's end is kept.
                ASSERT_TRUE(view->reader);
                EXPECT_EQ(view->reader->ImageSize(), image->size());
                EXPECT_EQ(view->reader->Table().Count(), (*ImageReader::Open(*view->view))->Table().Count());
                // The header as the build wrote it, given the partition.bin it read.
                Result<std::unique_ptr<ImageSource>> built = disc::AsBuilt(*view->view, Slice(*image, 0, kHeader));
                ASSERT_TRUE(built);
                ASSERT_TRUE((*built)->ReadAt(0, back.data(), back.size()));
                EXPECT_EQ(back, *image);
            }
        }
    }
}

TEST(DiscReader, APartitionImageIsNotADisc)
{
    const Bytes& image = SmallImage();
    MemoryImageSource file(image.data(), image.size());
    const Result<bool> isDisc = disc::LooksLikeDisc(file);
    ASSERT_TRUE(isDisc);
    EXPECT_FALSE(*isDisc);
}

// A partition is read or refused as encrypted by what its data holds, not by
// the disc header's byte 0x61: a disc the field's tools decrypted keeps the
// 0 of the disc it came from, and a disc of cipher text may say 1.
struct Clearness {
    const char* what;
    DiscKind kind;
    uint8_t flag;    // the disc header's byte 0x61
    bool cipherText; // the partition's data scrambled, as cipher text is
};

class DiscClearness : public ::testing::TestWithParam<Clearness> {};

TEST_P(DiscClearness, IsJudgedByTheData)
{
    const Clearness& c = GetParam();
    Bytes disc = Disc(SmallImage(), c.kind);
    disc[0x61] = c.flag;
    const uint64_t data = (c.kind == DiscKind::Plain ? kPlainAt : kHashedAt + 0x400) + kHeader;
    if (c.cipherText) {
        const Bytes noise = Pattern(0x100, 0x5A);
        for (size_t i = 0; i < noise.size(); ++i)
            disc[data + i] ^= noise[i];
    }
    MemoryImageSource file(disc.data(), disc.size());
    ASSERT_TRUE(*disc::LooksLikeDisc(file));
    auto view = disc::OpenDiscPartition(file);
    if (c.cipherText) {
        ASSERT_FALSE(view);
        EXPECT_EQ(view.failure().kind, FailureKind::Refused);
        const std::string& text = view.failure().text;
        for (const std::string& says : {std::string("encrypted"), Hex(data), std::string("wit copy --enc decrypt")})
            EXPECT_NE(text.find(says), std::string::npos) << says << " in " << text;
        return;
    }
    ASSERT_TRUE(view) << view.failure().text;
    Bytes back(SmallImage().size());
    ASSERT_TRUE(view->view->ReadAt(kHeader, back.data(), back.size() - kHeader));
    EXPECT_TRUE(std::equal(back.begin(), back.end() - kHeader, SmallImage().begin() + kHeader));
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscClearness,
                         ::testing::Values(Clearness{"plain in clear, flag 0", DiscKind::Plain, 0, false},
                                           Clearness{"hashed in clear, flag 0", DiscKind::Hashed, 0, false},
                                           Clearness{"plain cipher text, flag 1", DiscKind::Plain, 1, true},
                                           Clearness{"hashed cipher text, flag 1", DiscKind::Hashed, 1, true},
                                           Clearness{"hashed cipher text, flag 0", DiscKind::Hashed, 0, true}),
                         NameFromWhat{});

// A disc of `bytes` that goes on as zeros up to `size`: a large disc that
// takes no memory.
class GrownDisc : public ImageSource {
public:
    GrownDisc(const Bytes& bytes, uint64_t size) : bytes_(bytes), size_(size) {}
    uint64_t Size() const override { return size_; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        std::memset(buffer, 0, size);
        if (offset < bytes_.size())
            std::memcpy(buffer, bytes_.data() + offset, std::min<uint64_t>(size, bytes_.size() - offset));
        return {};
    }

private:
    const Bytes& bytes_;
    uint64_t size_;
};

// Counts that describe more than the tables hold: a hashed disc of more
// groups than the H3 table has entries is reported, not read past the table.
TEST(DiscReader, MoreGroupsThanTheH3TableHoldsAreReported)
{
    Bytes disc = Disc(SmallImage(), DiscKind::Hashed);
    PutBE32(disc.data() + kHashedAt + 0x2BC, 0xA0000000); // the data-size field: 10 GiB, packed
    GrownDisc file(disc, kHashedAt + kHeader + (4916ull * 64 + 1) * kCluster);
    auto view = disc::OpenDiscPartition(file);
    ASSERT_TRUE(view) << view.failure().text;
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*view->view);
    ASSERT_TRUE(reader) << reader.failure().text;
    ImageInspection found;
    ASSERT_TRUE(disc::CheckDisc(file, *view->view, **reader, std::nullopt, found));
    EXPECT_FALSE(found.Consistent());
    const auto hashes = std::find_if(found.checks.begin(), found.checks.end(), [](const ImageCheck& c) {
        return c.name.find("matches its hashes") != std::string::npos;
    });
    ASSERT_NE(hashes, found.checks.end());
    EXPECT_FALSE(hashes->passed);
    EXPECT_NE(hashes->detail.find("more than the H3 table's 4915 entries"), std::string::npos) << hashes->detail;
}

// The checks of a disc: all pass on what the writer makes; each change is
// caught by the check named, a rule of the format (the disc is then not
// consistent) or of the writer's own placement (a fact).
struct Damage {
    const char* what;
    DiscKind kind;
    bool inPartition; // `offset` counts from the partition's start, else from the disc's
    uint64_t offset;
    bool appendByte;
    const char* failedCheck;
    bool inconsistent;
};

class DiscChecks : public ::testing::TestWithParam<Damage> {};

// The partition's own checks, then the disc's, as inspect runs them.
ImageInspection RunChecks(const Bytes& disc)
{
    MemoryImageSource file(disc.data(), disc.size());
    auto view = disc::OpenDiscPartition(file);
    EXPECT_TRUE(view);
    if (!view)
        return {};
    std::unique_ptr<ImageReader> reader = view->reader ? std::move(view->reader) : Open(*view->view);
    Result<ImageInspection> inspection = disc::InspectDisc(file, *view->view, *reader);
    EXPECT_TRUE(inspection) << inspection.failure().text;
    return inspection ? *inspection : ImageInspection{};
}

TEST(DiscChecks, AllPassOnWhatTheWriterMakes)
{
    for (const Bytes* image : {&SmallImage(), &BigImage()}) {
        for (const DiscKind kind : {DiscKind::Plain, DiscKind::Hashed}) {
            const ImageInspection found = RunChecks(Disc(*image, kind));
            for (const std::vector<ImageCheck>* checks : {&found.checks, &found.placement}) {
                for (const ImageCheck& check : *checks)
                    EXPECT_TRUE(check.passed) << disc::KindName(kind) << ": " << check.name << ": " << check.detail;
            }
            EXPECT_TRUE(found.notes.empty());
        }
    }
}

TEST_P(DiscChecks, CatchTheChange)
{
    const Damage& d = GetParam();
    Bytes disc = Disc(SmallImage(), d.kind);
    const uint64_t at = d.offset + (d.inPartition ? (d.kind == DiscKind::Plain ? kPlainAt : kHashedAt) : 0);
    if (d.appendByte)
        disc.push_back(0);
    else
        disc[at] ^= 0x01;
    const ImageInspection found = RunChecks(disc);
    bool caught = false;
    for (const std::vector<ImageCheck>* checks : {&found.checks, &found.placement}) {
        for (const ImageCheck& check : *checks) {
            if (check.name == d.failedCheck)
                caught = !check.passed;
        }
    }
    EXPECT_TRUE(caught) << "no failed check \"" << d.failedCheck << "\"";
    EXPECT_EQ(found.Consistent(), !d.inconsistent);
}

constexpr const char* kSystemArea = "disc header flags, partition table, magic words and the zeros between them";
constexpr const char* kMagicWords = "the Wii magic (0x18) and the disc magic (0x4fffc) are in place";
constexpr const char* kHashesInUse = "every cluster that holds data in use matches its hashes, H0 to H3";
constexpr const char* kHashAreas = "every cluster's hash area holds the H0, H1 and H2 hashes of its data";
constexpr const char* kH3Table = "the H3 table holds the hash of every group, then zeros";
constexpr const char* kTmdHash = "the TMD's first content gives the H3 table's SHA-1";
constexpr const char* kTmdSize = "the TMD's first content gives the stored data size";

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscChecks,
    ::testing::Values(
        Damage{"game ID in the disc header", DiscKind::Plain, false, 0x2, false,
               "the disc header's game ID is the partition's", false},
        Damage{"Wii magic", DiscKind::Hashed, false, 0x1A, false, kMagicWords, true},
        Damage{"Wii magic against the writer", DiscKind::Hashed, false, 0x1A, false, kSystemArea, true},
        Damage{"a byte after the disc header", DiscKind::Plain, false, 0x400, false, kSystemArea, false},
        Damage{"after the partition table", DiscKind::Hashed, false, 0x40030, false, kSystemArea, false},
        Damage{"a byte after the region data", DiscKind::Hashed, false, 0x4E020, false, kSystemArea, false},
        Damage{"disc magic", DiscKind::Hashed, false, 0x4FFFF, false, kMagicWords, true},
        Damage{"a byte in the gap", DiscKind::Plain, false, 0x60000, false,
               "nothing lies between the system area and the partition", false},
        Damage{"a byte after the partition", DiscKind::Plain, true, 0, true, "image length is 0x20000 + total size",
               false},
        Damage{"a byte after the clusters", DiscKind::Hashed, true, 0, true, "the disc ends with its partition", false},
        Damage{"data of cluster 0", DiscKind::Hashed, true, kHeader + 0x400 + 0x10, false, kHashesInUse, true},
        Damage{"data of cluster 1", DiscKind::Hashed, true, kHeader + kCluster + 0x500, false, kHashesInUse, true},
        Damage{"data against the writer", DiscKind::Hashed, true, kHeader + 0x400 + 0x10, false, kHashAreas, true},
        Damage{"an H0 hash", DiscKind::Hashed, true, kHeader + 0x30, false, kHashesInUse, true},
        Damage{"an H1 hash", DiscKind::Hashed, true, kHeader + 0x280, false, kHashesInUse, true},
        Damage{"an H2 hash", DiscKind::Hashed, true, kHeader + kCluster + 0x350, false, kHashesInUse, true},
        Damage{"hash area padding", DiscKind::Hashed, true, kHeader + 0x3F0, false, kHashAreas, false},
        Damage{"the H3 entry", DiscKind::Hashed, true, kH3 + 3, false, kHashesInUse, true},
        Damage{"after the H3 entries", DiscKind::Hashed, true, kH3 + 0x100, false, kH3Table, true},
        Damage{"the TMD's content hash", DiscKind::Hashed, true, kContent + 0x12, false, kTmdHash, true},
        Damage{"the TMD's content size", DiscKind::Hashed, true, kContent + 0xC, false, kTmdSize, false},
        // a.txt's slot padding, read with the partition's data or seen as it is hashed.
        Damage{"a file's slot padding", DiscKind::Plain, true, kHeader + 0x8007, false, "slot padding is zero", false},
        Damage{"a file's slot padding in a cluster", DiscKind::Hashed, true,
               kHeader + kCluster + 0x400 + 0x8007 - kPayload, false, "slot padding is zero", true},
        Damage{"zeros after the data in the last cluster", DiscKind::Hashed, true, kHeader + kCluster + 0x400 + 0x7000,
               false, "the last cluster holds zeros after the partition data", true}),
    NameFromWhat{});

// A hashed disc as the field's tools leave it when they decrypt one: the
// header's byte 0x61 still 0, and the TMD's content size the clusters in use,
// less than the data-size field gives. The console and the emulator's
// verifier take it: consistent, laid out otherwise than the writer lays out.
TEST(DiscChecks, ADiscThePeerDecryptedIsConsistent)
{
    Bytes disc = Disc(SmallImage(), DiscKind::Hashed);
    disc[0x61] = 0;
    const uint64_t size = GetBE64(&disc[kHashedAt + kContent + 8]);
    ASSERT_EQ(size, 2 * kCluster);
    PutBE64(&disc[kHashedAt + kContent + 8], size - kCluster);
    const ImageInspection found = RunChecks(disc);
    for (const ImageCheck& check : found.checks)
        EXPECT_TRUE(check.passed) << check.name << ": " << check.detail;
    std::vector<std::string> facts;
    for (const ImageCheck& check : found.placement) {
        if (!check.passed)
            facts.push_back(check.name + ": " + check.detail);
    }
    EXPECT_EQ(facts, (std::vector<std::string>{
                         std::string(kSystemArea) + ": byte at 0x61 (the disc header's hash and encryption flags) "
                                                    "holds 0x0, expected 0x1",
                         std::string(kTmdSize) + ": it gives 0x8000, the data-size field 0x10000"}));
}

// Discs whose partition table or flags cannot be followed.
struct Hostile {
    const char* what;
    uint64_t offset;
    uint32_t value;
    const char* says;
};

class HostileDiscs : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDiscs, AreRefusedWithTheReason)
{
    const Hostile& h = GetParam();
    Bytes disc = Disc(SmallImage(), DiscKind::Hashed);
    Put32(disc, h.offset, h.value);
    MemoryImageSource file(disc.data(), disc.size());
    ASSERT_TRUE(*disc::LooksLikeDisc(file));
    auto view = disc::OpenDiscPartition(file);
    ASSERT_FALSE(view);
    EXPECT_NE(view.failure().text.find(h.says), std::string::npos) << view.failure().text;
}

INSTANTIATE_TEST_SUITE_P(
    Disc, HostileDiscs,
    ::testing::Values(Hostile{"partition past the end", 0x40020, 0x40000000,
                              "ends before the header of its data partition at 0x100000000"},
                      Hostile{"partition not aligned", 0x40020, (kHashedAt + 0x400) >> 2, "not on a 0x8000 boundary"},
                      Hostile{"partition in the system area", 0x40020, 0x8000 >> 2,
                              "at 0x8000, inside the system area"},
                      Hostile{"table past the end", 0x40004, 0x40000000, "lists no data partition"},
                      Hostile{"no data partition", 0x40024, 1, "lists no data partition"},
                      Hostile{"data offset inside the header", kHashedAt + 0x2B8, 0x100, "data offset (0x2B8)"}),
    NameFromWhat{});

// Clusters read and hashed on two threads give every group's hashes as
// HashGroup does on one, in order, with the hash areas the clusters hold; a
// read that fails ends the run at its group, with that read's failure.
// Halves of groups are read; each cluster is shown once hashed, once, each of
// the two sequences (one a thread) in order, one at a time. Counts that end
// a group (the reads' unit), or not.
struct HashedRun {
    const char* what;
    uint64_t clusters;
    std::optional<uint64_t> unreadable; // a cluster that cannot be read
    std::string failure;                // "" for none
    std::vector<uint64_t> checked;      // the groups' first clusters
};

class GroupReader : public ::testing::TestWithParam<HashedRun> {};

TEST_P(GroupReader, HashesEachGroupAsHashGroupDoes)
{
    const HashedRun& run = GetParam();
    const Bytes data = Pattern(run.clusters * kCluster, 0x3C);
    std::vector<uint64_t> checked;
    // Per sequence: the cluster it showed last (+1), whether it is showing
    // one, and how many it showed; each is touched by one thread only.
    uint64_t after[2] = {0, 0};
    std::atomic<bool> showing[2] = {false, false};
    uint64_t shown[2] = {0, 0};
    std::vector<std::atomic<bool>> seen(run.clusters);
    const Status hashed = disc::HashGroupsAsRead(
        run.clusters,
        [&](disc::ClusterRun read, uint8_t* into) -> Status {
            EXPECT_EQ(read.first % 32, 0u);
            EXPECT_EQ(read.count, std::min<uint64_t>(32, run.clusters - read.first));
            if (run.unreadable && *run.unreadable >= read.first && *run.unreadable < read.first + read.count)
                return Fail(FailureKind::Unreadable, "clusters " + std::to_string(read.first) + " to " +
                                                         std::to_string(read.first + read.count - 1));
            std::memcpy(into, data.data() + read.first * kCluster, read.count * kCluster);
            return {};
        },
        [&](disc::ClusterRun group, const uint8_t* stored, const disc::GroupHashes& hashes) -> Status {
            checked.push_back(group.first);
            disc::GroupHashes expected;
            if (Status hashed = disc::HashGroup(data.data() + group.first * kCluster, group.count, expected); !hashed)
                return hashed;
            EXPECT_EQ(hashes.areas, expected.areas) << group.first;
            EXPECT_EQ(hashes.h3, expected.h3) << group.first;
            for (size_t c = 0; c < group.count; ++c)
                EXPECT_EQ(0, std::memcmp(stored + c * 0x400, data.data() + (group.first + c) * kCluster, 0x400)) << c;
            return {};
        },
        [&](uint64_t cluster, const uint8_t* bytes, size_t sequence) {
            ASSERT_LT(sequence, 2u);
            EXPECT_FALSE(showing[sequence].exchange(true)) << cluster;
            ASSERT_LT(cluster, run.clusters);
            EXPECT_GE(cluster, after[sequence]) << sequence;
            EXPECT_FALSE(seen[cluster].exchange(true)) << cluster;
            EXPECT_EQ(0, std::memcmp(bytes, data.data() + cluster * kCluster, kCluster)) << cluster;
            after[sequence] = cluster + 1;
            ++shown[sequence];
            showing[sequence] = false;
        });
    EXPECT_EQ(hashed ? "" : hashed.failure().text, run.failure);
    EXPECT_EQ(checked, run.checked);
    if (hashed) {
        EXPECT_EQ(shown[0] + shown[1], run.clusters);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disc, GroupReader,
    ::testing::Values(HashedRun{"one cluster", 1, {}, "", {0}}, HashedRun{"half a group", 32, {}, "", {0}},
                      HashedRun{"a group", 64, {}, "", {0}}, HashedRun{"a group and one", 65, {}, "", {0, 64}},
                      HashedRun{"two groups and two clusters", 130, {}, "", {0, 64, 128}},
                      HashedRun{"seven groups", 7 * 64, {}, "", {0, 64, 128, 192, 256, 320, 384}},
                      HashedRun{"a read failing in a group's second half", 400, 100, "clusters 96 to 127", {0}},
                      HashedRun{"a read failing in a group's first half", 400, 130, "clusters 128 to 159", {0, 64}},
                      HashedRun{"a read failing in the last group", 130, 129, "clusters 128 to 129", {0, 64}},
                      HashedRun{"a read failing at once", 130, 0, "clusters 0 to 31", {}}),
    NameFromWhat{});

} // namespace
} // namespace vantrel::testing
