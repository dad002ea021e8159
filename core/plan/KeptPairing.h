#pragma once
#include <cstdint>
#include <vector>

#include "core/base/Result.h"
#include "core/plan/KeptLayoutReport.h"
#include "core/plan/OldTable.h"
#include "core/plan/SizedTree.h"
#include "core/plan/TreePaths.h"

// The first steps of a kept layout's plan: which entry of the tree is which
// entry of the old FST, and the new FST's order.
namespace vantrel::kept {

constexpr uint32_t kNone = UINT32_MAX;

struct Pairing {
    std::vector<uint32_t> oldOf; // of every tree entry: the old entry of the same path and kind, or kNone
    std::vector<KeptLayoutReport::KindChange> kindChanges;
};

// Pairs every entry of the tree with the old entry of the same path, one
// directory at a time. Listings usually give the old order: entries are
// paired in step while their names agree, and by sorted names after that.
Pairing PairWithOld(const SizedTree& tree, const OldTable& old, TreePaths& paths);

// The bytes of the new FST with its name table, up to a 4-byte boundary:
// the old name table's `oldNamesBytes` keep their place, the new names
// follow them. Refused beyond the capacity of an FST and its name table.
Result<uint64_t> KeptTableBytes(const SizedTree& tree, const std::vector<uint32_t>& oldOf, uint64_t oldNamesBytes);

// The new FST's order, of every entry its tree entry: the old entries still
// there in their old order, each directory's new entries after them, in
// listing order.
std::vector<uint32_t> OrderLikeOld(const SizedTree& tree, const std::vector<uint32_t>& oldOf);

// Where each entry's name lies in the new name table: an old name where it
// was, a new one behind the old table, in the order given. Each entry's
// pairing gives way to its name's offset, so the pairing is used up, and so
// is the old table, whose memory goes with it.
struct NameOffsets {
    std::vector<uint32_t> of; // by tree entry
    uint32_t rootParent = 0;  // the root's parent field, as the old FST holds it
};
NameOffsets NameOffsetsOf(OldTable old, const SizedTree& tree, std::vector<uint32_t> oldOf,
                          const std::vector<uint32_t>& order);

} // namespace vantrel::kept
