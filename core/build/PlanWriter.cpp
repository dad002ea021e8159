#include "core/build/PlanWriter.h"

#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

namespace {

// A file whose data lies in a slot written for another file with the same
// bytes is only checked to be as long as it was.
Status CheckLength(Result<std::unique_ptr<InputFile>> opened, const std::string& path, uint64_t size,
                   const CopyContext& copy)
{
    if (!opened)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(path, opened.failure().text));
    Result<uint64_t> length = (*opened)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, length.failure().text));
    if (*length != size)
        return Fail(FailureKind::Changed, messages::FileChanged(path, copy.what));
    return {};
}

} // namespace

Status PlanWriter::ZerosTo(uint64_t offset)
{
    if (offset == at_)
        return {};
    // The plan's pieces lie apart (CheckPiecesApart); anything else would
    // write the image backwards.
    if (offset < at_)
        return Fail(FailureKind::Refused, "the layout places two pieces over each other at " + Hex(offset));
    const Status padded = AppendZeros(copy_, offset - at_);
    at_ = offset;
    return padded;
}

Status PlanWriter::WriteFile(const PlacedPiece& piece, Result<std::unique_ptr<InputFile>> opened,
                             const std::string& path, Measured measured)
{
    if (Status padded = ZerosTo(piece.offset); !padded)
        return padded;
    if (Status copied = AppendOpened(copy_, std::move(opened), path, piece.slot, piece.length, measured); !copied)
        return copied;
    at_ = piece.SlotEnd();
    progress_.FileWritten(piece.slot);
    return {};
}

Status PlanWriter::WriteHeld(const PlacedPiece& piece, std::span<const uint8_t> data)
{
    if (Status written = WriteImage(copy_, data.data(), data.size()); !written)
        return written;
    at_ += data.size();
    return ZerosTo(piece.SlotEnd());
}

Status PlanWriter::WriteTable(const PlacedPiece& piece)
{
    const Status written = plan_.EachTableChunk(piece.kind, [&](std::span<const uint8_t> chunk) {
        at_ += chunk.size();
        return WriteImage(copy_, chunk.data(), chunk.size());
    });
    if (!written)
        return written;
    return ZerosTo(piece.SlotEnd());
}

Status PlanWriter::WriteOther(const PlacedPiece& piece)
{
    if (Status padded = ZerosTo(piece.offset); !padded)
        return padded;
    switch (piece.kind) {
    case PieceKind::Header: return WriteHeld(piece, plan_.header);
    case PieceKind::Boot: {
        Status written = WriteHeld(piece, plan_.boot);
        // What follows may take long: a file system that refuses the image
        // says so now.
        if (written) {
            if (Status flushed = copy_.out->Flush(); !flushed)
                written = Fail(FailureKind::Unwritable,
                               messages::CannotWriteOutput(copy_.outPath, flushed.failure().text, copy_.what));
        }
        return written;
    }
    case PieceKind::Fst: return WriteTable(piece);
    case PieceKind::Names: {
        Status written = WriteTable(piece);
        plan_.ReleaseTables();
        return written;
    }
    case PieceKind::Bi2:
    case PieceKind::Apploader:
    case PieceKind::Dol: break;
    case PieceKind::File: return Fail(FailureKind::Refused, "a file of the tree written as a piece of its own");
    }
    // bi2.bin gives its first bytes, zeros where it ends early; the apploader
    // and main.dol are copied whole, at the lengths the plan was made for.
    const bool bi2 = piece.kind == PieceKind::Bi2;
    const std::string& path = bi2 ? files_.bi2 : piece.kind == PieceKind::Apploader ? files_.apploader : files_.dol;
    if (Status copied = AppendFile(copy_, path, piece.slot, piece.length, bi2 ? Measured::No : Measured::Exactly);
        !copied)
        return copied;
    at_ = piece.SlotEnd();
    return {};
}

Status PlanWriter::Drain()
{
    for (; next_ < plan_.PieceCount(); ++next_) {
        const PlacedPiece piece = plan_.Piece(next_);
        if (piece.kind != PieceKind::File) {
            if (Status written = WriteOther(piece); !written)
                return written;
            continue;
        }
        if (piece.entry >= walked_)
            return {}; // held back until the walk reaches it
        // A file the walk passed before its turn, opened by its path; a
        // cancel is heard after it, as after every file of the walk.
        const std::string path = pathOf_(piece.entry);
        Status written = WriteFile(piece, copy_.files->OpenRead(path), path, Measured::Exactly);
        if (written)
            written = progress_.Poll();
        if (!written)
            return written;
    }
    return {};
}

Status PlanWriter::Reached(uint32_t entry, uint64_t size, const std::string& path, DirectoryListing& listing,
                           const DirectoryEntry& listed)
{
    walked_ = entry + 1;
    // Exactly the length stored, whoever measured it: a file that gives a
    // byte more than its listing said has changed, as one that gives less.
    const Measured measured = Measured::Exactly;
    if (next_ < plan_.PieceCount()) {
        const PlacedPiece piece = plan_.Piece(next_);
        if (piece.kind == PieceKind::File && piece.entry == entry) {
            if (Status written = WriteFile(piece, listing.OpenFile(*copy_.files, path, listed), path, measured);
                !written)
                return written;
            ++next_;
            return Drain();
        }
    }
    if (plan_.HasPiece(entry))
        return {}; // its turn comes after files the walk has not reached yet
    // An empty file is read as every file is, by a read that finds its end;
    // one that shares another's slot is checked to be as long as it was.
    Result<std::unique_ptr<InputFile>> opened = listing.OpenFile(*copy_.files, path, listed);
    Status checked = size == 0 ? AppendOpened(copy_, std::move(opened), path, 0, 0, measured)
                               : CheckLength(std::move(opened), path, size, copy_);
    if (checked)
        progress_.FileWritten(0);
    return checked;
}

Status PlanWriter::Finish()
{
    walked_ = UINT32_MAX;
    if (Status drained = Drain(); !drained)
        return drained;
    return ZerosTo(plan_.End());
}

} // namespace vantrel
