#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "core/build/OutputForm.h"
#include "core/read/ImageReader.h"

namespace vantrel::disc {

// Reads the disc's own pieces once the partition's boot.bin is known: from
// an extracted disc/header.bin and disc/region.bin, or from boot.bin and
// bi2.bin.
using PieceReader = std::function<Result<DiscPieces>(const uint8_t* boot)>;

// A disc planned around one partition image: its plan and its system area,
// and the writer that lays the partition image into a disc file.
class PlannedDisc : public PlannedOutput {
public:
    PlannedDisc(const DiscPlan& plan, std::vector<uint8_t> systemArea) : plan_(plan), systemArea_(std::move(systemArea))
    {}

    const DiscPlan& Plan() const { return plan_; }
    uint64_t StoredBytes() const override { return disc::StoredBytes(plan_); }
    const char* Noun() const override { return messages::kDiscImage; }
    // "a hashed disc of 262000k, on a single-layer disc"
    std::string Note() const override;
    bool Positional() const override { return true; }
    std::unique_ptr<OutputFile> Wrap(OutputFile& file) const override;

private:
    DiscPlan plan_;
    std::vector<uint8_t> systemArea_;
};

// A whole disc image around the partition image, of one kind: what
// `build --disc` and `vantrel disc` write. Both plan it here, and so refuse
// the same inputs: a boot.bin without the Wii magic (named `bootName` in
// the message), a partition whose file system is the root alone, a
// partition header that the disc cannot take (see PlanDiscFor), a disc
// larger than a disc holds.
class DiscForm : public OutputForm {
public:
    DiscForm(DiscKind kind, bool pad, std::string bootName, PieceReader pieces)
        : kind_(kind), pad_(pad), bootName_(std::move(bootName)), pieces_(std::move(pieces))
    {}

    Result<std::unique_ptr<PlannedOutput>> Plan(const PartitionLayout& layout, const uint8_t* header,
                                                const uint8_t* boot) const override;
    // The same for a partition image of `imageSize` bytes.
    Result<std::unique_ptr<PlannedDisc>> PlanFor(const uint8_t* header, const uint8_t* boot, uint64_t imageSize) const;

private:
    DiscKind kind_;
    bool pad_;
    std::string bootName_;
    PieceReader pieces_;
};

// Plans the disc around a partition image already built (`vantrel disc`):
// the image must be complete, and its apploader and main.dol loadable; the
// disc's pieces come from its boot.bin and bi2.bin.
Result<std::unique_ptr<PlannedDisc>> PlanDiscAround(ImageReader& partition, DiscKind kind, bool pad);

} // namespace vantrel::disc
