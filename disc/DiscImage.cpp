#include "DiscImage.h"

#include <algorithm>
#include <cstring>

#include "ClusterHashes.h"
#include "core/HexText.h"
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

void PutBE64(uint8_t* at, uint64_t value)
{
    PutBE32(at, static_cast<uint32_t>(value >> 32));
    PutBE32(at + 4, static_cast<uint32_t>(value));
}

} // namespace

const char* KindName(DiscKind kind)
{
    return kind == DiscKind::Hashed ? "hashed" : "plain";
}

Result<HeaderPatch> FindHeaderPatch(const std::vector<uint8_t>& header)
{
    const uint64_t h3 = header::kH3Offset.GetBytes(header.data());
    const uint64_t tmd = header::kTmdOffset.GetBytes(header.data());
    const uint64_t tmdSize = header::kTmdSize.Get(header.data());
    const uint64_t fieldsEnd = header::kDataSize.offset + 4;
    if (h3 < fieldsEnd || h3 > header::kSize || header::kSize - h3 < header::kH3Size)
        return Fail(FailureKind::Refused, "the partition header's H3 offset (0x2B4) gives " + Hex(h3) +
                                              ": the 0x18000-byte H3 table would not lie inside the header");
    if (tmd < fieldsEnd || tmd > header::kSize || header::kSize - tmd < tmdSize ||
        tmdSize < tmd::kFirstContent + tmd::kContentRecordSize)
        return Fail(FailureKind::Refused, "the partition header's TMD (" + Hex(tmdSize) + " bytes at " + Hex(tmd) +
                                              ") does not lie inside the header or has no content record");
    if (tmd < h3 + header::kH3Size && h3 < tmd + tmdSize)
        return Fail(FailureKind::Refused, "the partition header's TMD (at " + Hex(tmd) +
                                              ") overlaps the H3 table (at " + Hex(h3) + ")");
    const uint8_t* count = header.data() + tmd + tmd::kContentCount;
    if ((count[0] << 8 | count[1]) == 0)
        return Fail(FailureKind::Refused, "the partition header's TMD lists no content to hold the H3 table's hash");
    return HeaderPatch{h3, tmd + tmd::kFirstContent};
}

Result<DiscPlan> PlanDisc(const ImageReader& partition, DiscKind kind)
{
    if (Status complete = partition.CheckFiles(); !complete)
        return complete.TakeFailure();
    const std::vector<uint8_t>& head = partition.Header();
    const uint64_t dataOffset = header::kDataOffset.GetBytes(head.data());
    if (dataOffset != header::kSize)
        return Fail(FailureKind::Refused, "the partition header's data offset (0x2B8) gives " + Hex(dataOffset) +
                                              ", but the partition data follows the header at " +
                                              Hex(header::kSize));
    DiscPlan plan;
    plan.kind = kind;
    plan.dataBytes = partition.PartitionSize();
    plan.clusters = partition::ClusteredSize(plan.dataBytes) / kClusterSize;
    const uint64_t field = header::kDataSize.GetBytes(head.data());
    if (field != plan.clusters * kClusterSize)
        return Fail(FailureKind::Refused, "the partition header's data-size field (0x2BC) gives " + Hex(field) +
                                              ", but the partition data takes " +
                                              Hex(plan.clusters * kClusterSize) + " in clusters");
    plan.groups = (plan.clusters + kClustersPerGroup - 1) / kClustersPerGroup;
    if (kind == DiscKind::Hashed) {
        Result<HeaderPatch> patch = FindHeaderPatch(head);
        if (!patch)
            return patch.TakeFailure();
        if (plan.groups > kMaxGroups)
            return Fail(FailureKind::Refused, "the partition data takes " + std::to_string(plan.groups) +
                                                  " groups of clusters; the H3 table holds " +
                                                  std::to_string(kMaxGroups));
        plan.partitionOffset = kHashedPartitionOffset;
        plan.storedDataBytes = plan.clusters * kClusterSize;
    } else {
        plan.partitionOffset = kPlainPartitionOffset;
        plan.storedDataBytes = plan.dataBytes;
    }
    plan.discSize = plan.partitionOffset + header::kSize + plan.storedDataBytes;
    return plan;
}

std::vector<uint8_t> SystemArea(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& bi2,
                                const DiscPlan& plan)
{
    std::vector<uint8_t> area(kSystemAreaSize);
    std::copy(boot.begin(), boot.begin() + kHeaderCopied, area.begin());
    // The magic that makes it a Wii disc, whatever boot.bin holds there.
    boot::kWiiMagic.Put(area.data(), boot::kWiiMagicValue);
    area[kNoHashesFlag] = plan.kind == DiscKind::Hashed ? 0 : 1;
    area[kNoEncryptionFlag] = 1;
    PutBE32(area.data() + kPartitionInfo, 1);
    PutBE32(area.data() + kPartitionInfo + 4, PackOffset(kPartitionTable));
    PutBE32(area.data() + kPartitionTable, PackOffset(plan.partitionOffset));
    PutBE32(area.data() + kPartitionTable + 4, kDataPartitionType);
    kRegion.Put(area.data(), bi2::kRegion.Get(bi2.data()));
    kMagic.Put(area.data(), kMagicValue);
    return area;
}

void PatchHeader(std::vector<uint8_t>& header, const HeaderPatch& patch, const std::vector<uint8_t>& h3,
                 const DiscPlan& plan)
{
    std::copy(h3.begin(), h3.end(), header.begin() + static_cast<std::ptrdiff_t>(patch.h3Offset));
    uint8_t* content = header.data() + patch.contentOffset;
    PutBE64(content + tmd::kContentSizeAt, plan.storedDataBytes);
    const Digest digest = Sha1(h3.data(), h3.size());
    std::memcpy(content + tmd::kContentHashAt, digest.data(), digest.size());
}

namespace {

Failure CannotWrite(uint64_t offset)
{
    return Fail(FailureKind::Unwritable, "cannot write the disc image at " + Hex(offset));
}

Result<bool> WritePlainData(ImageReader& partition, const DiscPlan& plan, DiscOutput& out,
                            const DiscProgress& progress)
{
    uint64_t done = 0;
    uint64_t at = plan.partitionOffset + header::kSize;
    bool cancelled = false, unwritable = false;
    const Status complete = partition.ReadRange(
        {header::kSize, plan.dataBytes},
        [&](const uint8_t* data, size_t size) {
            if (!out.WriteAt(at, data, size)) {
                unwritable = true;
                return false;
            }
            at += size;
            done += size;
            cancelled = progress && !progress(done, plan.dataBytes);
            return !cancelled;
        },
        Fail(FailureKind::Unwritable, "stopped"));
    if (complete)
        return true;
    if (cancelled)
        return false;
    if (unwritable)
        return CannotWrite(at);
    return Failure(complete.failure());
}

Result<bool> WriteHashedData(ImageReader& partition, const DiscPlan& plan, DiscOutput& out,
                             std::vector<uint8_t>& h3, const DiscProgress& progress)
{
    std::vector<uint8_t> group(kGroupSize);
    GroupHashes hashes;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        const uint64_t first = g * kClustersPerGroup;
        const size_t clusters = static_cast<size_t>(std::min<uint64_t>(kClustersPerGroup, plan.clusters - first));
        for (size_t c = 0; c < clusters; ++c) {
            const uint64_t from = (first + c) * kClusterPayload;
            const size_t size = static_cast<size_t>(std::min<uint64_t>(kClusterPayload, plan.dataBytes - from));
            uint8_t* data = group.data() + c * kClusterSize + kClusterHashSize;
            if (Status read = partition.ReadAt(header::kSize + from, data, size); !read)
                return read.TakeFailure();
            std::fill(data + size, data + kClusterPayload, 0);
        }
        HashGroup(group.data(), clusters, hashes);
        for (size_t c = 0; c < clusters; ++c)
            std::memcpy(group.data() + c * kClusterSize, hashes.Area(c), kClusterHashSize);
        const uint64_t at = plan.partitionOffset + header::kSize + g * kGroupSize;
        if (!out.WriteAt(at, group.data(), clusters * kClusterSize))
            return CannotWrite(at);
        std::copy(hashes.h3.begin(), hashes.h3.end(), h3.begin() + static_cast<std::ptrdiff_t>(g * kDigestSize));
        const uint64_t done = std::min(plan.dataBytes, (first + clusters) * kClusterPayload);
        if (progress && !progress(done, plan.dataBytes))
            return false;
    }
    return true;
}

} // namespace

Result<bool> WriteDisc(ImageReader& partition, const DiscPlan& plan, DiscOutput& out,
                       const DiscProgress& progress)
{
    const std::vector<uint8_t> area = SystemArea(partition.Boot(), partition.Bi2(), plan);
    if (!out.WriteAt(0, area.data(), area.size()))
        return CannotWrite(0);
    std::vector<uint8_t> header = partition.Header();
    Result<bool> written = true;
    if (plan.kind == DiscKind::Hashed) {
        Result<HeaderPatch> patch = FindHeaderPatch(header);
        if (!patch)
            return patch.TakeFailure();
        std::vector<uint8_t> h3(header::kH3Size);
        written = WriteHashedData(partition, plan, out, h3, progress);
        if (written && *written)
            PatchHeader(header, *patch, h3, plan);
    } else {
        written = WritePlainData(partition, plan, out, progress);
    }
    if (!written || !*written)
        return written;
    if (!out.WriteAt(plan.partitionOffset, header.data(), header.size()))
        return CannotWrite(plan.partitionOffset);
    if (!out.SetSize(plan.discSize))
        return CannotWrite(plan.discSize);
    return true;
}

} // namespace vantrel::disc
