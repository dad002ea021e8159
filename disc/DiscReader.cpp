/*
 * Opens a disc image as a partition image, and checks a disc against the layout a build would give
 * it. OpenDiscPartition reads the flags, finds the data partition and builds a
 * DiscPartitionSource. That view maps image offsets to disc offsets, skipping each cluster's hash
 * area on a hashed disc, and is trimmed to the image's layout. CheckDisc runs a DiscChecker that
 * appends ImageCheck results, such as the system area against SystemArea's rebuild, zeros in gaps
 * and padding, and for a hashed disc the header's H3 table, content record and every cluster's
 * hashes. A read error stops the run, while a failed check is only recorded. AsBuilt wraps the
 * view with a header whose filled-in fields are restored.
 */
#include "DiscReader.h"

#include <algorithm>
#include <cstring>

#include "ClusterHashes.h"
#include "GroupHasher.h"
#include "core/ByteOrder.h"
#include "core/HexText.h"
#include "core/ImageReader.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"
#include "core/format/PartitionHeader.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;

namespace {

bool Read32(ImageSource& file, uint64_t offset, uint32_t& value)
{
    uint8_t bytes[4];
    if (!file.ReadAt(offset, bytes, sizeof bytes))
        return false;
    // On a failed read, `value` is left as it was and false is returned.
    value = GetBE32(bytes);
    return true;
}

// The offset of the first data partition in the partition table, or 0.
uint64_t FindDataPartition(ImageSource& file)
{
    for (size_t group = 0; group < kPartitionGroups; ++group) {
        uint32_t count = 0, table = 0;
        // A failed read of a group's count or table offset ends the search with 0, the same as
        // finding nothing.
        if (!Read32(file, kPartitionInfo + group * 8, count) || !Read32(file, kPartitionInfo + group * 8 + 4, table))
            return 0;
        for (uint32_t i = 0; i < std::min(count, kMaxPartitionsRead); ++i) {
            const uint64_t entry = UnpackOffset(table) + i * kPartitionEntrySize;
            uint32_t offset = 0, type = 1;
            // An unreadable entry ends this group only; the next group is still searched.
            if (!Read32(file, entry, offset) || !Read32(file, entry + 4, type))
                break;
            if (type == kDataPartitionType && offset != 0)
                return UnpackOffset(offset);
        }
    }
    return 0;
}

} // namespace

bool LooksLikeDisc(ImageSource& file)
{
    uint32_t magic = 0;
    // A disc must hold at least the whole system area. A short file or a failed read both give
    // false.
    return file.Size() >= kSystemAreaSize && Read32(file, boot::kWiiMagic.offset, magic) &&
           magic == boot::kWiiMagicValue;
}

DiscPartitionSource::DiscPartitionSource(ImageSource& file, const DiscInfo& info) : file_(file), info_(info)
{
    const uint64_t dataAt = info.partitionOffset + info.dataOffset;
    const uint64_t stored = file.Size() > dataAt ? file.Size() - dataAt : 0;
    // Same sizing as a plain or hashed disc needs: the whole file tail for plain, only whole
    // clusters' payload for hashed.
    size_ = header::kSize + (info.kind == DiscKind::Hashed ? info.clusters * kClusterPayload : stored);
}

uint64_t DiscPartitionSource::FileOffset(uint64_t offset) const
{
    if (offset < header::kSize)
        return info_.partitionOffset + offset;
    const uint64_t x = offset - header::kSize;
    const uint64_t data = info_.partitionOffset + info_.dataOffset;
    if (info_.kind == DiscKind::Plain)
        return data + x;
    // Each cluster holds kClusterPayload image bytes after its hash area. So x = kClusterPayload +
    // 5 maps to data + kClusterSize + kClusterHashSize + 5: five bytes into the second cluster's
    // payload.
    return data + x / kClusterPayload * kClusterSize + kClusterHashSize + x % kClusterPayload;
}

bool DiscPartitionSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    // The range test is written so that offset + size cannot overflow.
    if (offset > size_ || size > size_ - offset)
        return false;
    while (size > 0) {
        // The stretch up to the end of the header or of the cluster.
        uint64_t run = size;
        if (offset < header::kSize)
            run = std::min<uint64_t>(run, header::kSize - offset);
        else if (info_.kind == DiscKind::Hashed)
            run = std::min<uint64_t>(run, kClusterPayload - (offset - header::kSize) % kClusterPayload);
        if (!file_.ReadAt(FileOffset(offset), buffer, static_cast<size_t>(run)))
            return false;
        offset += run;
        buffer += run;
        size -= static_cast<size_t>(run);
    }
    return true;
}

Result<std::unique_ptr<DiscPartitionSource>> OpenDiscPartition(ImageSource& file)
{
    // The byte at kNoHashesFlag and the one after it are read together. The second is refused when
    // zero, as the message says.
    uint8_t flags[2];
    if (!file.ReadAt(kNoHashesFlag, flags, sizeof flags))
        return Fail(FailureKind::Corrupt, "the disc image is too short for its header");
    if (flags[1] == 0)
        return Fail(FailureKind::Refused, "the disc's partitions are encrypted (the byte at 0x61 is 0); "
                                          "only unencrypted discs can be read");
    DiscInfo info;
    info.kind = flags[0] == 0 ? DiscKind::Hashed : DiscKind::Plain;
    info.partitionOffset = FindDataPartition(file);
    // 0 stands both for no data partition and for an unreadable table.
    if (info.partitionOffset == 0)
        return Fail(FailureKind::Corrupt, "the disc's partition table (0x40000) lists no data partition");
    if (info.partitionOffset % kPartitionAlign != 0 || info.partitionOffset < kSystemAreaSize)
        return Fail(FailureKind::Corrupt, "the disc's partition table places the data partition at " +
                                              Hex(info.partitionOffset) + ", not on a " + Hex(kPartitionAlign) +
                                              " boundary after the system area");
    // The header up to the end of its fields (0x2A4-0x2BC).
    uint8_t at[header::kDataSize.offset + 4];
    // Only the fields are read, but the whole header must fit in the file.
    if (!file.ReadAt(info.partitionOffset, at, sizeof at) || file.Size() - info.partitionOffset < header::kSize)
        return Fail(FailureKind::Corrupt, "the disc image ends before the header of its data partition at " +
                                              Hex(info.partitionOffset));
    info.dataOffset = header::kDataOffset.GetBytes(at);
    if (info.dataOffset < header::kSize)
        return Fail(FailureKind::Corrupt, "the partition header's data offset (0x2B8) gives " + Hex(info.dataOffset) +
                                              ", inside the 0x20000-byte header");
    if (info.kind == DiscKind::Hashed) {
        info.fieldClusters = header::kDataSize.GetBytes(at) / kClusterSize;
        const uint64_t dataAt = info.partitionOffset + info.dataOffset;
        const uint64_t inFile = file.Size() > dataAt ? (file.Size() - dataAt) / kClusterSize : 0;
        info.clusters = std::min(info.fieldClusters, inFile);
    }
    auto view = std::make_unique<DiscPartitionSource>(file, info);
    // The partition image ends where its layout ends: inside the last
    // cluster, or before the padding of a disc padded to its size.
    const bool padded = file.Size() == kSingleLayerCapacity || file.Size() == kDualLayerCapacity;
    if (info.kind == DiscKind::Hashed || padded) {
        if (Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*view))
            view->Trim(header::kSize + LayoutOfImage(**reader).totalSize);
    }
    return view;
}

namespace {

// Runs each check once over one disc. h3_ starts as a copy of the header's H3 table, and each
// entry is zeroed once its group is compared, so anything left over means entries past the last
// group.
class DiscChecker {
public:
    DiscChecker(ImageSource& file, DiscPartitionSource& view, ImageReader& partition,
                std::vector<ImageCheck>& checks)
        : file_(file), view_(view), partition_(partition), checks_(checks), info_(view.Info())
    {
    }

    bool Run(std::string& error);

private:
    void Check(const char* name, bool passed, std::string detail = "")
    {
        // The detail is kept only for a failed check.
        checks_.push_back({name, passed, passed ? "" : std::move(detail)});
    }
    bool Read(uint64_t offset, uint8_t* buffer, size_t size, std::string& error)
    {
        if (file_.ReadAt(offset, buffer, size))
            return true;
        // The error names the range that could not be read, and the caller stops the run.
        error = CannotRead(offset, size);
        return false;
    }
    static std::string CannotRead(uint64_t offset, uint64_t size)
    {
        return "cannot read " + Hex(size) + " bytes at " + Hex(offset) + " of the disc image";
    }
    bool CheckZero(const char* name, uint64_t from, uint64_t to, std::string& error);
    bool CheckSystemArea(std::string& error);
    bool CheckClusters(std::string& error);
    void CheckHeader();

    ImageSource& file_;
    DiscPartitionSource& view_;
    ImageReader& partition_;
    std::vector<ImageCheck>& checks_;
    const DiscInfo& info_;
    std::vector<uint8_t> h3_ = std::vector<uint8_t>(header::kH3Size);
};

// Names the part of the system area an offset lies in, for mismatch messages. The Wii magic is
// tested first, and the two flag bytes are kept out of the general header.
const char* SystemAreaPart(uint64_t offset)
{
    if (boot::kWiiMagic.Holds(offset))
        return "the Wii magic";
    if (offset < kDiscHeaderSize && offset != kNoHashesFlag && offset != kNoEncryptionFlag)
        return "the disc header";
    if (offset == kNoHashesFlag || offset == kNoEncryptionFlag)
        return "the disc header's hash and encryption flags";
    if (offset >= kPartitionInfo && offset < kPartitionTable + kPartitionEntrySize)
        return "the partition table";
    if (kRegion.Holds(offset))
        return "the region setting (bi2.bin's region)";
    if (kMagic.Holds(offset))
        return "the disc magic";
    return "bytes that should be zero";
}

bool DiscChecker::CheckZero(const char* name, uint64_t from, uint64_t to, std::string& error)
{
    // Reads go in 256 KiB chunks (1 << 18), compared against a static zero block of the same size.
    std::vector<uint8_t> chunk(1 << 18);
    static const std::vector<uint8_t> zeros(chunk.size());
    // A hole of the file is zeros, unread.
    for (uint64_t at = std::min(file_.NextData(from), to); at < to; at = std::min(file_.NextData(at), to)) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - at));
        if (!Read(at, chunk.data(), size, error))
            return false;
        // An all-zero chunk takes the fast path.
        if (std::memcmp(chunk.data(), zeros.data(), size) == 0) {
            at += size;
            continue;
        }
        const auto hit = std::find_if(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size),
                                      [](uint8_t b) { return b != 0; });
        if (hit != chunk.begin() + static_cast<std::ptrdiff_t>(size)) {
            // The first nonzero byte is reported by its disc offset. A failed check still returns
            // true, so the run goes on.
            Check(name, false, "byte at " + Hex(at + static_cast<uint64_t>(hit - chunk.begin())) + " is not zero");
            return true;
        }
        at += size;
    }
    Check(name, true);
    return true;
}

bool DiscChecker::CheckSystemArea(std::string& error)
{
    DiscPlan plan;
    // Only the kind and partition offset are set; the other plan fields stay zero.
    plan.kind = info_.kind;
    plan.partitionOffset = info_.partitionOffset;
    std::vector<uint8_t> area(kSystemAreaSize);
    if (!Read(0, area.data(), area.size(), error))
        return false;
    // The disc's own header and region data may come from an extracted
    // disc/header.bin and disc/region.bin; the game ID is the partition's.
    DiscPieces pieces;
    // The expected area is built from the disc's own header and region bytes, so the comparison
    // judges the remaining bytes that the check's name lists.
    std::copy(area.begin(), area.begin() + kDiscHeaderSize, pieces.header.begin());
    std::copy(area.begin() + kRegionData, area.begin() + kRegionData + kRegionDataSize, pieces.region.begin());
    const std::vector<uint8_t> expected = SystemArea(pieces, plan);
    const std::vector<uint8_t>& boot = partition_.Boot();
    // The game ID is boot.bin's first kGameIdSize bytes and must open the disc header too.
    const bool sameGame = std::equal(boot.begin(), boot.begin() + boot::kGameIdSize, area.begin());
    Check("the disc header's game ID is the partition's", sameGame,
          "the disc header says \"" + std::string(area.begin(), area.begin() + boot::kGameIdSize) + "\"");
    // Only the first differing byte is reported, with the part of the area it falls in.
    const auto diff = std::mismatch(area.begin(), area.end(), expected.begin());
    const char* name = "disc header flags, partition table, magic words and the zeros between them";
    if (diff.first == area.end()) {
        Check(name, true);
    } else {
        const uint64_t at = static_cast<uint64_t>(diff.first - area.begin());
        Check(name, false, "byte at " + Hex(at) + " (" + SystemAreaPart(at) + ") holds " + Hex(*diff.first) +
                               ", expected " + Hex(*diff.second));
    }
    const uint64_t partitionAt = info_.partitionOffset;
    if (partitionAt < kSystemAreaSize) {
        Check("the partition lies after the system area", false,
              "the partition table places it at " + Hex(partitionAt));
        return true;
    }
    // The gap from the end of the system area up to the partition must hold only zeros.
    return CheckZero("nothing lies between the system area and the partition", kSystemAreaSize, partitionAt, error);
}

bool DiscChecker::CheckClusters(std::string& error)
{
    const uint64_t dataAt = info_.partitionOffset + info_.dataOffset;
    std::string badArea, badH3;
    // Called from two threads at once; the failure is named once both stop.
    const auto read = [&](ClusterRun run, uint8_t* into) {
        // A run of clusters is read whole, hash areas included, from the data start.
        return file_.ReadAt(dataAt + run.first * kClusterSize, into, run.count * kClusterSize);
    };
    const auto check = [&](ClusterRun group, const uint8_t* stored, const GroupHashes& hashes) {
        const uint64_t first = group.first;
        const size_t clusters = group.count;
        // The cluster whose own data fails its H0 hashes first: a changed
        // byte also changes the H1 and H2 lists its neighbours repeat.
        for (const bool ownHashes : {true, false}) {
            for (size_t c = 0; c < clusters && badArea.empty(); ++c) {
                const uint64_t compared = ownHashes ? kH1At : kClusterHashSize;
                if (std::memcmp(stored + c * kClusterHashSize, hashes.Area(c), compared) != 0)
                    badArea = "cluster " + std::to_string(first + c) + " (at " +
                              Hex(dataAt + (first + c) * kClusterSize) + ") " +
                              (ownHashes ? "does not match the H0 hashes of its data"
                                         : "does not hold the H1 and H2 hashes of its group");
            }
        }
        // g is the group's index; the header's H3 entry for that group must match the hash
        // computed from its clusters.
        const uint64_t g = first / kClustersPerGroup;
        if (badH3.empty() && std::memcmp(h3_.data() + g * kDigestSize, hashes.h3.data(), kDigestSize) != 0)
            badH3 = "entry " + std::to_string(g) + " does not match its group of clusters";
        // The compared entry is zeroed. With 2 groups, entries 0 and 1 end as zeros, so a nonzero
        // byte in entry 2 means extra entries.
        std::fill(h3_.begin() + static_cast<std::ptrdiff_t>(g * kDigestSize),
                  h3_.begin() + static_cast<std::ptrdiff_t>((g + 1) * kDigestSize), 0);
    };
    if (const std::optional<ClusterRun> unread = HashGroupsAsRead(info_.clusters, read, check)) {
        // HashGroupsAsRead returns the run it could not read, and that run becomes the run's
        // error.
        error = CannotRead(dataAt + unread->first * kClusterSize, unread->count * kClusterSize);
        return false;
    }
    Check("every cluster's hash area holds the H0, H1 and H2 hashes of its data", badArea.empty(), badArea);
    if (badH3.empty() && std::any_of(h3_.begin(), h3_.end(), [](uint8_t b) { return b != 0; }))
        badH3 = "it holds more entries than the disc has groups of clusters";
    Check("the H3 table holds the hash of every group, then zeros", badH3.empty(), badH3);
    return true;
}

void DiscChecker::CheckHeader()
{
    // Must run before CheckClusters, which compares against h3_. If no patch is found, h3_ stays
    // zeros, and groups then fail their H3 comparison.
    const std::vector<uint8_t>& header = partition_.Header();
    Result<HeaderPatch> patch = FindHeaderPatch(header.data());
    if (!patch) {
        Check("the partition header holds an H3 table and a TMD content record", false, patch.failure().text);
        return;
    }
    std::copy(header.begin() + static_cast<std::ptrdiff_t>(patch->h3Offset),
              header.begin() + static_cast<std::ptrdiff_t>(patch->h3Offset + header::kH3Size), h3_.begin());
    DiscPlan plan;
    // The expected record takes the stored data size from the field's clusters times the full
    // cluster size.
    plan.storedDataBytes = info_.fieldClusters * kClusterSize;
    std::vector<uint8_t> expected = header;
    // PatchHeader rebuilds the record from h3_ and that size; only the record's bytes are
    // compared.
    PatchHeader(expected, *patch, h3_, plan);
    const uint64_t record = patch->contentOffset;
    Check("the TMD's first content gives the H3 table's SHA-1 and the stored data size",
          std::equal(header.begin() + static_cast<std::ptrdiff_t>(record),
                     header.begin() + static_cast<std::ptrdiff_t>(record + tmd::kContentRecordSize),
                     expected.begin() + static_cast<std::ptrdiff_t>(record)),
          "the content record at " + Hex(record) + " of the partition header does not");
}

bool DiscChecker::Run(std::string& error)
{
    if (!CheckSystemArea(error))
        return false;
    const uint64_t dataAt = info_.partitionOffset + info_.dataOffset;
    // For a plain disc the partition ends after the image's data; a hashed disc resets this below.
    uint64_t end = dataAt + (view_.Size() - header::kSize);
    if (info_.kind == DiscKind::Hashed) {
        CheckHeader();
        if (!CheckClusters(error))
            return false;
        Check("the disc holds every cluster the data-size field gives", info_.clusters == info_.fieldClusters,
              "it holds " + std::to_string(info_.clusters) + " of " + std::to_string(info_.fieldClusters));
        // The rest of the last cluster, after the partition image's end.
        const uint64_t payload = view_.Size() - header::kSize;
        // This runs only when the last counted cluster is partly used. With a payload of 2 *
        // kClusterPayload + 100, the kClusterPayload - 100 bytes after cluster 2's 100th payload
        // byte must be zero.
        if (payload % kClusterPayload != 0 && info_.clusters * kClusterPayload > payload) {
            const uint64_t from = view_.FileOffset(view_.Size() - 1) + 1;
            if (!CheckZero("the last cluster holds zeros after the partition data", from,
                           from + (kClusterPayload - payload % kClusterPayload), error))
                return false;
        }
        // On a hashed disc the partition ends after the last whole cluster the file holds.
        end = dataAt + info_.clusters * kClusterSize;
    }
    // A data offset past the header leaves a gap that must be zero. The gap is capped at the
    // file's size.
    if (info_.dataOffset > header::kSize &&
        !CheckZero("nothing lies between the partition header and its data", info_.partitionOffset + header::kSize,
                   std::min(dataAt, file_.Size()), error))
        return false;
    const uint64_t size = file_.Size();
    // A file of exactly a layer capacity may carry zero padding after the partition. Any other
    // file must end at the partition's end.
    if (size > end && (size == kSingleLayerCapacity || size == kDualLayerCapacity))
        return CheckZero("the disc is padded with zeros to the size of a disc", end, size, error);
    Check("the disc ends with its partition", size == end,
          "the disc image has " + Hex(size) + " bytes, the partition ends at " + Hex(end));
    return true;
}

// Shows the view with a replaced header: offsets inside header_ come from it, and all later ones
// from the view. Its size is the view's.
class AsBuiltSource : public ImageSource {
public:
    AsBuiltSource(DiscPartitionSource& view, std::vector<uint8_t> header) : view_(view), header_(std::move(header)) {}
    uint64_t Size() const override { return view_.Size(); }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (offset > Size() || size > Size() - offset)
            return false;
        if (offset < header_.size()) {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(size, header_.size() - offset));
            std::memcpy(buffer, header_.data() + offset, run);
            offset += run;
            buffer += run;
            size -= run;
        }
        // The part of a read past header_ is passed to the view at the same offset.
        return size == 0 || view_.ReadAt(offset, buffer, size);
    }

private:
    DiscPartitionSource& view_;
    std::vector<uint8_t> header_;
};

} // namespace

Status CheckDisc(ImageSource& file, DiscPartitionSource& view, ImageReader& partition,
                 std::vector<ImageCheck>& checks)
{
    std::string error;
    // Only a read error fails the call; failed checks are returned in `checks`.
    if (!DiscChecker(file, view, partition, checks).Run(error))
        return Fail(FailureKind::Unreadable, error);
    return {};
}

std::unique_ptr<ImageSource> AsBuilt(DiscPartitionSource& view, const std::vector<uint8_t>& original)
{
    std::vector<uint8_t> header(header::kSize);
    // A header that cannot be read gives null.
    if (!view.ReadAt(0, header.data(), header.size()))
        return nullptr;
    if (view.Info().kind == DiscKind::Hashed) {
        // When no patch is found, the header is kept as read from the disc.
        if (Result<HeaderPatch> patch = FindHeaderPatch(header.data())) {
            const auto restore = [&](uint64_t from, uint64_t length) {
                for (uint64_t i = from; i < from + length; ++i)
                    header[i] = i < original.size() ? original[i] : 0;
            };
            restore(patch->h3Offset, header::kH3Size);
            // Restores the content record's size field and the hash after it: 8 + kDigestSize
            // bytes from kContentSizeAt on.
            restore(patch->contentOffset + tmd::kContentSizeAt, 8 + kDigestSize);
        }
    }
    return std::make_unique<AsBuiltSource>(view, std::move(header));
}

} // namespace vantrel::disc
