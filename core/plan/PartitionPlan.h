#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/base/Result.h"
#include "core/plan/PartitionLayout.h"
#include "core/plan/SizedTree.h"

namespace vantrel {

// What fills a piece of a partition image.
enum class PieceKind : uint8_t {
    Header,    // the partition header, patched (held by the plan)
    Boot,      // boot.bin, patched (held by the plan)
    Bi2,       // bi2.bin's first bytes, zeros where it ends early
    Apploader, // the apploader, whole
    Dol,       // main.dol, whole
    Fst,       // the FST's entries (held by the plan)
    Names,     // the FST's name table (held by the plan)
    File,      // a file of the tree, by its entry
};

// One piece of a partition image: what no piece covers is zeros.
struct PlacedPiece {
    uint64_t offset = 0; // in the partition image: the header at 0, boot.bin at its end
    uint64_t length = 0; // the bytes its source gives (a file's exact length)
    uint64_t slot = 0;   // the bytes it takes, zeros after its own: a file's up to the next 4-byte boundary
    PieceKind kind = PieceKind::File;
    uint32_t entry = 0; // File: its index in the tree

    uint64_t End() const { return offset + length; }
    uint64_t SlotEnd() const { return offset + slot; }
};

// Where the FST's entries and its name table come from when they are
// written: held whole, or made as they go.
class TableSource {
public:
    using Sink = std::function<Status(std::span<const uint8_t> chunk)>;
    virtual ~TableSource() = default;
    // The bytes of the entries (PieceKind::Fst) or of the name table
    // (PieceKind::Names), front to back, in chunks; a failure of `sink`
    // ends them and is what they give.
    virtual Status Each(PieceKind kind, const Sink& sink) const = 0;
};

// The layout of one partition image as data: its pieces in offset order,
// apart from each other, and the bytes the build holds for them. Two
// planners make it (PlanOwnLayout, PlanKeptLayout); one writer streams it
// into every form of output, which is also how verify compares an image
// with it.
//
// The tree, the FST and the name table may be the sizing pass's own buffers
// (a plan of the build's own layout): the plan must not outlive them.
class PartitionPlan {
public:
    PartitionLayout layout;
    std::vector<uint8_t> header; // the partition header, its data size patched
    std::vector<uint8_t> boot;   // boot.bin, its layout fields patched
    SizedTree tree;              // every file's offset placed in its entry

    // The pieces, in offset order.
    size_t PieceCount() const { return pieces_.size(); }
    PlacedPiece Piece(size_t i) const;
    // Where the image ends: zeros follow the last piece up to here.
    uint64_t End() const { return ImageLength(layout); }

    // Whether file `entry`'s data is a piece of its own: false for a file
    // that shares a slot written for another file with the same bytes, and
    // for empty files.
    bool HasPiece(uint32_t entry) const { return entry < ownPiece_.size() && ownPiece_[entry]; }

    // The bytes of the FST's entries (PieceKind::Fst) or of its name table
    // (PieceKind::Names), in chunks (TableSource).
    Status EachTableChunk(PieceKind kind, const TableSource::Sink& sink) const { return table_->Each(kind, sink); }
    // Gives back the memory of the tables, once the image holds them.
    void ReleaseTables() { table_.reset(); }

    // --- for the planners -----------------------------------------------
    // The pieces by id: a tree entry for a file, SystemPiece(kind) for the
    // others. Files must be placed in the tree before the ids are added.
    static constexpr uint32_t SystemPiece(PieceKind kind) { return kSystemPieces + static_cast<uint32_t>(kind); }
    void SetPieces(std::vector<uint32_t> ids, std::vector<bool> ownPiece);
    // Tables in the sizing pass's buffers, or made by the plan's own source.
    void UseTables(std::span<const uint8_t> fst, std::span<const uint8_t> names);
    void MakeTables(std::unique_ptr<TableSource> source) { table_ = std::move(source); }

private:
    static constexpr uint32_t kSystemPieces = 0xFFFFFF00;

    std::vector<uint32_t> pieces_;
    std::vector<bool> ownPiece_; // by tree entry
    std::unique_ptr<TableSource> table_;
};

// The plan's invariant: every piece lies behind the one before it and
// inside the image, its slot included. A planner that breaks it has a fault; the failure
// names the pieces.
Status CheckPiecesApart(const PartitionPlan& plan);

} // namespace vantrel
