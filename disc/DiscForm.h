#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "DiscPieceFiles.h"
#include "core/build/OutputForm.h"
#include "core/read/ImageReader.h"

namespace vantrel::disc {

// Where a disc's own pieces come from, once the partition's boot.bin is
// known.
class DiscPieceSource {
public:
    virtual ~DiscPieceSource() = default;
    virtual Result<DiscPieces> Pieces(const uint8_t* boot) const = 0;
};

// From an extracted disc/header.bin and disc/region.bin, or from boot.bin and
// the bi2.bin file (ReadDiscPieces).
class DiscPieceFiles : public DiscPieceSource {
public:
    DiscPieceFiles(FileSystem& files, DiscPiecePaths paths) : files_(files), paths_(std::move(paths)) {}
    Result<DiscPieces> Pieces(const uint8_t* boot) const override;

private:
    FileSystem& files_;
    DiscPiecePaths paths_;
};

// From boot.bin and the bi2.bin of a partition image already built.
class PartitionPieces : public DiscPieceSource {
public:
    explicit PartitionPieces(const uint8_t* bi2) : bi2_(bi2) {}
    Result<DiscPieces> Pieces(const uint8_t* boot) const override { return PiecesFromPartition(boot, bi2_); }

private:
    const uint8_t* bi2_;
};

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
    std::optional<WrappedImage> Wrapping() const override;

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
    // `pieces` must outlive the form.
    DiscForm(DiscKind kind, bool pad, std::string bootName, const DiscPieceSource& pieces)
        : kind_(kind), pad_(pad), bootName_(std::move(bootName)), pieces_(pieces)
    {}

    Result<std::unique_ptr<PlannedOutput>> Plan(const PartitionLayout& layout, const uint8_t* header,
                                                const uint8_t* boot) const override;
    // The same for a partition image of `imageSize` bytes.
    Result<std::unique_ptr<PlannedDisc>> PlanFor(const uint8_t* header, const uint8_t* boot, uint64_t imageSize) const;

private:
    DiscKind kind_;
    bool pad_;
    std::string bootName_;
    const DiscPieceSource& pieces_;
};

// Plans the disc around a partition image already built (`vantrel disc`):
// the image must be complete, and its apploader and main.dol loadable; the
// disc's pieces come from its boot.bin and bi2.bin.
Result<std::unique_ptr<PlannedDisc>> PlanDiscAround(ImageReader& partition, DiscKind kind, bool pad);

} // namespace vantrel::disc
