#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/build/AppendFile.h"
#include "core/build/BuildHost.h"
#include "core/build/FstBuilder.h"
#include "core/plan/PartitionPlan.h"

namespace vantrel {

// The files the plan's pieces other than the tree's come from.
struct PieceFiles {
    std::string bi2, apploader, dol;
};

// Writes a plan front to back in one pass: each piece and the zeros of its
// slot, the zeros up to the next piece before it. The files of the tree
// come from the writing pass, in listing order: a file whose turn has come
// is copied as the walk reaches it (opened by its listing, read ahead where
// the platform does), and one whose turn comes only after files the walk
// reaches later is opened by its path when its turn comes. When the plan
// follows the listing's order, as the build's own layout does, every file
// is copied as the walk reaches it.
//
// A build that stops (a cancel) leaves the image ending on the last whole
// piece written, with its slot.
class PlanWriter : public FileSink {
public:
    // `pathOf` gives the path of a file of the plan's tree.
    PlanWriter(CopyContext& copy, BuildHost& progress, PartitionPlan& plan, PieceFiles files,
               std::function<std::string(uint32_t)> pathOf)
        : copy_(copy), progress_(progress), plan_(plan), files_(std::move(files)), pathOf_(std::move(pathOf))
    {}

    // Writes what comes before the first file the walk holds back.
    Status Start() { return Drain(); }
    // The walk has reached file `entry` of `size` bytes at `path`, the one
    // `listing` gave last. Writes it when its turn has come, opened through
    // the listing (and then everything whose turn follows it and is not held
    // back by the walk), or checks a file whose data is no piece of its own.
    Status Reached(uint32_t entry, uint64_t size, const std::string& path, DirectoryListing& listing,
                   const DirectoryEntry& listed) override;
    // Writes whatever is left, then zeros to the end of the image.
    Status Finish();

private:
    // Writes the pieces whose turn has come, up to the first file the walk
    // has not reached.
    Status Drain();
    Status ZerosTo(uint64_t offset);
    Status WriteFile(const PlacedPiece& piece, Result<std::unique_ptr<InputFile>> opened, const std::string& path,
                     Measured measured);
    Status WriteOther(const PlacedPiece& piece);
    // Writes `data`, then the piece's slot up to its end.
    Status WriteHeld(const PlacedPiece& piece, std::span<const uint8_t> data);
    // Writes the FST's entries or its name table as the plan makes them,
    // then the piece's slot up to its end.
    Status WriteTable(const PlacedPiece& piece);

    CopyContext& copy_;
    BuildHost& progress_;
    PartitionPlan& plan_;
    PieceFiles files_;
    std::function<std::string(uint32_t)> pathOf_;
    uint64_t at_ = 0;     // the image offset written up to
    size_t next_ = 0;     // the next piece to write
    uint32_t walked_ = 0; // entries of the tree the walk has reached
};

} // namespace vantrel
