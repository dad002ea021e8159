#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"

// A whole disc image around one data partition: the disc header, the
// partition table, the region setting, then the partition, stored either
// plain (its header and data as the build writes them) or in hashed clusters
// (each 0x7C00 bytes of data behind a 0x400-byte area of H0, H1 and H2
// hashes, with the H3 table in the partition header). Nothing is encrypted.
namespace vantrel::format::disc {

// The disc header repeats boot.bin's first bytes: the game ID, disc number,
// version and the title, with the Wii magic at 0x18 always set. Two flags
// follow the title.
constexpr uint64_t kNoHashesFlag = 0x60; // nonzero: clusters carry no hash area
// Nonzero: clusters are not encrypted. A reader judges by the data instead
// (boot::InClear): the field's tools keep the source disc's 0 when they
// decrypt a disc.
constexpr uint64_t kNoEncryptionFlag = 0x61;

// The partition table: four partition groups, each a count and the packed
// offset of its list of entries; an entry is the packed offset of a
// partition and its type. The disc writer's one data partition is the first
// group's only entry, its list right after the groups.
constexpr uint64_t kPartitionInfo = 0x40000;
constexpr size_t kPartitionGroups = 4;
constexpr uint64_t kPartitionGroupSize = 8;
constexpr uint64_t kPartitionTable = 0x40020;
constexpr uint64_t kPartitionEntrySize = 8;
constexpr uint32_t kDataPartitionType = 0;
constexpr uint32_t kMaxPartitionsRead = 8;
constexpr uint64_t kPartitionAlign = 0x8000;

struct PartitionGroup {
    uint32_t count = 0;
    uint64_t entries = 0; // disc offset of its first entry
};

struct PartitionEntry {
    uint64_t offset = 0; // disc offset of the partition
    uint32_t type = 0;
};

// Group `group` of the partition table, from the kPartitionGroups *
// kPartitionGroupSize bytes at kPartitionInfo.
inline PartitionGroup LoadPartitionGroup(const uint8_t* info, size_t group)
{
    const uint8_t* at = info + group * kPartitionGroupSize;
    return {GetBE32(at), UnpackOffset(GetBE32(at + 4))};
}

inline PartitionEntry LoadPartitionEntry(const uint8_t* at)
{
    return {UnpackOffset(GetBE32(at)), GetBE32(at + 4)};
}

// The table of one data partition at `partitionOffset`, written into the
// system area (which holds the table's bytes as zeros).
inline void StoreDataPartitionTable(uint8_t* systemArea, uint64_t partitionOffset)
{
    PutBE32(systemArea + kPartitionInfo, 1);
    PutBE32(systemArea + kPartitionInfo + 4, PackOffset(kPartitionTable));
    PutBE32(systemArea + kPartitionTable, PackOffset(partitionOffset));
    PutBE32(systemArea + kPartitionTable + 4, kDataPartitionType);
}

// Whether the system-area byte at `offset` belongs to the table the disc
// writer stores.
constexpr bool InPartitionTable(uint64_t offset)
{
    return offset >= kPartitionInfo && offset < kPartitionTable + kPartitionEntrySize;
}

// The disc header is boot.bin's first 0x400 bytes (or an extracted
// disc/header.bin): its fields from 0x400 on (main.dol and FST offsets)
// belong to the partition and stay zero on the disc.
constexpr uint64_t kDiscHeaderSize = 0x400;
// An extracted disc/header.bin holds 0x100 bytes (wit) up to 0x440 (Dolphin).
constexpr uint64_t kDiscHeaderFileMax = 0x440;

// The region data: the region, then the age ratings; extracted as
// disc/region.bin.
constexpr uint64_t kRegionData = 0x4E000;
constexpr uint64_t kRegionDataSize = 0x20;
constexpr Field32 kRegion{0x4E000, "region"};
// 16 age ratings, one byte each; 0x80 sets none (what the field's tools
// write when they have no region data to take them from).
constexpr uint64_t kAgeRatings = 0x4E010;
constexpr uint64_t kAgeRatingCount = 16;
constexpr uint8_t kNoAgeRating = 0x80;
using RegionData = std::array<uint8_t, kRegionDataSize>;

// The region data of a disc of `region` with no age rating set.
inline RegionData RegionDataFor(uint32_t region)
{
    RegionData data{};
    PutBE32(data.data(), region);
    std::fill_n(data.begin() + (kAgeRatings - kRegionData), kAgeRatingCount, kNoAgeRating);
    return data;
}

constexpr Field32 kMagic{0x4FFFC, "disc magic"};
constexpr uint32_t kMagicValue = 0xC3F81A8E;
constexpr uint64_t kSystemAreaSize = 0x50000;
static_assert(kAgeRatings + kAgeRatingCount == kRegionData + kRegionDataSize);

// What a disc holds at most.
constexpr uint64_t kSingleLayerCapacity = 4'699'979'776;
constexpr uint64_t kDualLayerCapacity = 8'511'160'320;

// Where the field's discs place the data partition, for each kind; the
// emulator's loading times follow these offsets.
constexpr uint64_t kHashedPartitionOffset = 0xF800000;
constexpr uint64_t kPlainPartitionOffset = 0x838000;

// A cluster's hash area: 31 H0 hashes (one per 0x400 bytes of its data), then
// the 8 H1 hashes of its subgroup, then the 8 H2 hashes of its group, each
// list followed by zero padding.
constexpr uint64_t kDigestSize = 20;
constexpr uint64_t kHashedBlock = 0x400;
constexpr size_t kH0Count = partition::kClusterPayload / kHashedBlock; // 31
constexpr uint64_t kH0At = 0;
constexpr uint64_t kH1At = 0x280;
constexpr uint64_t kH2At = 0x340;
constexpr size_t kClustersPerSubgroup = 8;
constexpr size_t kSubgroupsPerGroup = 8;
constexpr size_t kClustersPerGroup = kClustersPerSubgroup * kSubgroupsPerGroup;
constexpr uint64_t kGroupPayload = kClustersPerGroup * partition::kClusterPayload;
constexpr uint64_t kGroupSize = kClustersPerGroup * partition::kClusterSize;
constexpr size_t kMaxGroups = 0x18000 / kDigestSize; // entries of the H3 table

static_assert(kH0Count * kDigestSize <= kH1At);
static_assert(kH1At + kClustersPerSubgroup * kDigestSize <= kH2At);
static_assert(kH2At + kSubgroupsPerGroup * kDigestSize <= partition::kClusterHashSize);

// Where the partition lies on the disc, and so every byte of the partition
// image (its header, then its data): the one mapping between the two, used by
// the disc's writer and its readers alike.
struct PartitionPlacement {
    uint64_t partitionOffset = 0;        // of the partition header
    uint64_t dataOffset = header::kSize; // of the data, from the partition's start
    bool hashed = false;

    // The disc offset of the data's cluster `cluster` (hashed) or of the data
    // byte `cluster` * kClusterSize (plain).
    constexpr uint64_t ClusterOffset(uint64_t cluster) const
    {
        return partitionOffset + dataOffset + cluster * partition::kClusterSize;
    }
    // The disc offset of byte `offset` of the partition image.
    constexpr uint64_t DiscOffset(uint64_t offset) const
    {
        if (offset < header::kSize)
            return partitionOffset + offset;
        const uint64_t data = offset - header::kSize;
        if (!hashed)
            return partitionOffset + dataOffset + data;
        return ClusterOffset(data / partition::kClusterPayload) + partition::kClusterHashSize +
               data % partition::kClusterPayload;
    }
    // The bytes of the partition image from `offset` on that lie together on
    // the disc: to the end of the header, or of the cluster's data.
    constexpr uint64_t ContiguousFrom(uint64_t offset) const
    {
        if (offset < header::kSize)
            return header::kSize - offset;
        if (!hashed)
            return UINT64_MAX - offset;
        return partition::kClusterPayload - (offset - header::kSize) % partition::kClusterPayload;
    }
};

// The bytes `dataBytes` of partition data take on a disc: as they are, or in
// whole clusters with their hash areas.
constexpr uint64_t StoredDataSize(uint64_t dataBytes, bool hashed)
{
    return hashed ? partition::ClusteredSize(dataBytes) : dataBytes;
}

// The TMD's first content record, whose hash is the H3 table's SHA-1 and
// whose size is the partition data's stored size.
namespace tmd {
constexpr uint64_t kContentCount = 0x1DE; // 16 bits
constexpr uint64_t kFirstContent = 0x1E4;
constexpr uint64_t kContentSizeAt = 0x8;  // 64 bits
constexpr uint64_t kContentHashAt = 0x10; // kDigestSize bytes
constexpr uint64_t kContentRecordSize = 0x24;
} // namespace tmd

} // namespace vantrel::format::disc
