#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/build/AppendFile.h"
#include "core/build/BuildHost.h"
#include "core/build/FstBuilder.h"
#include "core/plan/KeptLayout.h"

namespace vantrel {

// Writes what an image in a kept layout holds behind the apploader: its
// pieces in offset order, zeros between them, front to back in one pass.
// The writing pass gives the files in listing order; a file whose turn has
// come is copied as the walk reaches it (opened by its listing, read ahead
// where the platform does), and one whose turn comes only after files the
// walk reaches later is opened by its path when its turn comes. When the
// old layout follows the listing's order, as the build's own does, every
// file is copied as the walk reaches it.
class KeptWriter {
public:
    // `pathOf` gives the path of a file of the sized tree; `dolPath` is
    // main.dol's. `at` is where the writing stands: the apploader's end.
    KeptWriter(CopyContext& copy, BuildHost& progress, KeptPlan& plan, std::string dolPath,
               std::function<std::string(uint32_t)> pathOf, uint64_t at)
        : copy_(copy), progress_(progress), plan_(plan), dolPath_(std::move(dolPath)), pathOf_(std::move(pathOf)),
          at_(at)
    {}

    // Writes what comes before the first file the walk holds back.
    Status Start() { return Drain(); }
    // The walk has reached file `entry` of `size` bytes at `path`, the one
    // `listing` gave last. Writes it when its turn has come, opened through
    // the listing (and then everything whose turn follows it and is not held
    // back by the walk), or checks a file whose data is no piece of its own.
    Status Reached(uint32_t entry, uint64_t size, const std::string& path, DirectoryListing& listing,
                   const DirectoryEntry& listed);
    // Writes whatever is left, then zeros to the end of the partition data.
    Status Finish();

private:
    // Writes the pieces whose turn has come, up to the first file the walk
    // has not reached.
    Status Drain();
    Status ZerosTo(uint64_t offset);
    Status WriteFile(const KeptPiece& piece, Result<std::unique_ptr<InputFile>> opened, const std::string& path,
                     Measured measured);
    Status WriteSystemPiece(const KeptPiece& piece);

    CopyContext& copy_;
    BuildHost& progress_;
    KeptPlan& plan_;
    std::string dolPath_;
    std::function<std::string(uint32_t)> pathOf_;
    uint64_t at_;         // the partition-data offset written up to
    size_t next_ = 0;     // the next piece to write
    uint32_t walked_ = 0; // entries of the sized tree the walk has reached
};

// The writing pass of a kept layout: the walk and its checks as in every
// build, the files written by a KeptWriter.
class KeptWritingPass : public WritingPass {
public:
    KeptWritingPass(CopyContext& out, BuildHost& progress, Expected expected, KeptWriter& writer)
        : WritingPass(out, progress, expected), writer_(writer)
    {}
    Status FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry, uint64_t size,
                     uint64_t slot) override;

private:
    KeptWriter& writer_;
};

} // namespace vantrel
