// Disc images of real partition images: the writer's bytes against the
// format, recomputed here independently; the reader's view of the partition;
// the checks of a disc and what each one catches; and what is refused.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <openssl/sha.h>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderFixture.h"
#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "disc/DiscChecks.h"
#include "disc/DiscForm.h"
#include "disc/DiscImage.h"
#include "disc/DiscPieceFiles.h"
#include "disc/DiscStreamWriter.h"
#include "disc/GroupReader.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

using disc::DiscKind;

constexpr uint64_t kPlainAt = 0x838000;
constexpr uint64_t kHashedAt = 0xF800000;
constexpr uint64_t kHeader = 0x20000;
constexpr uint64_t kCluster = 0x8000;
constexpr uint64_t kPayload = 0x7C00;
// Where the sample header places the TMD and the H3 table.
constexpr uint64_t kTmd = 0x2C0;
constexpr uint64_t kH3 = 0x8000;
constexpr uint64_t kContent = kTmd + 0x1E4;

// A disc image held in memory.
class MemoryOutput : public OutputFile {
public:
    Status Write(const uint8_t*, size_t) override { return Fail(FailureKind::Unwritable, "written at offsets only"); }
    Status Flush() override { return {}; }
    Status Close() override { return {}; }
    bool Positional() const override { return true; }
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
        if (bytes.size() < offset + size)
            bytes.resize(offset + size);
        std::memcpy(bytes.data() + offset, data, size);
        return {};
    }
    Status SetSize(uint64_t size) override
    {
        bytes.resize(size);
        return {};
    }
    Bytes bytes;
};

Bytes Sha1(const uint8_t* data, size_t size)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    ::SHA1(data, size, digest.data());
    return digest;
}

Bytes Slice(const Bytes& bytes, uint64_t at, uint64_t size)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

std::unique_ptr<ImageReader> Open(ImageSource& source)
{
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    EXPECT_TRUE(reader) << reader.failure().text;
    return reader ? std::move(*reader) : nullptr;
}

// Hands the first `length` bytes of the image to `writer` and closes it.
Status WriteWhole(ImageReader& reader, OutputFile& writer, uint64_t length)
{
    const Status read = reader.ReadRange(
        {0, length}, [&](std::span<const uint8_t> chunk) { return writer.Write(chunk.data(), chunk.size()); });
    if (!read)
        return read;
    return writer.Close();
}

Result<Bytes> MakeDisc(const Bytes& image, DiscKind kind)
{
    MemoryImageSource source(image.data(), image.size());
    std::unique_ptr<ImageReader> reader = Open(source);
    Result<std::unique_ptr<disc::PlannedDisc>> planned = disc::PlanDiscAround(*reader, kind, false);
    if (!planned)
        return planned.TakeFailure();
    MemoryOutput out;
    const std::unique_ptr<OutputFile> writer = (*planned)->Wrap(out);
    Status written = WriteWhole(*reader, *writer, reader->ImageSize());
    if (!written)
        return written.TakeFailure();
    EXPECT_EQ(out.bytes.size(), (*planned)->Plan().discSize);
    return out.bytes;
}

Bytes Disc(const Bytes& image, DiscKind kind)
{
    Result<Bytes> disc = MakeDisc(image, kind);
    EXPECT_TRUE(disc) << disc.failure().text;
    return disc ? *disc : Bytes{};
}

// An image built from the given inputs with the sample's partition header,
// whose fields place the TMD, the H3 table and the data as a disc needs.
Bytes ImageOf(const Bytes& apploader, const Bytes& dol, const std::vector<std::string>& tree)
{
    TempDir dir;
    MakeInputs(dir / "in", apploader, dol, tree);
    WriteFile(dir / "in/partition.bin", ReadFile(VANTREL_SAMPLE "/partition.bin"));
    std::string messages;
    EXPECT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "p.img", messages)) << messages;
    return ReadFile(dir / "p.img");
}

// The base image's pieces and tree: its data (0x800C bytes) ends just inside
// a second cluster.
const Bytes& SmallImage()
{
    static const Bytes image = ImageOf(Apploader(0x30, 0), Dol(0x40), {"a.txt:5", "dir/b.bin:3", "z:0"});
    return image;
}

// An image whose data takes more than one group of 64 clusters: 2 groups.
const Bytes& BigImage()
{
    static const Bytes image = ImageOf(Apploader(0x30, 0x20), Dol(0x100), {"big.bin:2100000", "small.txt:7"});
    return image;
}

TEST(DiscWriter, SystemAreaNamesThePartitionAndRepeatsBootBin)
{
    const Bytes& image = SmallImage();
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
        EXPECT_EQ(GetBE32(&disc[0x40000]), 1u);
        EXPECT_EQ(GetBE32(&disc[0x40004]), 0x40020u >> 2);
        EXPECT_EQ(GetBE32(&disc[0x40020]), at >> 2);
        EXPECT_EQ(GetBE32(&disc[0x40024]), 0u);
        EXPECT_EQ(GetBE32(&disc[0x4E000]), GetBE32(&image[kHeader + 0x440 + 0x18]));
        EXPECT_EQ(Slice(disc, 0x4E004, 0xC), Bytes(0xC));
        EXPECT_EQ(Slice(disc, 0x4E010, 0x10), Bytes(0x10, 0x80)); // no age rating set
        EXPECT_EQ(GetBE32(&disc[0x4FFFC]), 0xC3F81A8Eu);
        const Bytes gap = Slice(disc, 0x50000, at - 0x50000);
        EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(DiscWriter, PlainDiscHoldsThePartitionImageByteForByte)
{
    const Bytes& image = SmallImage();
    const Bytes disc = Disc(image, DiscKind::Plain);
    ASSERT_EQ(disc.size(), kPlainAt + image.size());
    EXPECT_EQ(Slice(disc, kPlainAt, image.size()), image);
}

// Every hash of a hashed disc, recomputed from the partition image.
TEST(DiscWriter, HashedDiscStoresClustersWithTheirHashes)
{
    const Bytes& image = BigImage();
    const Bytes disc = Disc(image, DiscKind::Hashed);
    Bytes payload = Slice(image, kHeader, image.size() - kHeader);
    const uint64_t clusters = (payload.size() + kPayload - 1) / kPayload;
    ASSERT_GT(clusters, 64u);
    // The last group ends inside its first subgroup.
    ASSERT_GT(clusters % 64, 0u);
    ASSERT_LT(clusters % 64, 8u);
    ASSERT_EQ(disc.size(), kHashedAt + kHeader + clusters * kCluster);
    payload.resize(((clusters + 63) / 64) * 64 * kPayload); // whole groups, zeros after

    const uint64_t data = kHashedAt + kHeader;
    Bytes h3Table;
    for (uint64_t group = 0; group * 64 < clusters; ++group) {
        // The entries of clusters and subgroups past the end are zeros.
        Bytes h1[64], h0Lists[64];
        for (uint64_t c = 0; c < 64; ++c) {
            h1[c] = Bytes(20);
            if (group * 64 + c >= clusters)
                continue;
            for (uint64_t block = 0; block < 31; ++block) {
                const Bytes h0 = Sha1(&payload[(group * 64 + c) * kPayload + block * 0x400], 0x400);
                h0Lists[c].insert(h0Lists[c].end(), h0.begin(), h0.end());
            }
            h1[c] = Sha1(h0Lists[c].data(), h0Lists[c].size());
        }
        Bytes h2List;
        for (uint64_t s = 0; s < 8; ++s) {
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
            EXPECT_EQ(Slice(disc, at + 0x400, kPayload), Slice(payload, index * kPayload, kPayload));
            EXPECT_EQ(Slice(disc, at, 31 * 20), h0Lists[c]);
            Bytes h1List;
            for (uint64_t j = 0; j < 8; ++j)
                h1List.insert(h1List.end(), h1[c / 8 * 8 + j].begin(), h1[c / 8 * 8 + j].end());
            EXPECT_EQ(Slice(disc, at + 0x280, 160), h1List);
            EXPECT_EQ(Slice(disc, at + 0x340, 160), h2List);
            for (const auto& [from, to] : {std::pair{0x26Cu, 0x280u}, {0x320u, 0x340u}, {0x3E0u, 0x400u}}) {
                const Bytes pad = Slice(disc, at + from, to - from);
                EXPECT_TRUE(std::all_of(pad.begin(), pad.end(), [](uint8_t b) { return b == 0; }));
            }
        }
        const Bytes h3 = Sha1(h2List.data(), h2List.size());
        h3Table.insert(h3Table.end(), h3.begin(), h3.end());
    }
    h3Table.resize(0x18000);
    const uint64_t header = kHashedAt;
    EXPECT_EQ(Slice(disc, header + kH3, 0x18000), h3Table);
    EXPECT_EQ(Slice(disc, header + kContent + 0x10, 20), Sha1(h3Table.data(), h3Table.size()));
    EXPECT_EQ(GetBE32(&disc[header + kContent + 8]), 0u);
    EXPECT_EQ(GetBE32(&disc[header + kContent + 12]), clusters * kCluster);
    // Nothing else of the header changes.
    Bytes rest = Slice(disc, header, kHeader), original = Slice(image, 0, kHeader);
    for (Bytes* h : {&rest, &original}) {
        std::fill(h->begin() + kH3, h->begin() + kH3 + 0x18000, 0);
        std::fill(h->begin() + kContent + 8, h->begin() + kContent + 0x24, 0);
    }
    EXPECT_EQ(rest, original);
}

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

// What the writer refuses, before anything is written.
struct Refusal {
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
        const uint64_t cut = kHeader + 0x100000 + 5;
        MemoryOutput out;
        ASSERT_TRUE(WriteWhole(*reader, *(*planned)->Wrap(out), cut));
        const uint64_t at = kind == DiscKind::Plain ? kPlainAt : kHashedAt;
        const uint64_t data = cut - kHeader;
        EXPECT_EQ(out.bytes.size(), at + kHeader + (kind == DiscKind::Plain ? data : (data / kPayload + 1) * kCluster))
            << "neither the planned length nor the padding";
        MemoryImageSource file(out.bytes.data(), out.bytes.size());
        auto view = disc::OpenDiscPartition(file);
        ASSERT_TRUE(view) << view.failure().text;
        Result<std::unique_ptr<ImageReader>> back = ImageReader::Open(*view->view);
        ASSERT_TRUE(back) << back.failure().text;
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
            for (size_t at = 0, i = 0; at < image.size(); at += sizes[i++ % sizes.size()])
                ASSERT_TRUE(writer.Write(image.data() + at, std::min(sizes[i % sizes.size()], image.size() - at)));
            ASSERT_TRUE(writer.Close());
            EXPECT_TRUE(out.bytes == whole);
        }
    }
}

// The largest disc is a dual-layer disc; the plan names the disc a size
// needs, and pads to it when asked.
struct Capacity {
    const char* what;
    DiscKind kind;
    uint64_t discSize; // the disc the image would make
    bool pad;
    bool fits;
    uint64_t fileSize;
    const char* needs;
};

class DiscCapacity : public ::testing::TestWithParam<Capacity> {};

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
    Put32(header, 0x2BC, static_cast<uint32_t>(clusters * kCluster >> 2));
    Result<disc::DiscPlan> plan = disc::PlanDiscFor(c.kind, header.data(), kHeader + dataBytes, c.pad);
    if (!c.fits) {
        ASSERT_FALSE(plan);
        const std::string& text = plan.failure().text;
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
    Bytes boot(0x440, 0x11), bi2(0x2000, 0), header(p.headerSize, 0x22), region(p.regionSize, 0x33);
    PutBE32(boot.data() + p.bootMagicAt, 0x5D1C9EA3);
    PutBE32(bi2.data() + 0x18, 2);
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
    Result<disc::DiscPieces> pieces =
        planned ? disc::ReadDiscPieces(files, paths, boot.data()) : Result<disc::DiscPieces>(planned.failure());
    if (*p.refusal != 0) {
        ASSERT_FALSE(pieces);
        EXPECT_NE(pieces.failure().text.find(p.refusal), std::string::npos) << pieces.failure().text;
        return;
    }
    ASSERT_TRUE(pieces) << pieces.failure().text;
    Bytes expectedHeader =
        p.headerSize != 0 ? Bytes(std::min<size_t>(p.headerSize, 0x400), 0x22) : Slice(boot, 0, 0x400);
    expectedHeader.resize(0x400);
    EXPECT_EQ(pieces->header, expectedHeader);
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
