/*
 * Works out the layout of a disc around a partition image, and the bytes the disc writer fills in.
 * PlanDiscFor checks the partition header's data offset and data-size field, uses FindHeaderPatch
 * on a hashed disc to find the H3 table and the TMD's first content record, and derives cluster
 * and group counts, partition offset, stored size and file size. SystemArea builds the system area
 * from the disc's pieces and a plan. PatchHeader writes the H3 table, the stored data size and the
 * table's SHA-1 at the places FindHeaderPatch found.
 */
#include "DiscImage.h"

#include <algorithm>
#include <cstring>

#include "Sha1.h"
#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"
#include "core/format/PartitionHeader.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;

const char* KindName(DiscKind kind)
{
    return kind == DiscKind::Hashed ? "hashed" : "plain";
}

const char* FormName(DiscKind kind)
{
    return kind == DiscKind::Hashed ? "hashed disc" : "hash-free disc";
}

Result<HeaderPatch> FindHeaderPatch(const uint8_t* header)
{
    const uint64_t h3 = header::kH3Offset.GetBytes(header);
    const uint64_t tmd = header::kTmdOffset.GetBytes(header);
    const uint64_t tmdSize = header::kTmdSize.Get(header);
    // h3 > kSize is tested before kSize - h3 so the unsigned subtraction cannot wrap; together
    // they keep the whole table inside the header.
    if (h3 < header::kFieldsEnd || h3 > header::kSize || header::kSize - h3 < header::kH3Size)
        return Fail(FailureKind::Refused, "the partition header's H3 offset (0x2B4) gives " + Hex(h3) +
                                              ": the 0x18000-byte H3 table would not lie inside the header");
    // The TMD must fit in the header the same way, and be long enough to reach past its first
    // content record.
    if (tmd < header::kFieldsEnd || tmd > header::kSize || header::kSize - tmd < tmdSize ||
        tmdSize < tmd::kFirstContent + tmd::kContentRecordSize)
        return Fail(FailureKind::Refused, "the partition header's TMD (" + Hex(tmdSize) + " bytes at " + Hex(tmd) +
                                              ", fields 0x2A4 and 0x2A8) does not lie inside the header or has "
                                              "no content record");
    // Half-open ranges [tmd, tmd + tmdSize) and [h3, h3 + kH3Size) overlap exactly when each
    // starts before the other ends.
    if (tmd < h3 + header::kH3Size && h3 < tmd + tmdSize)
        return Fail(FailureKind::Refused, "the partition header's TMD (at " + Hex(tmd) +
                                              ") overlaps the H3 table (H3 offset 0x2B4 gives " + Hex(h3) + ")");
    const uint64_t chain = header::kChainOffset.GetBytes(header);
    const uint64_t chainSize = header::kChainSize.Get(header);
    // A chain of size zero occupies no bytes, so it is never taken to overlap.
    if (chainSize != 0 && chain < h3 + header::kH3Size && h3 < chain + chainSize)
        return Fail(FailureKind::Refused, "the partition header's certificate chain (at " + Hex(chain) +
                                              ") overlaps the H3 table (H3 offset 0x2B4 gives " + Hex(h3) + ")");
    if (GetBE16(header + tmd + tmd::kContentCount) == 0)
        return Fail(FailureKind::Refused, "the partition header's TMD lists no content to hold the H3 table's hash");
    // The content offset is that of the first content record, which PatchHeader fills in.
    return HeaderPatch{h3, tmd + tmd::kFirstContent};
}

const char* DiscNeeded(uint64_t discSize)
{
    // A disc of exactly the single-layer capacity still fits a single-layer disc.
    return discSize <= kSingleLayerCapacity ? "a single-layer disc" : "a dual-layer disc";
}

Result<DiscPlan> PlanDiscFor(DiscKind kind, const uint8_t* head, uint64_t imageSize, bool pad)
{
    const uint64_t dataOffset = header::kDataOffset.GetBytes(head);
    // The data must follow the header directly; requiring imageSize >= kSize also keeps the
    // subtraction below from wrapping.
    if (dataOffset != header::kSize || imageSize < header::kSize)
        return Fail(FailureKind::Refused, "the partition header's data offset (0x2B8) gives " + Hex(dataOffset) +
                                              ", but the partition data follows the header at " + Hex(header::kSize));
    DiscPlan plan;
    plan.kind = kind;
    plan.dataBytes = imageSize - header::kSize;
    plan.clusters = partition::ClusteredSize(plan.dataBytes) / kClusterSize;
    const uint64_t field = header::kDataSize.GetBytes(head);
    // The field must equal the data rounded up to whole clusters, byte for byte.
    if (field != plan.clusters * kClusterSize)
        return Fail(FailureKind::Refused, "the partition header's data-size field (0x2BC) gives " + Hex(field) +
                                              ", but the partition data takes " + Hex(plan.clusters * kClusterSize) +
                                              " in clusters");
    // Groups round up: one cluster more than a whole number of groups adds a group.
    plan.groups = (plan.clusters + kClustersPerGroup - 1) / kClustersPerGroup;
    if (kind == DiscKind::Hashed) {
        Result<HeaderPatch> patch = FindHeaderPatch(head);
        // The patch itself is not kept; only a hashed disc needs the H3 table and content record
        // to be writable.
        if (!patch)
            return patch.TakeFailure();
        plan.partitionOffset = kHashedPartitionOffset;
    } else {
        plan.partitionOffset = kPlainPartitionOffset;
    }
    plan.storedDataBytes = StoredDataSize(plan.dataBytes, kind == DiscKind::Hashed);
    plan.discSize = plan.partitionOffset + header::kSize + plan.storedDataBytes;
    // A hashed disc with more groups than the H3 table has entries is refused here too, with the
    // same message.
    if (plan.discSize > kDualLayerCapacity || (kind == DiscKind::Hashed && plan.groups > kMaxGroups))
        return Fail(FailureKind::Refused, "the " + std::string(KindName(kind)) + " disc would take " +
                                              std::to_string(plan.discSize) + " bytes; a dual-layer disc holds " +
                                              std::to_string(kDualLayerCapacity));
    plan.fileSize = plan.discSize;
    // Padding rounds the file up to the smaller capacity that holds the disc; the check above
    // keeps discSize within the dual-layer one.
    if (pad)
        plan.fileSize = plan.discSize <= kSingleLayerCapacity ? kSingleLayerCapacity : kDualLayerCapacity;
    return plan;
}

uint64_t StoredBytes(const DiscPlan& plan)
{
    // The zeros between the system area and the partition offset are not counted.
    return kSystemAreaSize + header::kSize + plan.storedDataBytes;
}

DiscPieces PiecesFromPartition(const uint8_t* boot, const uint8_t* bi2)
{
    DiscPieces pieces;
    std::copy(boot, boot + kDiscHeaderSize, pieces.header.begin());
    // The region data is derived from bi2.bin's region setting alone.
    const RegionData region = RegionDataFor(bi2::kRegion.Get(bi2));
    pieces.region.assign(region.begin(), region.end());
    return pieces;
}

const std::vector<SystemAreaCopy>& SystemAreaCopies()
{
    // In the partition image, boot.bin follows the header and bi2.bin follows boot.bin.
    constexpr uint64_t bootAt = header::kSize, bi2At = header::kSize + boot::kSize;
    constexpr uint64_t magicEnd = boot::kWiiMagic.offset + 4;
    static_assert(magicEnd <= kNoHashesFlag && kNoEncryptionFlag == kNoHashesFlag + 1);
    // Each entry gives an offset in the partition image, an offset in the system area and a
    // length. The Wii magic and the two flag bytes are skipped, since SystemArea writes them
    // itself.
    static const std::vector<SystemAreaCopy> copies{
        {bootAt, 0, boot::kWiiMagic.offset},
        {bootAt + magicEnd, magicEnd, kNoHashesFlag - magicEnd},
        {bootAt + kNoEncryptionFlag + 1, kNoEncryptionFlag + 1, kDiscHeaderSize - kNoEncryptionFlag - 1},
        {bi2At + bi2::kRegion.offset, kRegion.offset, 4},
    };
    return copies;
}

std::vector<uint8_t> SystemArea(const DiscPieces& pieces, const DiscPlan& plan)
{
    std::vector<uint8_t> area(kSystemAreaSize);
    std::copy(pieces.header.begin(), pieces.header.begin() + kDiscHeaderSize, area.begin());
    // The magic that makes it a Wii disc, whatever boot.bin holds there.
    boot::kWiiMagic.Put(area.data(), boot::kWiiMagicValue);
    // The hashes flag is 0 on a hashed disc and 1 on a plain one; the encryption flag is set on
    // both.
    area[kNoHashesFlag] = plan.kind == DiscKind::Hashed ? 0 : 1;
    area[kNoEncryptionFlag] = 1;
    StoreDataPartitionTable(area.data(), plan.partitionOffset);
    std::copy(pieces.region.begin(), pieces.region.begin() + kRegionDataSize, area.begin() + kRegionData);
    kMagic.Put(area.data(), kMagicValue);
    return area;
}

Status PatchHeader(std::vector<uint8_t>& header, const HeaderPatch& patch, const std::vector<uint8_t>& h3,
                   const DiscPlan& plan)
{
    // The header must already reach h3Offset + h3.size(); FindHeaderPatch's bounds keep a table of
    // kH3Size within kSize.
    std::copy(h3.begin(), h3.end(), header.begin() + static_cast<std::ptrdiff_t>(patch.h3Offset));
    uint8_t* content = header.data() + patch.contentOffset;
    PutBE64(content + tmd::kContentSizeAt, plan.storedDataBytes);
    const Result<Digest> digest = Sha1(h3.data(), h3.size());
    if (!digest)
        return digest.failure();
    // The content record's hash is the SHA-1 of the H3 table as just written.
    std::memcpy(content + tmd::kContentHashAt, digest->data(), digest->size());
    return {};
}

} // namespace vantrel::disc
