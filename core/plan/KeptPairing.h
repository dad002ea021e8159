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

struct NewOrder {
    std::vector<uint32_t> order; // of every entry of the new FST: its tree entry
    uint64_t tableBytes = 0;     // the new FST with its name table, up to a 4-byte boundary
};

// The new FST's order: the old entries still there in their old order, each
// directory's new entries after them, in listing order. The name table keeps
// the old one's `oldNamesBytes` and adds the new names behind them. Refused:
// a table beyond the capacity of an FST and its name table.
Result<NewOrder> OrderLikeOld(const SizedTree& tree, const std::vector<uint32_t>& oldOf, uint64_t oldNamesBytes);

// The new FST in the order given, built in the old table's bytes: the old
// names where they were (those of entries that are gone become zeros), the
// new names behind the old name table. Each entry's pairing gives way to its
// name's offset as it is built, so both are used up.
std::vector<uint8_t> BuildKeptFst(OldTable old, const SizedTree& tree, std::vector<uint32_t> oldOf,
                                  const NewOrder& order);

} // namespace vantrel::kept
