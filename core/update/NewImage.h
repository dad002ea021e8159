#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/plan/PartitionPlan.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageSource.h"
#include "core/system/FileSystem.h"
#include "core/update/ChangeSet.h"
#include "core/update/OnlyTree.h"

namespace vantrel::update {

// Where the pieces other than the tree's come from: a file of the folder, or
// (none) the image's own bytes where they stood.
struct PieceSources {
    std::optional<std::string> bi2, apploader, dol;
    uint64_t oldDolOffset = 0; // partition-data offsets and lengths in the image
    uint64_t oldDolLength = 0;
    uint64_t oldApploaderLength = 0;
    FileSources files; // by tree entry
};

// The partition image a plan lays out, read from where each piece's bytes
// come from (the plan, the folder, the image as it stood), zeros elsewhere.
class NewImage {
public:
    // `old` reads the image as it stood (SavedImage); `plan` must outlive
    // this, and its tables are taken whole here.
    static Result<std::unique_ptr<NewImage>> Make(PartitionPlan& plan, PieceSources sources, ImageSource& old,
                                                  FileSystem& files);

    // Reads `size` bytes at partition-image `offset` (inside plan.End()).
    Status Read(uint64_t offset, uint8_t* buffer, size_t size);

    // The stretches where it differs from `old`, among those `coverage`
    // covers; a piece whose bytes are the image's own where they stood is
    // not read.
    Result<ChangeSet> Differences(const Coverage& coverage);

private:
    NewImage(PartitionPlan& plan, PieceSources sources, ImageSource& old, FileSystem& files)
        : plan_(plan), sources_(std::move(sources)), old_(old), files_(files)
    {}
    // Where the piece's bytes stood in the image (a partition-image offset),
    // when they are the image's own.
    std::optional<uint64_t> OwnOffset(const PlacedPiece& piece) const;
    // The bytes of `piece` from `at` (within its length).
    Status ReadPiece(const PlacedPiece& piece, uint64_t at, uint8_t* buffer, size_t size);
    Status ReadFile(const std::string& path, uint64_t at, uint8_t* buffer, size_t size);
    // Compares [offset, offset + size) with the old image, as far as it
    // reaches, into `changes`.
    Status Compare(uint64_t offset, uint64_t size, const Coverage& coverage, ChangeSet& changes);

    PartitionPlan& plan_;
    PieceSources sources_;
    ImageSource& old_;
    FileSystem& files_;
    std::vector<uint8_t> table_; // the FST and its name table
    std::string openPath_;       // the folder's file read last
    std::unique_ptr<InputFile> open_;
};

} // namespace vantrel::update
