// Disc images of real partition images: the writer's bytes against the
// format, recomputed here independently; what it refuses; a disc cut short;
// the capacity; the disc's own pieces from files.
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

TEST(DiscWriter, SystemAreaNamesThePartitionAndRepeatsBootBin)
{
    const Bytes& image = SmallImage();
    // Both kinds share the system-area layout; the expected bytes differ only in the flag at 0x60
    // and in the partition offset `at`.
    for (const DiscKind kind : {DiscKind::Plain, DiscKind::Hashed}) {
        const Bytes disc = Disc(image, kind);
        const uint64_t at = kind == DiscKind::Plain ? kPlainAt : kHashedAt;
        // boot.bin's first 0x400 bytes; its fields after them (main.dol and
        // FST offsets) belong to the partition and stay zero.
        Bytes copied = Slice(image, kHeader, 0x400);
        PutBE32(copied.data() + 0x18, 0x5D1C9EA3); // the Wii magic, always
        copied[0x60] = kind == DiscKind::Plain ? 1 : 0;
        copied[0x61] = 1;
        EXPECT_EQ(Slice(disc, 0, 0x400), copied);
        EXPECT_EQ(Slice(disc, 0x400, 0x40), Bytes(0x40));
        // Partition table: a count of 1 at 0x40000, then the table's own offset 0x40020 stored
        // shifted right by 2. The entry there holds the partition offset, also as `at >> 2`,
        // followed by a zero word.
        EXPECT_EQ(GetBE32(&disc[0x40000]), 1u);
        EXPECT_EQ(GetBE32(&disc[0x40004]), 0x40020u >> 2);
        EXPECT_EQ(GetBE32(&disc[0x40020]), at >> 2);
        EXPECT_EQ(GetBE32(&disc[0x40024]), 0u);
        // The word at 0x4E000 is copied from bi2.bin's word at 0x18; bi2.bin sits at kHeader +
        // 0x440 in the partition image.
        EXPECT_EQ(GetBE32(&disc[0x4E000]), GetBE32(&image[kHeader + 0x440 + 0x18]));
        EXPECT_EQ(Slice(disc, 0x4E004, 0xC), Bytes(0xC));
        EXPECT_EQ(Slice(disc, 0x4E010, 0x10), Bytes(0x10, 0x80)); // no age rating set
        // A fixed word at the end of the 0x4E000 page, the same for both kinds.
        EXPECT_EQ(GetBE32(&disc[0x4FFFC]), 0xC3F81A8Eu);
        // Everything from 0x50000 up to the partition's start must be zero.
        const Bytes gap = Slice(disc, 0x50000, at - 0x50000);
        EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(DiscWriter, PlainDiscHoldsThePartitionImageByteForByte)
{
    const Bytes& image = SmallImage();
    const Bytes disc = Disc(image, DiscKind::Plain);
    // A plain disc is the system area followed by the raw image, with no padding after it.
    ASSERT_EQ(disc.size(), kPlainAt + image.size());
    EXPECT_EQ(Slice(disc, kPlainAt, image.size()), image);
}

// Every hash of a hashed disc, recomputed from the partition image.
TEST(DiscWriter, HashedDiscStoresClustersWithTheirHashes)
{
    // BigImage is used so the payload spans more than one group of 64 clusters.
    const Bytes& image = BigImage();
    const Bytes disc = Disc(image, DiscKind::Hashed);
    Bytes payload = Slice(image, kHeader, image.size() - kHeader);
    // Ceiling division: a payload of 65 × kPayload + 1 bytes gives 66 clusters.
    const uint64_t clusters = (payload.size() + kPayload - 1) / kPayload;
    ASSERT_GT(clusters, 64u);
    // The last group ends inside its first subgroup.
    ASSERT_GT(clusters % 64, 0u);
    ASSERT_LT(clusters % 64, 8u);
    // Each stored cluster takes kCluster bytes on disc, a hash block plus its payload, so a
    // partial last cluster still takes a whole kCluster.
    ASSERT_EQ(disc.size(), kHashedAt + kHeader + clusters * kCluster);
    // The payload is padded with zeros to whole groups, so hashing reads past the end see zeros.
    // For example, 70 clusters round up to 2 groups, giving 128 × kPayload bytes.
    payload.resize(((clusters + 63) / 64) * 64 * kPayload); // whole groups, zeros after

    const uint64_t data = kHashedAt + kHeader;
    Bytes h3Table;
    // Each group of 64 clusters is split into 8 subgroups of 8. Every cluster's hash block is then
    // rebuilt from scratch.
    for (uint64_t group = 0; group * 64 < clusters; ++group) {
        // The entries of clusters and subgroups past the end are zeros.
        Bytes h1[64], h0Lists[64];
        for (uint64_t c = 0; c < 64; ++c) {
            h1[c] = Bytes(20);
            // A cluster past the end keeps an all-zero H1 and no H0 list. Its subgroup, if partly
            // filled, still hashes all 8 H1 slots.
            if (group * 64 + c >= clusters)
                continue;
            // One H0 per 0x400-byte block, 31 per cluster; H1 is the SHA-1 of those 31 × 20 = 620
            // bytes.
            for (uint64_t block = 0; block < 31; ++block) {
                const Bytes h0 = Sha1(&payload[(group * 64 + c) * kPayload + block * 0x400], 0x400);
                h0Lists[c].insert(h0Lists[c].end(), h0.begin(), h0.end());
            }
            h1[c] = Sha1(h0Lists[c].data(), h0Lists[c].size());
        }
        Bytes h2List;
        for (uint64_t s = 0; s < 8; ++s) {
            // A subgroup holding no cluster at all gets a zero H2, not the hash of eight zero H1s.
            if (group * 64 + s * 8 >= clusters) {
                h2List.resize(h2List.size() + 20);
                continue;
            }
            Bytes list;
            for (uint64_t c = 0; c < 8; ++c)
                list.insert(list.end(), h1[s * 8 + c].begin(), h1[s * 8 + c].end());
            const Bytes h2 = Sha1(list.data(), list.size());
            h2List.insert(h2List.end(), h2.begin(), h2.end());
        }
        for (uint64_t c = 0; c < 64 && group * 64 + c < clusters; ++c) {
            const uint64_t index = group * 64 + c;
            const uint64_t at = data + index * kCluster;
            SCOPED_TRACE("cluster " + std::to_string(index));
            // The payload starts 0x400 into the cluster, after the hash block.
            EXPECT_EQ(Slice(disc, at + 0x400, kPayload), Slice(payload, index * kPayload, kPayload));
            EXPECT_EQ(Slice(disc, at, 31 * 20), h0Lists[c]);
            Bytes h1List;
            for (uint64_t j = 0; j < 8; ++j)
                h1List.insert(h1List.end(), h1[c / 8 * 8 + j].begin(), h1[c / 8 * 8 + j].end());
            EXPECT_EQ(Slice(disc, at + 0x280, 160), h1List);
            // The H2 list at 0x340 is the same in every cluster of a group.
            EXPECT_EQ(Slice(disc, at + 0x340, 160), h2List);
            // Padding after each list: H0 ends at 31 × 20 = 0x26C, H1 at 0x280 + 160 = 0x320, H2
            // at 0x340 + 160 = 0x3E0.
            for (const auto& [from, to] : {std::pair{0x26Cu, 0x280u}, {0x320u, 0x340u}, {0x3E0u, 0x400u}}) {
                const Bytes pad = Slice(disc, at + from, to - from);
                EXPECT_TRUE(std::all_of(pad.begin(), pad.end(), [](uint8_t b) { return b == 0; }));
            }
        }
        // A group's H3 is the SHA-1 of its 8 H2s, one 20-byte entry per group.
        const Bytes h3 = Sha1(h2List.data(), h2List.size());
        h3Table.insert(h3Table.end(), h3.begin(), h3.end());
    }
    // The table is zero-filled to its full 0x18000 bytes, and the content hash below covers all of
    // it, not just the used entries.
    h3Table.resize(0x18000);
    const uint64_t header = kHashedAt;
    EXPECT_EQ(Slice(disc, header + kH3, 0x18000), h3Table);
    EXPECT_EQ(Slice(disc, header + kContent + 0x10, 20), Sha1(h3Table.data(), h3Table.size()));
    // The content's size: an upper word of zero and a lower word of the stored bytes, clusters ×
    // kCluster.
    EXPECT_EQ(GetBE32(&disc[header + kContent + 8]), 0u);
    EXPECT_EQ(GetBE32(&disc[header + kContent + 12]), clusters * kCluster);
    // Nothing else of the header changes.
    Bytes rest = Slice(disc, header, kHeader), original = Slice(image, 0, kHeader);
    // The H3 table and the content size and hash (kContent + 8 to + 0x24, 8 + 20 bytes) are
    // blanked in both copies; every other header byte must match the partition image.
    for (Bytes* h : {&rest, &original}) {
        std::fill(h->begin() + kH3, h->begin() + kH3 + 0x18000, 0);
        std::fill(h->begin() + kContent + 8, h->begin() + kContent + 0x24, 0);
    }
    EXPECT_EQ(rest, original);
}

// What the writer refuses, before anything is written.
struct Refusal {
    // `what` names the case; `offset` and `value` are the one header word overwritten; `says` must
    // appear in the failure text.
    const char* what;
    DiscKind kind;
    uint64_t offset;
    uint32_t value;
    const char* says;
};

class DiscRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(DiscRefusals, SayWhy)
{
    const Refusal& r = GetParam();
    Bytes image = SmallImage();
    Put32(image, r.offset, r.value);
    // MakeDisc must fail without producing any bytes.
    Result<Bytes> disc = MakeDisc(image, r.kind);
    ASSERT_FALSE(disc);
    EXPECT_NE(disc.failure().text.find(r.says), std::string::npos) << disc.failure().text;
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscRefusals,
    ::testing::Values(Refusal{"data offset", DiscKind::Plain, 0x2B8, 0x10000 >> 2, "data offset (0x2B8)"},
                      Refusal{"data size", DiscKind::Plain, 0x2BC, 0x8000 >> 2, "data-size field (0x2BC)"},
                      Refusal{"H3 offset past the header", DiscKind::Hashed, 0x2B4, 0x10000 >> 2, "H3 offset"},
                      Refusal{"H3 table over the TMD", DiscKind::Hashed, 0x2B4, 0x400 >> 2, "overlaps the H3 table"},
                      Refusal{"TMD without content", DiscKind::Hashed, kTmd + 0x1DC, 0, "no content"},
                      Refusal{"TMD too short", DiscKind::Hashed, 0x2A4, 0x100, "TMD"}),
    NameFromWhat{});

TEST(DiscRefusals, AnImageCutShort)
{
    Bytes image = SmallImage();
    // Two bytes short of its stated size, the image is reported as Corrupt rather than failing
    // some other way.
    image.resize(image.size() - 2);
    const Result<Bytes> disc = MakeDisc(image, DiscKind::Plain);
    ASSERT_FALSE(disc);
    EXPECT_EQ(disc.failure().kind, FailureKind::Corrupt);
}

// A build cancelled after some of its files keeps a disc that ends where its
// data ends: no reader takes the missing files for zeros, and the disc's
// checks do not pass.
TEST(DiscWriter, ADiscCutShortEndsWhereItsDataEnds)
{
    const Bytes& image = BigImage();
    for (const DiscKind kind : {DiscKind::Plain, DiscKind::Hashed}) {
        SCOPED_TRACE(disc::KindName(kind));
        MemoryImageSource source(image.data(), image.size());
        std::unique_ptr<ImageReader> reader = Open(source);
        Result<std::unique_ptr<disc::PlannedDisc>> planned = disc::PlanDiscAround(*reader, kind, true);
        ASSERT_TRUE(planned);
        // The cut leaves 0x100005 bytes of partition data after the header: 1 MiB and 5 bytes.
        const uint64_t cut = kHeader + 0x100000 + 5;
        MemoryOutput out;
        // WriteWhole stops after `cut` bytes of the image, standing in for a build that ends
        // early.
        ASSERT_TRUE(WriteWhole(*reader, *(*planned)->Wrap(out), cut));
        const uint64_t at = kind == DiscKind::Plain ? kPlainAt : kHashedAt;
        const uint64_t data = cut - kHeader;
        // A plain disc ends exactly at the last byte written. A hashed one completes the cluster
        // it was in, hence one more cluster than whole kPayloads written; both are shorter than
        // the planned disc.
        EXPECT_EQ(out.bytes.size(), at + kHeader + (kind == DiscKind::Plain ? data : (data / kPayload + 1) * kCluster))
            << "neither the planned length nor the padding";
        MemoryImageSource file(out.bytes.data(), out.bytes.size());
        auto view = disc::OpenDiscPartition(file);
        ASSERT_TRUE(view) << view.failure().text;
        Result<std::unique_ptr<ImageReader>> back = ImageReader::Open(*view->view);
        ASSERT_TRUE(back) << back.failure().text;
        // The disc itself still opens; only the file check must fail, since files past its end are
        // not there.
        EXPECT_FALSE((*back)->CheckFiles()) << "a file past the disc's end is not read as zeros";
    }
}

// The build hands the image to the disc in writes of any size; the disc
// does not depend on them.
TEST(DiscStreamWriter, TheDiscDoesNotDependOnHowTheImageIsCut)
{
    const Bytes& image = BigImage();
    for (const DiscKind kind : {DiscKind::Plain, DiscKind::Hashed}) {
        const Bytes whole = Disc(image, kind);
        MemoryImageSource source(image.data(), image.size());
        std::unique_ptr<ImageReader> reader = Open(source);
        Result<std::unique_ptr<disc::PlannedDisc>> planned = disc::PlanDiscAround(*reader, kind, false);
        ASSERT_TRUE(planned);
        const disc::DiscPlan* plan = &(*planned)->Plan();
        // Writes of these sizes in turn: small ones gathered, large ones
        // (from 256 KiB) written as they come on a plain disc.
        const std::vector<std::vector<size_t>> cuts{{7}, {0x7C00}, {0x40001}, {100, 0x50000, 3}};
        for (const std::vector<size_t>& sizes : cuts) {
            SCOPED_TRACE(std::string(disc::KindName(kind)) + " in writes of " + std::to_string(sizes[0]) + "...");
            MemoryOutput out;
            disc::DiscStreamWriter writer(
                out, *plan,
                disc::SystemArea(disc::PiecesFromPartition(reader->Boot().data(), reader->Bi2().data()), *plan));
            // Each write takes `sizes[i]` before `i` advances, and std::min clips the final write
            // to what is left of the image.
            for (size_t at = 0, i = 0; at < image.size(); at += sizes[i++ % sizes.size()])
                ASSERT_TRUE(writer.Write(image.data() + at, std::min(sizes[i % sizes.size()], image.size() - at)));
            ASSERT_TRUE(writer.Close());
            // EXPECT_TRUE on `==` reports a mismatch without printing both discs.
            EXPECT_TRUE(out.bytes == whole);
        }
    }
}

// The largest disc is a dual-layer disc; the plan names the disc a size
// needs, and pads to it when asked.
struct Capacity {
    const char* what;
    DiscKind kind;
    // `pad` asks the plan to pad to the disc; `fits` says whether planning succeeds; `fileSize` is
    // the expected output length; `needs` is DiscNeeded's text.
    uint64_t discSize; // the disc the image would make
    bool pad;
    bool fits;
    uint64_t fileSize;
    const char* needs;
};

class DiscCapacity : public ::testing::TestWithParam<Capacity> {};

// Byte sizes of a single-layer and a dual-layer disc.
constexpr uint64_t kSingle = 4'699'979'776, kDual = 8'511'160'320;

TEST_P(DiscCapacity, RefusedOrPlannedForTheDiscItNeeds)
{
    const Capacity& c = GetParam();
    // An image whose stored data ends the disc at c.discSize.
    const uint64_t dataAt = (c.kind == DiscKind::Plain ? kPlainAt : kHashedAt) + kHeader;
    uint64_t dataBytes = c.discSize - dataAt;
    if (c.kind == DiscKind::Hashed)
        dataBytes = dataBytes / kCluster * kPayload;
    const uint64_t clusters = (dataBytes + kPayload - 1) / kPayload;
    Bytes header = Slice(SmallImage(), 0, kHeader);
    // The data-size field at 0x2BC is written as clusters × kCluster shifted right by 2, matching
    // the image size passed below.
    Put32(header, 0x2BC, static_cast<uint32_t>(clusters * kCluster >> 2));
    Result<disc::DiscPlan> plan = disc::PlanDiscFor(c.kind, header.data(), kHeader + dataBytes, c.pad);
    if (!c.fits) {
        ASSERT_FALSE(plan);
        const std::string& text = plan.failure().text;
        // The refusal names both the disc size the image would need and the largest disc, kDual.
        EXPECT_NE(text.find(std::to_string(c.discSize)), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(kDual)), std::string::npos) << text;
        return;
    }
    ASSERT_TRUE(plan) << plan.failure().text;
    EXPECT_EQ(plan->discSize, c.discSize);
    EXPECT_EQ(plan->fileSize, c.fileSize);
    EXPECT_STREQ(disc::DiscNeeded(plan->discSize), c.needs);
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscCapacity,
    ::testing::Values(
        Capacity{"plain filling a single layer", DiscKind::Plain, kSingle, false, true, kSingle, "a single-layer disc"},
        Capacity{"plain a byte past a single layer", DiscKind::Plain, kSingle + 1, true, true, kDual,
                 "a dual-layer disc"},
        Capacity{"plain padded", DiscKind::Plain, kPlainAt + kHeader + 5, true, true, kSingle, "a single-layer disc"},
        Capacity{"plain filling a dual layer", DiscKind::Plain, kDual, false, true, kDual, "a dual-layer disc"},
        Capacity{"plain a byte too large", DiscKind::Plain, kDual + 1, false, false, 0, ""},
        Capacity{"hashed filling a dual layer", DiscKind::Hashed, kDual, true, true, kDual, "a dual-layer disc"},
        Capacity{"hashed a cluster too large", DiscKind::Hashed, kDual + kCluster, false, false, 0, ""}),
    NameFromWhat{});

// The disc's own pieces from files: an extracted header.bin and region.bin,
// else boot.bin and bi2.bin.
struct PieceFiles {
    const char* what;
    uint64_t bootMagicAt; // where boot.bin gets the Wii magic
    size_t headerSize;    // 0: no header.bin
    size_t regionSize;    // 0: no region.bin
    const char* refusal;  // empty when read
};

class DiscPieceFiles : public ::testing::TestWithParam<PieceFiles> {};

TEST_P(DiscPieceFiles, ReadOrRefusedByName)
{
    const PieceFiles& p = GetParam();
    TempDir dir;
    // Each piece is filled with its own byte value (0x11, 0x22, 0x33), so the expected bytes show
    // which file they came from.
    Bytes boot(0x440, 0x11), bi2(0x2000, 0), header(p.headerSize, 0x22), region(p.regionSize, 0x33);
    // The case that puts the magic at 0x1C leaves 0x18 without it.
    PutBE32(boot.data() + p.bootMagicAt, 0x5D1C9EA3);
    // This bi2.bin word at 0x18 becomes the first word of the region when no region.bin is given.
    PutBE32(bi2.data() + 0x18, 2);
    // bi2.bin is always written; header and region paths stay empty unless their file is written
    // below.
    disc::DiscPiecePaths paths{dir / "bi2.bin", "", ""};
    WriteFile(paths.bi2, bi2);
    if (p.headerSize != 0)
        WriteFile(paths.header = dir / "header.bin", header);
    if (p.regionSize != 0)
        WriteFile(paths.region = dir / "region.bin", region);
    PosixFileSystem files;
    const disc::DiscPieceFiles pieceFiles(files, paths);
    const disc::DiscForm form(DiscKind::Plain, false, "boot.bin", pieceFiles);
    const Bytes partitionHeader = Slice(SmallImage(), 0, kHeader);
    Result<std::unique_ptr<disc::PlannedDisc>> planned =
        form.PlanFor(partitionHeader.data(), boot.data(), SmallImage().size());
    // Pieces are read only when planning succeeds; otherwise planning's failure is carried on, so
    // a refusal from either step is checked the same way.
    Result<disc::DiscPieces> pieces =
        planned ? disc::ReadDiscPieces(files, paths, boot.data()) : Result<disc::DiscPieces>(planned.failure());
    // A non-empty `refusal` marks a case that must fail.
    if (*p.refusal != 0) {
        ASSERT_FALSE(pieces);
        EXPECT_NE(pieces.failure().text.find(p.refusal), std::string::npos) << pieces.failure().text;
        return;
    }
    ASSERT_TRUE(pieces) << pieces.failure().text;
    // header.bin supplies at most 0x400 bytes, zero-padded to 0x400: a 0x100-byte file gives 0x100
    // bytes of 0x22 and then zeros, and a 0x440-byte file is cut to 0x400. Without header.bin, the
    // header is boot.bin's first 0x400 bytes.
    Bytes expectedHeader =
        p.headerSize != 0 ? Bytes(std::min<size_t>(p.headerSize, 0x400), 0x22) : Slice(boot, 0, 0x400);
    expectedHeader.resize(0x400);
    EXPECT_EQ(pieces->header, expectedHeader);
    // Without region.bin, the region is bi2's word 2, zeros to 0x10, then 0x80 to 0x20, the same
    // pattern as the first test's system area.
    Bytes expectedRegion = p.regionSize != 0 ? region : Bytes{0, 0, 0, 2};
    if (p.regionSize == 0) {
        expectedRegion.resize(0x10);
        expectedRegion.resize(0x20, 0x80);
    }
    expectedRegion.resize(0x20);
    EXPECT_EQ(pieces->region, expectedRegion);
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscPieceFiles,
    ::testing::Values(PieceFiles{"from boot.bin and bi2.bin", 0x18, 0, 0, ""},
                      PieceFiles{"boot.bin without the magic", 0x1C, 0, 0, "boot.bin lacks the Wii magic"},
                      PieceFiles{"header.bin as wit writes it", 0x18, 0x100, 0x20, ""},
                      PieceFiles{"header.bin with the partition's fields", 0x18, 0x440, 0, ""},
                      PieceFiles{"header.bin too short", 0x18, 0xFF, 0, "header.bin holds 0xff bytes"},
                      PieceFiles{"header.bin too long", 0x18, 0x441, 0, "header.bin holds 0x441 bytes"},
                      PieceFiles{"region.bin too short", 0x18, 0, 0x1F, "region.bin holds 0x1f bytes"}),
    NameFromWhat{});

} // namespace
} // namespace vantrel::testing
