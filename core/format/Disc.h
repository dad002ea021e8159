#pragma once
#include <cstddef>
#include <cstdint>

#include "Field.h"
#include "Partition.h"

// A whole disc image around one data partition: the disc header, the
// partition table, the region setting, then the partition, stored either
// plain (its header and data as the build writes them) or in hashed clusters
// (each 0x7C00 bytes of data behind a 0x400-byte area of H0, H1 and H2
// hashes, with the H3 table in the partition header). Nothing is encrypted.
namespace vantrel::format::disc {

// The disc header repeats boot.bin's first bytes: the game ID, disc number,
// version and the title, with the Wii magic at 0x18 always set. Two flags
// follow the title.
constexpr uint64_t kNoHashesFlag = 0x60;     // nonzero: clusters carry no hash area
constexpr uint64_t kNoEncryptionFlag = 0x61; // nonzero: clusters are not encrypted

// Four partition groups, each a count and the packed offset of its table;
// the one data partition is the first group's only entry.
constexpr uint64_t kPartitionInfo = 0x40000;
constexpr size_t kPartitionGroups = 4;
constexpr uint64_t kPartitionTable = 0x40020;
constexpr uint64_t kPartitionEntrySize = 8;
constexpr uint32_t kDataPartitionType = 0;
constexpr uint32_t kMaxPartitionsRead = 8;
constexpr uint64_t kPartitionAlign = 0x8000;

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
