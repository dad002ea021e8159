#include "core/build/KeptWriter.h"

#include "core/base/HexText.h"
#include "core/format/Field.h"
#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

namespace {

bool IsFile(uint32_t piece)
{
    return piece != KeptPiece::kDol && piece != KeptPiece::kFst;
}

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

Status KeptWriter::ZerosTo(uint64_t offset)
{
    if (offset == at_)
        return {};
    // The plan's pieces lie apart; anything else would write the image
    // backwards.
    if (offset < at_)
        return Fail(FailureKind::Refused,
                    "the kept layout places two pieces over each other at partition-data offset " + Hex(offset));
    const Status padded = AppendZeros(copy_, offset - at_);
    at_ = offset;
    return padded;
}

Status KeptWriter::WriteFile(const KeptPiece& piece, Result<std::unique_ptr<InputFile>> opened, const std::string& path,
                             Measured measured)
{
    if (Status padded = ZerosTo(piece.offset); !padded)
        return padded;
    const uint64_t slot = RoundUp(piece.length, fst::kSlotAlign);
    if (Status copied = AppendOpened(copy_, std::move(opened), path, slot, piece.length, measured); !copied)
        return copied;
    at_ += slot;
    progress_.FileWritten(slot);
    return {};
}

Status KeptWriter::WriteSystemPiece(const KeptPiece& piece)
{
    if (Status padded = ZerosTo(piece.offset); !padded)
        return padded;
    Status written;
    if (piece.entry == KeptPiece::kFst) {
        written = WriteImage(copy_, plan_.fst.data(), piece.length);
        plan_.ReleaseFst();
    } else {
        written = AppendFile(copy_, dolPath_, piece.length, piece.length, Measured::Exactly);
    }
    at_ += piece.length;
    return written;
}

Status KeptWriter::Drain()
{
    for (; next_ < plan_.pieces.size(); ++next_) {
        const uint32_t id = plan_.pieces[next_];
        if (IsFile(id) && id >= walked_)
            return {}; // held back until the walk reaches it
        const KeptPiece piece = plan_.Piece(next_);
        Status written;
        if (!IsFile(id)) {
            written = WriteSystemPiece(piece);
        } else {
            // A file the walk passed before its turn, opened by its path; a
            // cancel is heard after it, as after every file of the walk.
            const std::string path = pathOf_(id);
            written = WriteFile(piece, copy_.files->OpenRead(path), path, Measured::Exactly);
            if (written)
                written = progress_.Poll();
        }
        if (!written)
            return written;
    }
    return {};
}

Status KeptWriter::Reached(uint32_t entry, uint64_t size, const std::string& path, DirectoryListing& listing,
                           const DirectoryEntry& listed)
{
    walked_ = entry + 1;
    const Measured measured = listed.measured ? Measured::Shorter : Measured::Exactly;
    if (next_ < plan_.pieces.size() && plan_.pieces[next_] == entry) {
        if (Status written =
                WriteFile(plan_.Piece(next_), listing.OpenFile(*copy_.files, path, listed), path, measured);
            !written)
            return written;
        ++next_;
        return Drain();
    }
    if (!plan_.written[entry]) {
        // An empty file is read as the build's own pass reads it: a read
        // that finds its end.
        Result<std::unique_ptr<InputFile>> opened = listing.OpenFile(*copy_.files, path, listed);
        if (size == 0)
            return AppendOpened(copy_, std::move(opened), path, 0, 0, measured);
        return CheckLength(std::move(opened), path, size, copy_);
    }
    return {}; // its turn comes after files the walk has not reached yet
}

Status KeptWriter::Finish()
{
    walked_ = UINT32_MAX;
    if (Status drained = Drain(); !drained)
        return drained;
    return ZerosTo(plan_.layout.totalSize);
}

Status KeptWritingPass::FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry,
                                  uint64_t size, uint64_t)
{
    return writer_.Reached(ctx.EntryCount() - 1, size, ctx.lister->Join(ctx.path, entry.name), listing, entry);
}

} // namespace vantrel
