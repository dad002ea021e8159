#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

enum class DiscKind {
    Plain,  // the partition as the build writes it: for the emulator
    Hashed, // the partition data in clusters with H0-H3 hashes: for the disc tools
};

const char* KindName(DiscKind kind);
// What an image of that kind is called: "hash-free disc", "hashed disc".
const char* FormName(DiscKind kind);

// Where everything of one disc image lies.
struct DiscPlan {
    DiscKind kind = DiscKind::Plain;
    uint64_t partitionOffset = 0;
    uint64_t dataBytes = 0; // partition data of the partition image
    uint64_t clusters = 0;  // clusters the data takes (stored as such when hashed)
    uint64_t groups = 0;
    uint64_t storedDataBytes = 0; // partition data as stored on the disc
    uint64_t discSize = 0;        // where the disc's data ends
    uint64_t fileSize = 0;        // the disc's size when padded, else discSize

    format::disc::PartitionPlacement Placement() const
    {
        return {partitionOffset, format::header::kSize, kind == DiscKind::Hashed};
    }
};

// The disc's own pieces: its header (boot.bin's first 0x400 bytes, the
// fields after them belonging to the partition) and its region data.
struct DiscPieces {
    std::vector<uint8_t> header = std::vector<uint8_t>(format::disc::kDiscHeaderSize);
    std::vector<uint8_t> region = std::vector<uint8_t>(format::disc::kRegionDataSize);
};

// The pieces a disc takes from its partition's boot.bin and bi2.bin: the
// header, and the region from bi2.bin with no age rating set.
DiscPieces PiecesFromPartition(const uint8_t* boot, const uint8_t* bi2);

// A run of the disc's system area that holds the partition image's bytes
// as they are: the header holds boot.bin's (but for the Wii magic and the
// two flags the disc sets itself), the region field bi2.bin's. A change of
// those bytes in the partition is a change of the disc's too.
struct SystemAreaCopy {
    uint64_t partitionOffset = 0; // in the partition image
    uint64_t discOffset = 0;
    uint64_t length = 0;
};
const std::vector<SystemAreaCopy>& SystemAreaCopies();

// The disc a disc of `discSize` bytes needs: "a single-layer disc" or "a
// dual-layer disc".
const char* DiscNeeded(uint64_t discSize);

// The ranges of the partition header that a hashed disc fills in: the H3
// table, and the size and hash of the TMD's first content.
struct HeaderPatch {
    uint64_t h3Offset = 0;
    uint64_t contentOffset = 0; // the first content record in the header
};

// Plans a disc of `kind` around a partition image of `imageSize` bytes with
// this partition header: the data-size field must give the clusters of the
// data, the data must follow the header, and the disc must fit a dual-layer
// disc (refused with both sizes); a hashed disc also needs room for the H3
// table and a TMD with a content record, both inside the header. `pad` gives
// the disc the size of the smallest disc that holds it.
Result<DiscPlan> PlanDiscFor(DiscKind kind, const uint8_t* header, uint64_t imageSize, bool pad);
Result<HeaderPatch> FindHeaderPatch(const uint8_t* header);

// What a disc file of this plan holds on a file system that keeps holes:
// the system area, the partition header and the data as stored (the gap
// before the partition and any padding stay holes).
uint64_t StoredBytes(const DiscPlan& plan);

// The disc header, partition table and region data (0x50000 bytes) of a
// disc with these pieces.
std::vector<uint8_t> SystemArea(const DiscPieces& pieces, const DiscPlan& plan);

// Fills the H3 table and the TMD's content record into `header`.
Status PatchHeader(std::vector<uint8_t>& header, const HeaderPatch& patch, const std::vector<uint8_t>& h3,
                   const DiscPlan& plan);

} // namespace vantrel::disc
