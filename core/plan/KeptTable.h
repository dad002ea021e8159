#pragma once
#include <cstdint>
#include <vector>

#include "core/plan/PartitionPlan.h"
#include "core/plan/SizedTree.h"

namespace vantrel::kept {

// The FST of a kept layout, made as it is written rather than held: its
// entries in the new order (each file at the offset placed in the tree),
// its names where the name offsets put them, zeros between. A name table
// whose names do not follow the entries' order is made whole at the start.
class KeptTable : public TableSource {
public:
    // `order`: of every entry of the new FST, its tree entry; `nameOffsets`:
    // by tree entry; `namesSize`: the name table's bytes.
    KeptTable(const SizedTree& tree, std::vector<uint32_t> order, std::vector<uint32_t> nameOffsets,
              uint32_t rootParent, uint64_t namesSize);

    Status Each(PieceKind kind, const Sink& sink) const override;

private:
    Status EachEntry(const Sink& sink) const;
    Status EachName(const Sink& sink) const;
    // Whether every name starts behind the one before it, in the new order.
    bool NamesInOrder() const;

    SizedTree tree_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> nameOffsets_;
    uint32_t rootParent_;
    uint64_t namesSize_;
    std::vector<uint8_t> names_; // the whole name table, when its names are out of order
};

} // namespace vantrel::kept
