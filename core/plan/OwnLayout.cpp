/*
 * Plans the build's own layout. ComputeLayout places each piece from the measured sizes, and the
 * plan is refused if its fields cannot be stored. The header and boot.bin copies are then patched,
 * every file entry is shifted to its place, and the plan borrows the sizing pass's FST and name
 * buffers. The piece list is the seven system pieces in image order, followed by each non-empty
 * file in entry order.
 */
#include "core/plan/OwnLayout.h"

#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

Result<PlannedPartition> PlanOwnLayout(PlanInputs in)
{
    const SizedTree& tree = in.tree;
    PlannedPartition planned;
    PartitionPlan& plan = planned.plan;
    plan.layout = ComputeLayout(in.apploaderSize, in.dolSize, uint64_t{tree.Count()} * fst::kEntrySize, in.rawNamesSize,
                                in.dataSize);
    const PartitionLayout& layout = plan.layout;
    if (!LayoutFitsFields(layout))
        return Fail(FailureKind::Refused, messages::LayoutTooLarge());
    plan.header = std::move(in.header);
    plan.boot = std::move(in.boot);
    PatchPartitionHeader(plan.header.data(), layout);
    PatchBootBin(plan.boot.data(), layout);
    // This shifts offsets in place, in the sizing pass's FST buffer, which is the same buffer
    // UseTables hands to the plan below. A second call would add dataStart again.
    RelocateFileEntries(tree.fst, layout);
    plan.tree = tree;
    // The spans borrow the tree's buffers; they are not copied. The plan must not outlive them.
    plan.UseTables({tree.fst, static_cast<size_t>(layout.fstSize)},
                   {tree.names, static_cast<size_t>(layout.namesSize)});

    std::vector<uint32_t> pieces;
    pieces.reserve(tree.Count() + 7);
    for (const PieceKind kind : {PieceKind::Header, PieceKind::Boot, PieceKind::Bi2, PieceKind::Apploader,
                                 PieceKind::Dol, PieceKind::Fst, PieceKind::Names})
        pieces.push_back(PartitionPlan::SystemPiece(kind));
    std::vector<bool> ownPiece(tree.Count(), false);
    // Entry 0, the root, is skipped. Directories and empty files get no piece and stay false in
    // ownPiece.
    for (uint32_t i = 1; i < tree.Count(); ++i) {
        const fst::Entry e = tree.At(i);
        if (!e.IsDirectory() && e.size != 0) {
            pieces.push_back(i);
            ownPiece[i] = true;
        }
    }
    plan.SetPieces(std::move(pieces), std::move(ownPiece));
    return planned;
}

} // namespace vantrel
