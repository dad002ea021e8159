#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Result.h"
#include "core/plan/LayoutToKeep.h"
#include "core/plan/PartitionLayout.h"

namespace vantrel {

// The tree as the sizing pass stored it: its FST (in listing order) and name
// table. A kept layout's plan places every file's offset in that FST, as a
// build in its own layout relocates them there.
struct SizedTree {
    uint8_t* fst = nullptr;
    const uint8_t* names = nullptr;
    uint32_t entryCount = 0;
};

// The paths of the sized tree's entries. The directory that holds each entry
// is found when a path is first asked for: a plan in which nothing moves,
// written by a walk that meets every file in its turn, asks for none.
class TreePaths {
public:
    using Join = std::function<std::string(const std::string&, std::string_view)>;
    explicit TreePaths(const SizedTree& tree) : tree_(tree) {}
    // The names of `entry` from the root down, each added to `root` by
    // `join`.
    std::string Of(uint32_t entry, std::string root, const Join& join);

private:
    SizedTree tree_;
    std::vector<uint32_t> parents_; // of every entry, once a path was asked for
};

// A stretch of the partition data that an image in a kept layout holds
// behind the apploader: main.dol, the FST, or one file's data (which shares
// its slot with no file written before it).
struct KeptPiece {
    static constexpr uint32_t kDol = UINT32_MAX;
    static constexpr uint32_t kFst = UINT32_MAX - 1;
    uint64_t offset = 0; // partition-data offset
    uint64_t length = 0; // a file's exact length
    uint32_t entry = 0;  // the file's index in the sized tree, or kDol, kFst
};

// Where something stood and stands: a file, main.dol or the FST. `from` is
// empty for what is new.
struct KeptMove {
    std::string path;
    std::optional<uint64_t> from;
    uint64_t to = 0;
    uint64_t size = 0;
    std::string why; // empty when it kept its place
};

// What the kept layout changed, file by file.
struct KeptLayoutReport {
    uint32_t kept = 0;           // files at their old offsets
    uint32_t moved = 0;          // files placed anew, behind everything in use
    uint32_t added = 0;          // files the old FST does not list
    uint32_t gone = 0;           // files of the old FST that the tree no longer holds
    std::vector<KeptMove> moves; // the files that moved
    KeptMove dol, fst;
    // Paths that were a file in the old layout and are a directory now, or
    // the other way round: the old entry is gone (a file's room left as
    // zeros), the new one is new.
    struct KindChange {
        std::string path;
        bool nowDirectory = false;
    };
    std::vector<KindChange> kindChanges;
    uint64_t oldEnd = 0; // where the old layout's partition data ended
    uint64_t newEnd = 0; // where the new one's does
};

// An image in a kept layout, planned.
struct KeptPlan {
    PartitionLayout layout;
    SizedTree tree;           // every file's offset placed in its FST
    std::vector<uint8_t> fst; // the FST and its name table, as the image holds them
    // The pieces in offset order: the sized tree's index of a file with data
    // of its own, or KeptPiece::kDol, KeptPiece::kFst.
    std::vector<uint32_t> pieces;
    // Of every entry of the sized tree: whether its data is a piece (false
    // for directories, empty files and files that share a slot written for
    // another).
    std::vector<bool> written;
    KeptLayoutReport report;

    KeptPiece Piece(size_t i) const;
    // Gives back the FST's memory once the image holds it.
    void ReleaseFst() { fst = std::vector<uint8_t>(); }
};

// Whether two files of the sized tree, by index, hold the same bytes.
using SameData = std::function<Result<bool>(uint32_t a, uint32_t b)>;

// Plans the tree in the layout of `old`:
// - the FST lists the old entries the tree still holds (same path, same
//   kind) in their old order, and after them, at the end of each directory's
//   entries, the new ones in listing order; old names keep their place in
//   the name table, new ones follow it;
// - every file, main.dol and the FST keeps its old offset while it fits its
//   room there (up to where the next piece or file of the old layout
//   starts) and starts behind the apploader; of files that shared a slot,
//   the first in the old FST's order keeps it, and the others with it while
//   `sameData` says they hold its bytes;
// - what moves or is new goes behind the last byte the old layout or a kept
//   piece uses: main.dol, then the FST (each on a 256-byte boundary, as the
//   format places them), then the files in FST order, each on the next
//   4-byte boundary, as every file of the build's own layout;
// - rooms left (files gone or moved) stay zeros.
// Refused: an FST or name table beyond the buffers' capacity, or a layout
// whose fields would not fit their 32 bits.
// The old layout is used up: the new FST is built in the old one's buffer.
// `paths` are the tree's.
Result<KeptPlan> PlanKeptLayout(LayoutToKeep old, const SizedTree& tree, TreePaths& paths, uint64_t apploaderSize,
                                uint64_t dolSize, const SameData& sameData);

} // namespace vantrel
