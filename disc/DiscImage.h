#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ImageReader.h"
#include "core/Result.h"

namespace vantrel::disc {

enum class DiscKind {
    Plain,  // the partition as the build writes it: for the emulator
    Hashed, // the partition data in clusters with H0-H3 hashes: for the disc tools
};

const char* KindName(DiscKind kind);

// Where everything of one disc image lies.
struct DiscPlan {
    DiscKind kind = DiscKind::Plain;
    uint64_t partitionOffset = 0;
    uint64_t dataBytes = 0; // partition data of the partition image
    uint64_t clusters = 0;  // clusters the data takes (stored as such when hashed)
    uint64_t groups = 0;
    uint64_t storedDataBytes = 0; // partition data as stored on the disc
    uint64_t discSize = 0;
};

// The ranges of the partition header that a hashed disc fills in: the H3
// table, and the size and hash of the TMD's first content.
struct HeaderPatch {
    uint64_t h3Offset = 0;
    uint64_t contentOffset = 0; // the first content record in the header
};

// Checks that the image can be stored as a disc of `kind` and plans it. The
// image must be complete, its data must follow its header, and its data-size
// field must give its clusters; a hashed disc also needs room for the H3
// table and a TMD with a content record, both inside the header.
Result<DiscPlan> PlanDisc(const ImageReader& partition, DiscKind kind);
Result<HeaderPatch> FindHeaderPatch(const std::vector<uint8_t>& header);

// The disc header, partition table and region setting (0x50000 bytes) of a
// disc that holds a partition with this boot.bin and bi2.bin.
std::vector<uint8_t> SystemArea(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& bi2,
                                const DiscPlan& plan);

// Fills the H3 table and the TMD's content record into `header`.
void PatchHeader(std::vector<uint8_t>& header, const HeaderPatch& patch, const std::vector<uint8_t>& h3,
                 const DiscPlan& plan);

// Where the disc image goes: written at offsets, its length set at the end
// (the gap before the partition is never written, so a file stays sparse).
class DiscOutput {
public:
    virtual ~DiscOutput() = default;
    virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
    virtual bool SetSize(uint64_t size) = 0;
};

// After every chunk: partition-data bytes done of all. False cancels.
using DiscProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes the disc. True when complete, false when cancelled; a failure says
// whether the image could not be read or the disc not be written.
Result<bool> WriteDisc(ImageReader& partition, const DiscPlan& plan, DiscOutput& out,
                       const DiscProgress& progress);

} // namespace vantrel::disc
