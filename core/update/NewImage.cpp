/*
 * Presents the partition image a plan lays out as one readable byte range, and finds where it
 * differs from the image as it stood. Make copies the plan's FST and name tables into one buffer.
 * Read binary-searches the plan's offset-ordered pieces and hands each stretch to ReadPiece, which
 * takes bytes from the plan, that buffer, a folder file or the old image, with zeros in gaps and
 * slot padding. Differences walks the pieces in order and passes each gap, piece body and padding
 * to Compare, which reads only covered runs and records differing stretches in a ChangeSet.
 */
#include "core/update/NewImage.h"

#include <algorithm>
#include <cstring>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"
#include "core/update/Differences.h"

namespace vantrel::update {

using namespace format;

namespace {

// Compared and read a piece at a time.
constexpr size_t kChunk = 1 << 20;

} // namespace

Result<std::unique_ptr<NewImage>> NewImage::Make(PartitionPlan& plan, PieceSources sources, ImageSource& old,
                                                 FileSystem& files)
{
    // The constructor is private, so the object is made with new here rather than make_unique.
    std::unique_ptr<NewImage> image(new NewImage(plan, std::move(sources), old, files));
    // The FST's chunks go in first and the names' after them, so ReadPiece finds the names at
    // layout.fstSize into table_; this holds only if the FST chunks add up to that size.
    for (const PieceKind kind : {PieceKind::Fst, PieceKind::Names}) {
        Status made = plan.EachTableChunk(kind, [&](std::span<const uint8_t> chunk) {
            image->table_.insert(image->table_.end(), chunk.begin(), chunk.end());
            return Status();
        });
        if (!made)
            return made.TakeFailure();
    }
    return image;
}

std::optional<uint64_t> NewImage::OwnOffset(const PlacedPiece& piece) const
{
    switch (piece.kind) {
    // Without a folder file, bi2 is read from just after the header and boot block, so its bytes
    // are the image's own where they stood.
    case PieceKind::Bi2: return sources_.bi2 ? std::nullopt : std::optional<uint64_t>(header::kSize + boot::kSize);
    case PieceKind::Apploader:
        // An apploader or DOL counts as the image's own only when no folder file replaces it and
        // the plan kept its old length; a resized one must be read and compared.
        if (sources_.apploader || piece.length != sources_.oldApploaderLength)
            return std::nullopt;
        return header::kSize + apploader::kOffset;
    case PieceKind::Dol:
        if (sources_.dol || piece.length != sources_.oldDolLength)
            return std::nullopt;
        return header::kSize + sources_.oldDolOffset;
    case PieceKind::File: {
        return sources_.files.InImage(piece.entry)
                   ? std::optional<uint64_t>(header::kSize + sources_.files.ImageOffset(piece.entry))
                   : std::nullopt;
    }
    // Header, boot, FST and names come from the plan, so they are never treated as unmoved.
    default: return std::nullopt;
    }
}

Status NewImage::ReadFile(const std::string& path, uint64_t at, uint8_t* buffer, size_t size)
{
    // One file is held open: a different path closes the last one before opening the next, so
    // consecutive reads of one file reopen nothing.
    if (!open_ || path != openPath_) {
        open_.reset();
        Result<std::unique_ptr<InputFile>> file = files_.OpenRead(path);
        if (!file)
            return Fail(FailureKind::Unreadable, messages::UnableToOpen(path, file.failure().text));
        open_ = std::move(*file);
        openPath_ = path;
    }
    size_t filled = 0;
    // ReadAt may give fewer bytes than asked; the loop keeps reading until the buffer is full or a
    // read returns zero at the file's end.
    while (filled < size) {
        Result<size_t> got = open_->ReadAt(at + filled, buffer + filled, size - filled);
        if (!got)
            return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, got.failure().text));
        if (*got == 0)
            break;
        filled += *got;
    }
    // What the file no longer holds: zeros for bi2.bin (which gives its first
    // bytes), a change for a file that was measured.
    std::memset(buffer + filled, 0, size - filled);
    if (filled < size && path != sources_.bi2.value_or(""))
        return Fail(FailureKind::Changed, messages::FileChanged(path));
    return {};
}

Status NewImage::ReadPiece(const PlacedPiece& piece, uint64_t at, uint8_t* buffer, size_t size)
{
    // `at` is relative to the piece, so held tables are copied from that far in, and file reads
    // start that far into the file or past the piece's old offset.
    const auto held = [&](const uint8_t* bytes) {
        std::memcpy(buffer, bytes + at, size);
        return Status();
    };
    const auto file = [&](const std::optional<std::string>& path, uint64_t oldOffset) {
        return path ? ReadFile(*path, at, buffer, size) : old_.ReadAt(oldOffset + at, buffer, size);
    };
    switch (piece.kind) {
    case PieceKind::Header: return held(plan_.header.data());
    case PieceKind::Boot: return held(plan_.boot.data());
    case PieceKind::Fst: return held(table_.data());
    case PieceKind::Names: return held(table_.data() + plan_.layout.fstSize);
    case PieceKind::Bi2: return file(sources_.bi2, header::kSize + boot::kSize);
    case PieceKind::Apploader: return file(sources_.apploader, header::kSize + apploader::kOffset);
    case PieceKind::Dol: return file(sources_.dol, header::kSize + sources_.oldDolOffset);
    case PieceKind::File: {
        // A tree file's source is chosen per entry by FileSources: the old image at its data
        // offset past the header, or the folder file from its start.
        if (sources_.files.InImage(piece.entry))
            return old_.ReadAt(header::kSize + sources_.files.ImageOffset(piece.entry) + at, buffer, size);
        return ReadFile(sources_.files.Path(piece.entry), at, buffer, size);
    }
    }
    return {};
}

Status NewImage::Read(uint64_t offset, uint8_t* buffer, size_t size)
{
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(plan_.PieceCount());
    // The last piece that starts at or before `offset`; -1 when none does.
    std::ptrdiff_t i = -1;
    // Example: pieces at 0, 0x440 and 0x2440 with offset 0x1000 end the search with i = 1.
    for (std::ptrdiff_t low = 0, high = count; low < high;) {
        const std::ptrdiff_t mid = (low + high) / 2;
        if (plan_.Piece(static_cast<size_t>(mid)).offset <= offset) {
            i = mid;
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // Each turn reads from piece i while offset is inside it, or writes zeros up to the next
    // piece; i only moves forward, since offset only grows.
    while (size > 0) {
        size_t run;
        if (i >= 0) {
            const PlacedPiece piece = plan_.Piece(static_cast<size_t>(i));
            if (offset < piece.End()) {
                run = static_cast<size_t>(std::min<uint64_t>(size, piece.End() - offset));
                if (Status read = ReadPiece(piece, offset - piece.offset, buffer, run); !read)
                    return read;
                offset += run;
                buffer += run;
                size -= run;
                continue;
            }
        }
        // Zeros up to the next piece: its slot's padding, or a gap.
        const uint64_t next = i + 1 < count ? plan_.Piece(static_cast<size_t>(i + 1)).offset : plan_.End();
        // Having reached the next piece's start, move to it and read it in the next turn instead
        // of writing zeros.
        if (offset >= next && i + 1 < count) {
            ++i;
            continue;
        }
        // Past the last piece's slot the zeros run to plan End, and once offset is past that, the
        // rest of the request is zeros. Example: piece 0 at 0 with length 0x440 and the next at
        // 0x2440; 0x100 bytes at 0x400 take 0x40 from piece 0, then 0xC0 zeros.
        run = static_cast<size_t>(offset >= next ? size : std::min<uint64_t>(size, next - offset));
        std::memset(buffer, 0, run);
        offset += run;
        buffer += run;
        size -= run;
    }
    return {};
}

Status NewImage::Compare(uint64_t offset, uint64_t size, const Coverage& coverage, ChangeSet& changes)
{
    // Both buffers hold one chunk at most, which bounds each run asked of Coverage.
    std::vector<uint8_t> mine(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
    std::vector<uint8_t> theirs(mine.size());
    const uint64_t oldSize = old_.Size();
    while (size > 0) {
        bool covered = false;
        // Coverage splits the stretch into runs marked covered or not; an uncovered run reads
        // neither image and only moves offset on.
        const uint64_t run = coverage.Run(offset, std::min<uint64_t>(size, kChunk), covered);
        if (covered) {
            const size_t n = static_cast<size_t>(run);
            if (Status read = Read(offset, mine.data(), n); !read)
                return read;
            // inOld is how much of the run the old image still holds. Example: old size 0x1000,
            // offset 0xF00, run 0x200 gives inOld 0x100, and the other 0x100 is compared with
            // zeros.
            const size_t inOld = static_cast<size_t>(offset >= oldSize ? 0 : std::min<uint64_t>(n, oldSize - offset));
            if (inOld != 0) {
                if (Status read = old_.ReadAt(offset, theirs.data(), inOld); !read)
                    return Fail(FailureKind::Unreadable,
                                "cannot read the image at " + Hex(offset) + ": " + read.failure().text);
                AddDifferences(changes, offset, mine.data(), theirs.data(), inOld);
            }
            if (inOld < n) {
                // Past the old end the file grows with zeros.
                std::memset(theirs.data(), 0, n - inOld);
                AddDifferences(changes, offset + inOld, mine.data() + inOld, theirs.data(), n - inOld);
            }
        }
        offset += run;
        size -= run;
    }
    return {};
}

Result<ChangeSet> NewImage::Differences(const Coverage& coverage)
{
    ChangeSet changes;
    // Both lengths are kept so the change set also carries the image growing or shrinking.
    changes.oldLength = old_.Size();
    changes.newLength = plan_.End();
    uint64_t at = 0;
    for (size_t i = 0; i < plan_.PieceCount(); ++i) {
        const PlacedPiece piece = plan_.Piece(i);
        // The stretch from the last slot's end up to this piece is compared as a gap, so gaps,
        // pieces, paddings and tail together run from 0 to newLength.
        if (Status gap = Compare(at, piece.offset - at, coverage, changes); !gap)
            return gap.TakeFailure();
        const std::optional<uint64_t> own = OwnOffset(piece);
        // A piece is skipped only when its bytes are the image's own, sit where they stood and end
        // within the old image, so new and old bytes there match; one reaching past the old end
        // would meet zeros and must be compared.
        const bool unmoved = own && *own == piece.offset && piece.End() <= changes.oldLength;
        if (!unmoved) {
            if (Status compared = Compare(piece.offset, piece.length, coverage, changes); !compared)
                return compared.TakeFailure();
        }
        // Padding is compared even for an unmoved piece, since the old image may hold other bytes
        // where the new one has zeros.
        if (Status padding = Compare(piece.End(), piece.SlotEnd() - piece.End(), coverage, changes); !padding)
            return padding.TakeFailure();
        at = piece.SlotEnd();
    }
    // Bytes after the last slot, up to plan End, are compared too.
    if (at < changes.newLength) {
        if (Status tail = Compare(at, changes.newLength - at, coverage, changes); !tail)
            return tail.TakeFailure();
    }
    return changes;
}

} // namespace vantrel::update
