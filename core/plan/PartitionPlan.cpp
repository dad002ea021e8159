/*
 * Turns a plan's piece ids into placed pieces and checks the plan's invariant. Ids below
 * kSystemPieces are tree entries. The ids above map to a PieceKind, placed from the layout's
 * fields. The piece's offset is moved past the partition header in both cases. HeldTables serves
 * the FST and name table from borrowed spans. CheckPiecesApart walks Piece in order, comparing
 * each start with the previous slot's end and the last end with End.
 */
#include "core/plan/PartitionPlan.h"

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

PlacedPiece PartitionPlan::Piece(size_t i) const
{
    const uint32_t id = pieces_[i];
    if (id < kSystemPieces) {
        const uint32_t size = tree.SizeOf(id);
        // Tree offsets are partition-data offsets, so the header size is added to them. The slot
        // rounds the length up to kSlotAlign: with 4-byte slots, a 5-byte file takes 8.
        return {header::kSize + tree.OffsetOf(id), size, RoundUp(size, fst::kSlotAlign), PieceKind::File, id};
    }
    const auto kind = static_cast<PieceKind>(id - kSystemPieces);
    const PartitionLayout& l = layout;
    // The build's own layout pads the apploader, main.dol and the name table
    // up to the next piece (PartitionLayout's pads); a kept layout has no pads.
    switch (kind) {
    case PieceKind::Header: return {0, header::kSize, header::kSize, kind};
    case PieceKind::Boot: return {header::kSize, boot::kSize, boot::kSize, kind};
    case PieceKind::Bi2: return {header::kSize + boot::kSize, bi2::kSize, bi2::kSize, kind};
    case PieceKind::Apploader:
        return {header::kSize + apploader::kOffset, l.apploaderSize, l.apploaderSize + l.apploaderPad, kind};
    case PieceKind::Dol: return {header::kSize + l.dolOffset, l.dolSize, l.dolSize + l.dolPad, kind};
    case PieceKind::Fst: return {header::kSize + l.fstOffset, l.fstSize, l.fstSize, kind};
    // The name table's slot includes fstPad, so it reaches dataStart, where the first file's piece
    // starts.
    case PieceKind::Names: return {header::kSize + l.fstOffset + l.fstSize, l.namesSize, l.namesSize + l.fstPad, kind};
    case PieceKind::File: break;
    }
    // File ids never reach this point; the case only gives an empty piece.
    return {};
}

void PartitionPlan::SetPieces(std::vector<uint32_t> ids, std::vector<bool> ownPiece)
{
    pieces_ = std::move(ids);
    ownPiece_ = std::move(ownPiece);
}

namespace {

// Tables held whole elsewhere: the sizing pass's buffers.
class HeldTables : public TableSource {
public:
    HeldTables(std::span<const uint8_t> fst, std::span<const uint8_t> names) : fst_(fst), names_(names) {}
    Status Each(PieceKind kind, const Sink& sink) const override
    {
        const std::span<const uint8_t> bytes = kind == PieceKind::Fst ? fst_ : names_;
        // An empty table calls `sink` not at all, rather than once with no bytes.
        return bytes.empty() ? Status() : sink(bytes);
    }

private:
    std::span<const uint8_t> fst_, names_;
};

} // namespace

void PartitionPlan::UseTables(std::span<const uint8_t> fst, std::span<const uint8_t> names)
{
    // Replaces any source set before. The spans are held, not copied, so their buffers must
    // outlive the plan.
    table_ = std::make_unique<HeldTables>(fst, names);
}

namespace {

std::string Describe(const PlacedPiece& piece)
{
    // Indexed by PieceKind, so the order of these names must match the enum's order up to Names.
    static const char* const names[] = {
        "the partition header", "boot.bin", "bi2.bin", "the apploader", "main.dol", "the FST", "the FST's name table"};
    const std::string what = piece.kind == PieceKind::File ? "the file of entry " + std::to_string(piece.entry)
                                                           : names[static_cast<size_t>(piece.kind)];
    return what + " (" + Hex(piece.length) + " bytes at " + Hex(piece.offset) + ")";
}

} // namespace

Status CheckPiecesApart(const PartitionPlan& plan)
{
    // `end` is the previous piece's slot end. A piece may start exactly there, but not before it,
    // because its slot's zeros count as taken.
    uint64_t end = 0;
    PlacedPiece last{};
    for (size_t i = 0; i < plan.PieceCount(); ++i) {
        const PlacedPiece piece = plan.Piece(i);
        if (piece.offset < end)
            return Fail(FailureKind::Refused, "the layout places " + Describe(piece) + " over " + Describe(last));
        end = piece.SlotEnd();
        last = piece;
    }
    // With no pieces, `end` stays 0 and the check passes.
    if (end > plan.End())
        return Fail(FailureKind::Refused,
                    "the layout places " + Describe(last) + " past the image's end at " + Hex(plan.End()));
    return {};
}

} // namespace vantrel
