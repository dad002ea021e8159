#include "DiscChecks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "ClusterHashes.h"
#include "GroupReader.h"
#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"
#include "core/format/PartitionHeader.h"
#include "core/read/DataInUse.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;

namespace {

class DiscChecker {
public:
    // The clusters' data, as each is hashed, is shown to `padding`, if any.
    DiscChecker(ImageSource& file, DiscPartitionSource& view, ImageReader& partition,
                const std::optional<ExpectedDisc>& expected, ImageInspection& into, SlotPadding* padding = nullptr)
        : file_(file), view_(view), partition_(partition), expected_(expected), into_(into), info_(view.Info()),
          padding_(padding)
    {}

    // Every check: the system area's, then those of the partition's area.
    Status Run();
    // The system area: its header, partition table, magic words, the zeros
    // up to the partition.
    Status CheckSystemArea();
    // The partition's area: its header's record of the hashes, its clusters,
    // what lies between and after them.
    Status CheckPartitionArea();

private:
    // A rule of the format, which decides consistency.
    void Check(const char* name, bool passed, std::string detail = "")
    {
        into_.checks.push_back({name, passed, passed ? "" : std::move(detail)});
    }
    // A rule of the disc writer's own.
    void Placed(const char* name, bool passed, std::string detail = "")
    {
        into_.placement.push_back({name, passed, passed ? "" : std::move(detail)});
    }
    Status Read(uint64_t offset, uint8_t* buffer, size_t size)
    {
        return ReadDisc(file_, offset, buffer, size, "the disc");
    }
    // Whether the bytes from `from` to `to` are zero: the writer's placement.
    Status PlacedZero(const char* name, uint64_t from, uint64_t to);
    // Of every cluster the disc holds: whether it holds data in use.
    std::vector<bool> UsedClusters() const;
    Status CheckClusters();
    Status CheckHeader();

    ImageSource& file_;
    DiscPartitionSource& view_;
    ImageReader& partition_;
    const std::optional<ExpectedDisc>& expected_;
    ImageInspection& into_;
    const DiscInfo& info_;
    SlotPadding* const padding_;
    std::vector<uint8_t> h3_ = std::vector<uint8_t>(header::kH3Size);
};

const char* SystemAreaPart(uint64_t offset)
{
    if (boot::kWiiMagic.Holds(offset))
        return "the Wii magic";
    if (offset < kDiscHeaderSize && offset != kNoHashesFlag && offset != kNoEncryptionFlag)
        return "the disc header";
    if (offset == kNoHashesFlag || offset == kNoEncryptionFlag)
        return "the disc header's hash and encryption flags";
    if (InPartitionTable(offset))
        return "the partition table";
    if (offset >= kRegionData && offset < kRegionData + kRegionDataSize)
        return kRegion.Holds(offset) ? "the region setting" : "the age ratings of the region data";
    if (kMagic.Holds(offset))
        return "the disc magic";
    return "bytes that should be zero";
}

Status DiscChecker::PlacedZero(const char* name, uint64_t from, uint64_t to)
{
    std::vector<uint8_t> chunk(1 << 18);
    static const std::vector<uint8_t> zeros(chunk.size());
    // A hole of the file is zeros, unread.
    for (uint64_t at = std::min(file_.NextData(from), to); at < to; at = std::min(file_.NextData(at), to)) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - at));
        if (Status read = Read(at, chunk.data(), size); !read)
            return read;
        if (std::memcmp(chunk.data(), zeros.data(), size) != 0) {
            const auto hit = std::find_if(chunk.begin(), chunk.end(), [](uint8_t b) { return b != 0; });
            Placed(name, false, "byte at " + Hex(at + static_cast<uint64_t>(hit - chunk.begin())) + " is not zero");
            return {};
        }
        at += size;
    }
    Placed(name, true);
    return {};
}

Status DiscChecker::CheckSystemArea()
{
    std::vector<uint8_t> area(kSystemAreaSize);
    if (Status read = Read(0, area.data(), area.size()); !read)
        return read;
    DiscPlan plan;
    plan.kind = info_.kind;
    plan.partitionOffset = info_.partitionOffset;
    DiscPieces pieces;
    if (expected_) {
        plan.partitionOffset = expected_->partitionOffset;
        pieces = expected_->pieces;
    } else {
        // The disc's own header and region data may come from an extracted
        // disc/header.bin and disc/region.bin; the game ID is the partition's.
        std::copy(area.begin(), area.begin() + kDiscHeaderSize, pieces.header.begin());
        std::copy(area.begin() + kRegionData, area.begin() + kRegionData + kRegionDataSize, pieces.region.begin());
        // Neither the console nor the emulator's verifier refuses a disc
        // whose header names another game than its partition: a fact.
        const std::vector<uint8_t>& boot = partition_.Boot();
        const bool sameGame = std::equal(boot.begin(), boot.begin() + boot::kGameIdSize, area.begin());
        Placed("the disc header's game ID is the partition's", sameGame,
               "the disc header says \"" + std::string(area.begin(), area.begin() + boot::kGameIdSize) + "\"");
    }
    const uint32_t wiiMagic = boot::kWiiMagic.Get(area.data()), discMagic = kMagic.Get(area.data());
    Check("the Wii magic (0x18) and the disc magic (0x4fffc) are in place",
          wiiMagic == boot::kWiiMagicValue && discMagic == kMagicValue,
          "they hold " + Hex(wiiMagic) + " and " + Hex(discMagic) + ", not " + Hex(boot::kWiiMagicValue) + " and " +
              Hex(kMagicValue));
    const std::vector<uint8_t> expected = SystemArea(pieces, plan);
    const auto diff = std::mismatch(area.begin(), area.end(), expected.begin());
    const char* name = expected_ ? "the system area (disc header, partition table, region data) is what the disc "
                                   "writer makes of these inputs"
                                 : "disc header flags, partition table, magic words and the zeros between them";
    if (diff.first == area.end()) {
        Placed(name, true);
    } else {
        const uint64_t at = static_cast<uint64_t>(diff.first - area.begin());
        Placed(name, false,
               "byte at " + Hex(at) + " (" + SystemAreaPart(at) + ") holds " + Hex(*diff.first) + ", expected " +
                   Hex(*diff.second));
    }
    return PlacedZero("nothing lies between the system area and the partition", kSystemAreaSize, info_.partitionOffset);
}

std::vector<bool> DiscChecker::UsedClusters() const
{
    std::vector<bool> used(static_cast<size_t>(info_.clusters), false);
    for (const DataStretch& s : DataInUse(partition_)) {
        const uint64_t first = s.offset / kClusterPayload;
        const uint64_t end = std::min<uint64_t>((s.End() + kClusterPayload - 1) / kClusterPayload, used.size());
        for (uint64_t c = first; c < end; ++c)
            used[static_cast<size_t>(c)] = true;
    }
    return used;
}

Status DiscChecker::CheckClusters()
{
    const char* const chainName = "every cluster that holds data in use matches its hashes, H0 to H3";
    const char* const areasName = "every cluster's hash area holds the H0, H1 and H2 hashes of its data";
    const char* const h3Name = "the H3 table holds the hash of every group, then zeros";
    // A disc of more groups than the H3 table has entries cannot be sound:
    // said at once, without hashing gigabytes to no end.
    if (const uint64_t groups = (info_.clusters + kClustersPerGroup - 1) / kClustersPerGroup; groups > kMaxGroups) {
        const std::string why = "the disc holds " + std::to_string(info_.clusters) + " clusters in " +
                                std::to_string(groups) + " groups, more than the H3 table's " +
                                std::to_string(kMaxGroups) + " entries";
        Check(chainName, false, "not checked: " + why);
        Placed(areasName, false, "not checked: " + why);
        Placed(h3Name, false, why);
        return {};
    }
    const PartitionPlacement placement = info_.Placement();
    // Needed only to tell where a cluster that does not match lies.
    std::vector<bool> used;
    std::string badChain, badArea, badH3, firstUnused;
    uint64_t badUnused = 0;
    const auto read = [&](ClusterRun run, uint8_t* into) {
        return Read(placement.ClusterOffset(run.first), into, run.count * kClusterSize);
    };
    // Called from two threads at once, each for a sequence of its own.
    SlotPadding::Sequence sequences[2];
    const auto show = [&](uint64_t cluster, const uint8_t* bytes, size_t sequence) {
        padding_->See(sequences[sequence], header::kSize + cluster * kClusterPayload, bytes + kClusterHashSize,
                      kClusterPayload);
    };
    const auto check = [&](ClusterRun group, const uint8_t* stored, const GroupHashes& hashes) -> Status {
        const uint64_t first = group.first;
        const uint64_t g = first / kClustersPerGroup;
        const size_t clusters = group.count;
        const uint8_t* h3Entry = h3_.data() + g * kDigestSize;
        // A cluster whose hash area is the one its data gives, in a group
        // whose H3 entry is the one that gives, is sound at every level:
        // its chain is followed only otherwise.
        const bool h3Matches = std::memcmp(h3Entry, hashes.h3.data(), kDigestSize) == 0;
        bool areasMatch = true;
        for (size_t c = 0; c < clusters; ++c) {
            const bool areaMatches = std::memcmp(stored + c * kClusterHashSize, hashes.Area(c), kClusterHashSize) == 0;
            areasMatch = areasMatch && areaMatches;
            if (h3Matches && areaMatches)
                continue;
            const Result<const char*> fault = ClusterFault(stored + c * kClusterHashSize, c, hashes.Area(c), h3Entry);
            if (!fault)
                return fault.failure();
            if (!*fault)
                continue;
            const std::string where = "cluster " + std::to_string(first + c) + " (at " +
                                      Hex(placement.ClusterOffset(first + c)) + "): " + *fault;
            if (used.empty())
                used = UsedClusters();
            if (used[first + c]) {
                if (badChain.empty())
                    badChain = where;
            } else if (badUnused++ == 0) {
                firstUnused = where;
            }
        }
        // The cluster whose own data fails its H0 hashes first: a changed
        // byte also changes the H1 and H2 lists its neighbours repeat.
        for (const bool ownHashes : {true, false}) {
            for (size_t c = 0; c < clusters && badArea.empty() && !areasMatch; ++c) {
                const uint64_t compared = ownHashes ? kH1At : kClusterHashSize;
                if (std::memcmp(stored + c * kClusterHashSize, hashes.Area(c), compared) != 0)
                    badArea = "cluster " + std::to_string(first + c) + " (at " +
                              Hex(placement.ClusterOffset(first + c)) + ") " +
                              (ownHashes ? "does not match the H0 hashes of its data"
                                         : "does not hold the H1 and H2 hashes of its group");
            }
        }
        if (badH3.empty() && !h3Matches)
            badH3 = "entry " + std::to_string(g) + " does not match its group of clusters";
        std::fill(h3_.begin() + static_cast<std::ptrdiff_t>(g * kDigestSize),
                  h3_.begin() + static_cast<std::ptrdiff_t>((g + 1) * kDigestSize), 0);
        return {};
    };
    if (Status hashed = HashGroupsAsRead(info_.clusters, read, check, padding_ ? ShowCluster(show) : nullptr); !hashed)
        return hashed;
    Check(chainName, badChain.empty(), badChain);
    Placed(areasName, badArea.empty(), badArea);
    if (badH3.empty() && std::any_of(h3_.begin(), h3_.end(), [](uint8_t b) { return b != 0; }))
        badH3 = "it holds more entries than the disc has groups of clusters";
    Placed(h3Name, badH3.empty(), badH3);
    if (badUnused != 0)
        into_.notes.push_back(std::to_string(badUnused) + " cluster" + (badUnused == 1 ? "" : "s") + " that hold" +
                              (badUnused == 1 ? "s" : "") +
                              " no data in use do not match their hashes, as the emulator's verifier allows; "
                              "the first: " +
                              firstUnused);
    return {};
}

Status DiscChecker::CheckHeader()
{
    const std::vector<uint8_t>& header = partition_.Header();
    Result<HeaderPatch> patch = FindHeaderPatch(header.data());
    if (!patch) {
        Check("the partition header holds an H3 table and a TMD content record", false, patch.failure().text);
        return {};
    }
    std::copy(header.begin() + static_cast<std::ptrdiff_t>(patch->h3Offset),
              header.begin() + static_cast<std::ptrdiff_t>(patch->h3Offset + header::kH3Size), h3_.begin());
    DiscPlan plan;
    plan.storedDataBytes = info_.fieldClusters * kClusterSize;
    std::vector<uint8_t> expected = header;
    if (Status patched = PatchHeader(expected, *patch, h3_, plan); !patched)
        return patched;
    // The console checks the H3 table against the content's hash; the size
    // is the writer's: the field's tools give the clusters in use instead.
    const auto same = [&](uint64_t at, uint64_t size) {
        return std::equal(header.begin() + static_cast<std::ptrdiff_t>(at),
                          header.begin() + static_cast<std::ptrdiff_t>(at + size),
                          expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const uint64_t record = patch->contentOffset;
    Check("the TMD's first content gives the H3 table's SHA-1", same(record + tmd::kContentHashAt, kDigestSize),
          "the content record at " + Hex(record) + " of the partition header does not");
    const uint64_t size = GetBE64(header.data() + record + tmd::kContentSizeAt);
    Placed("the TMD's first content gives the stored data size", same(record + tmd::kContentSizeAt, 8),
           "it gives " + Hex(size) + ", the data-size field " + Hex(plan.storedDataBytes));
    return {};
}

Status DiscChecker::Run()
{
    if (Status checked = CheckSystemArea(); !checked)
        return checked;
    return CheckPartitionArea();
}

Status DiscChecker::CheckPartitionArea()
{
    const PartitionPlacement placement = info_.Placement();
    const uint64_t dataAt = placement.ClusterOffset(0);
    uint64_t end = dataAt + (view_.Size() - header::kSize);
    if (info_.kind == DiscKind::Hashed) {
        if (Status checked = CheckHeader(); !checked)
            return checked;
        if (Status checked = CheckClusters(); !checked)
            return checked;
        Check("the disc holds every cluster the data-size field gives", info_.clusters == info_.fieldClusters,
              "it holds " + std::to_string(info_.clusters) + " of " + std::to_string(info_.fieldClusters));
        // The rest of the last cluster, after the partition image's end.
        const uint64_t payload = view_.Size() - header::kSize;
        if (payload % kClusterPayload != 0 && info_.clusters * kClusterPayload > payload) {
            const uint64_t from = view_.FileOffset(view_.Size() - 1) + 1;
            if (Status checked = PlacedZero("the last cluster holds zeros after the partition data", from,
                                            from + (kClusterPayload - payload % kClusterPayload));
                !checked)
                return checked;
        }
        end = placement.ClusterOffset(info_.clusters);
    }
    if (info_.dataOffset > header::kSize) {
        if (Status checked = PlacedZero("nothing lies between the partition header and its data",
                                        info_.partitionOffset + header::kSize, std::min(dataAt, file_.Size()));
            !checked)
            return checked;
    }
    const uint64_t size = file_.Size();
    if (size > end && (size == kSingleLayerCapacity || size == kDualLayerCapacity))
        return PlacedZero("the disc is padded with zeros to the size of a disc", end, size);
    Placed("the disc ends with its partition", size == end,
           "the disc image has " + Hex(size) + " bytes, the partition ends at " + Hex(end));
    return {};
}

class AsBuiltSource : public ImageSource {
public:
    AsBuiltSource(DiscPartitionSource& view, std::vector<uint8_t> header) : view_(view), header_(std::move(header)) {}
    uint64_t Size() const override { return view_.Size(); }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        if (offset < header_.size()) {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(size, header_.size() - offset));
            std::memcpy(buffer, header_.data() + offset, run);
            offset += run;
            buffer += run;
            size -= run;
        }
        if (size == 0)
            return {};
        return view_.ReadAt(offset, buffer, size);
    }

private:
    DiscPartitionSource& view_;
    std::vector<uint8_t> header_;
};

} // namespace

Status CheckDisc(ImageSource& file, DiscPartitionSource& view, ImageReader& partition,
                 const std::optional<ExpectedDisc>& expected, ImageInspection& into)
{
    return DiscChecker(file, view, partition, expected, into).Run();
}

Result<ImageInspection> InspectDisc(ImageSource& file, DiscPartitionSource& view, ImageReader& partition)
{
    // A hashed disc's data is read whole for its hashes: the files' slot
    // padding is looked at then, not read a second time.
    std::unique_ptr<SlotPadding> padding;
    if (view.Info().kind == DiscKind::Hashed)
        padding = SlotPadding::InFstOrder(partition.Table(), partition.ImageSize());
    // The system area's checks and the partition's run on a thread beside
    // the checks of the partition's area, which show the files' padding to
    // the partition's checks as they hash; those look at it last.
    ImageInspection systemArea;
    Status systemChecked;
    std::optional<Result<ImageInspection>> inspection;
    const auto besideWork = [&] {
        systemChecked = DiscChecker(file, view, partition, std::nullopt, systemArea).CheckSystemArea();
        inspection.emplace(InspectImage(partition, padding.get()));
    };
    std::thread beside;
    if (padding) {
        try {
            beside = std::thread(besideWork);
        } catch (const std::system_error&) {
        }
    }
    ImageInspection partitionArea;
    Status areaChecked;
    {
        // However the checks end, the padding is finished and the thread
        // ends.
        const struct Finish {
            SlotPadding* padding;
            std::thread& beside;
            ~Finish()
            {
                if (padding)
                    padding->Finish();
                if (beside.joinable())
                    beside.join();
            }
        } finish{padding.get(), beside};
        areaChecked =
            DiscChecker(file, view, partition, std::nullopt, partitionArea, padding.get()).CheckPartitionArea();
    }
    if (!inspection)
        besideWork();
    // The partition's checks come first, and so does their failure; the
    // disc's follow, the system area's before the partition area's.
    if (!*inspection)
        return std::move(*inspection);
    for (const Status& checked : {systemChecked, areaChecked}) {
        if (!checked)
            return checked.failure();
    }
    ImageInspection& result = **inspection;
    const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    for (const ImageInspection* disc : {&systemArea, &partitionArea}) {
        append(result.checks, disc->checks);
        append(result.placement, disc->placement);
        append(result.notes, disc->notes);
    }
    return std::move(*inspection);
}

Result<std::unique_ptr<ImageSource>> AsBuilt(DiscPartitionSource& view, const std::vector<uint8_t>& original)
{
    std::vector<uint8_t> header(header::kSize);
    if (Status read = view.ReadAt(0, header.data(), header.size()); !read)
        return Fail(FailureKind::Unreadable, "cannot read its partition header: " + read.failure().text);
    if (view.Info().kind == DiscKind::Hashed) {
        if (Result<HeaderPatch> patch = FindHeaderPatch(header.data())) {
            const auto restore = [&](uint64_t from, uint64_t length) {
                for (uint64_t i = from; i < from + length; ++i)
                    header[i] = i < original.size() ? original[i] : 0;
            };
            restore(patch->h3Offset, header::kH3Size);
            restore(patch->contentOffset + tmd::kContentSizeAt, 8 + kDigestSize);
        }
    }
    return std::unique_ptr<ImageSource>(std::make_unique<AsBuiltSource>(view, std::move(header)));
}

} // namespace vantrel::disc
