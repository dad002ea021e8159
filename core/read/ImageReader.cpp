/*
 * Opens an image by reading the partition header, boot.bin and bi2.bin, checking that boot.bin
 * puts main.dol and the FST behind the apploader's start and inside the partition data, then
 * reading and parsing the FST. The apploader's and main.dol's lengths are measured only after
 * that, because the nearest file start after each piece is one of the bounds on its length. A
 * length comes from the piece's own header when that leaves 1 to kMaxPieceGap zero bytes before
 * the next start, else from the last nonzero byte near the end of the gap. Reopen repeats every
 * size-dependent step on a reader whose source has been cut shorter.
 */
#include "core/read/ImageReader.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Dol.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

namespace {

// A piece is followed by 1 to 256 zero bytes up to the next one.
constexpr uint64_t kMaxPieceGap = partition::kPieceAlign;

// Layout faults are reported as Corrupt; read failures go through CannotRead and are reported as
// Unreadable.
Failure Corrupt(std::string text)
{
    return Fail(FailureKind::Corrupt, std::move(text));
}

// Where the files' data next starts after the apploader's start and after
// main.dol's: `end` when nothing does. Files may lie in any order; one that
// starts where a piece does overlaps it, which inspection says.
struct FilesAfter {
    uint64_t apploader, dol;
};
// Entry 0, the root, is skipped, and so are directories and empty files, which hold no data. Only
// starts strictly after a piece's start count, so a file starting exactly at a piece does not
// shrink that piece's gap to zero. Example: with main.dol at 0x9000, file starts 0x8000 and
// 0x10000 give dol = 0x10000.
FilesAfter NextFileStarts(const FstTable& table, uint64_t dolOffset, uint64_t end)
{
    FilesAfter next{end, end};
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const format::fst::Entry entry = table.Fields(i);
        const uint64_t start = UnpackOffset(entry.dataOffset);
        if (entry.IsDirectory() || entry.size == 0)
            continue;
        if (start > apploader::kOffset)
            next.apploader = std::min(next.apploader, start);
        if (start > dolOffset)
            next.dol = std::min(next.dol, start);
    }
    return next;
}

// Where the next of `pieces` starts after `from`, or the files' data at
// `filesNext` when that comes first.
uint64_t NextStart(std::initializer_list<uint64_t> pieces, uint64_t from, uint64_t filesNext)
{
    uint64_t next = filesNext;
    for (const uint64_t piece : pieces) {
        if (piece > from)
            next = std::min(next, piece);
    }
    return next;
}

} // namespace

Result<std::unique_ptr<ImageReader>> ImageReader::Open(ImageSource& source)
{
    // The constructor is private, so std::make_unique cannot reach it and the reader is built with
    // new.
    std::unique_ptr<ImageReader> reader(new ImageReader(source));
    if (Status loaded = reader->Load(); !loaded)
        return loaded.TakeFailure();
    return reader;
}

Result<std::unique_ptr<ImageReader>> ImageReader::Reopen(std::unique_ptr<ImageReader> reader)
{
    // The window may still hold bytes read ahead before the source was cut, so it is cleared
    // before anything is read again.
    reader->window_.Reset();
    // The FST bytes in table_ are kept, but its bounds are checked again against the new size, and
    // the lengths are measured again because the partition end that bounds them has moved.
    if (Status checked = reader->CheckSize(); !checked)
        return checked.TakeFailure();
    if (Status checked = reader->CheckPieces(); !checked)
        return checked.TakeFailure();
    if (Status measured = reader->MeasurePieces(); !measured)
        return measured.TakeFailure();
    return reader;
}

uint64_t ImageReader::PartitionSize() const
{
    // Valid only once CheckSize has passed, which guarantees the source is longer than the header.
    return source_.Size() - header::kSize;
}

uint32_t ImageReader::DataSizeField() const
{
    return header::kDataSize.Get(header_.data());
}
uint32_t ImageReader::DolOffsetField() const
{
    return boot::kDolOffset.Get(boot_.data());
}
uint32_t ImageReader::FstOffsetField() const
{
    return boot::kFstOffset.Get(boot_.data());
}
uint32_t ImageReader::FstSizeField() const
{
    return boot::kFstSize.Get(boot_.data());
}
uint32_t ImageReader::FstMaxSizeField() const
{
    return boot::kFstMaxSize.Get(boot_.data());
}
uint64_t ImageReader::DolOffset() const
{
    return boot::kDolOffset.GetBytes(boot_.data());
}
uint64_t ImageReader::FstOffset() const
{
    return boot::kFstOffset.GetBytes(boot_.data());
}
uint64_t ImageReader::FstSize() const
{
    return boot::kFstSize.GetBytes(boot_.data());
}

std::string ImageReader::GameId() const
{
    return std::string(boot_.begin(), boot_.begin() + boot::kGameIdSize);
}

std::string ImageReader::Title() const
{
    const auto begin = boot_.begin() + boot::kTitleOffset;
    // The title ends at its first zero byte, or at the end of its field when the field holds none.
    return std::string(begin, std::find(begin, begin + boot::kTitleSize, 0));
}

ImageRange ImageReader::ApploaderRange() const
{
    // boot.bin's offsets are partition-data offsets, while the source is addressed by file offset,
    // so the header's size is added.
    return {header::kSize + apploader::kOffset, apploaderLength_};
}

ImageRange ImageReader::DolRange() const
{
    return {header::kSize + DolOffset(), dolLength_};
}

ImageRange ImageReader::FileRange(uint32_t index) const
{
    const format::fst::Entry entry = table_.Fields(index);
    return {header::kSize + UnpackOffset(entry.dataOffset), entry.size};
}

Status ImageReader::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    Status read = source_.ReadAt(offset, buffer, size);
    if (read)
        return {};
    return CannotRead(offset, size, read.failure());
}

Failure ImageReader::CannotRead(uint64_t offset, uint64_t size, const Failure& why) const
{
    const std::string where = "cannot read " + Hex(size) + " bytes at " + Hex(offset) + " of the image";
    // The source's own reason is kept when it gives one; otherwise the image's size is named
    // instead, and either way the failure is Unreadable.
    if (why.kind == FailureKind::Unreadable)
        return Fail(FailureKind::Unreadable, where + ": " + why.text);
    return Fail(FailureKind::Unreadable, where + " (" + Hex(source_.Size()) + " bytes)");
}

template <class Visit> Status ImageReader::EachChunk(ImageRange range, Visit&& visit)
{
    if (range.length == 0)
        return {};
    // A range that fits the window is taken in one go, possibly from bytes already read ahead; the
    // single visit's answer does not matter.
    if (range.length <= kWindowSize) {
        Result<std::span<const uint8_t>> bytes = window_.Bytes(range.offset, static_cast<size_t>(range.length));
        if (!bytes)
            return CannotRead(range.offset, range.length, bytes.failure());
        visit(*bytes);
        return {};
    }
    // A window-sized chunk at a time, each read exactly but for the start
    // of the first that the window may hold already (a long file after a
    // short one). A failure names the chunk.
    for (uint64_t done = 0; done < range.length;) {
        const uint64_t at = range.offset + done;
        const size_t size = static_cast<size_t>(std::min<uint64_t>(range.length - done, kWindowSize));
        // The part at the start of this chunk that the window already holds, possibly none; only
        // the rest is read.
        const std::span<const uint8_t> held = window_.Held(at, size);
        // A visit that gives false ends the walk with success; the caller keeps the reason itself,
        // as ReadRange does in `given`.
        if (!held.empty() && !visit(held))
            return {};
        if (held.size() < size) {
            Result<std::span<const uint8_t>> rest = window_.Exactly(at + held.size(), size - held.size());
            if (!rest)
                return CannotRead(at, size, rest.failure());
            if (!visit(*rest))
                return {};
        }
        done += size;
    }
    return {};
}

Status ImageReader::ReadRange(ImageRange range, const ChunkSink& sink)
{
    Status given;
    const Status read = EachChunk(range, [&](std::span<const uint8_t> chunk) {
        given = sink(chunk);
        return static_cast<bool>(given);
    });
    // A read failure wins; otherwise the sink's last status is given, which is the sink's failure
    // when it stopped the read, and success for an empty range.
    return read ? given : read;
}

Result<std::optional<uint64_t>> ImageReader::FindNonZero(ImageRange range)
{
    std::optional<uint64_t> firstNonZero;
    uint64_t at = range.offset;
    const Status read = EachChunk(range, [&](std::span<const uint8_t> chunk) {
        const auto hit = std::find_if(chunk.begin(), chunk.end(), [](uint8_t b) { return b != 0; });
        if (hit != chunk.end()) {
            // A file offset, since `at` starts at the range's offset and grows by every chunk
            // visited. Example: a range at 0x1000 whose first 0x100 bytes are zero and whose next
            // chunk has a nonzero byte at index 3 gives 0x1103.
            firstNonZero = at + static_cast<uint64_t>(hit - chunk.begin());
            return false;
        }
        at += chunk.size();
        return true;
    });
    if (!read)
        return read.failure();
    return firstNonZero;
}

Status ImageReader::CheckSize() const
{
    // Besides rejecting short images, this keeps PartitionSize from going below zero.
    const uint64_t minimum = header::kSize + boot::kSize + bi2::kSize;
    if (source_.Size() < minimum)
        return Corrupt("the image is " + Hex(source_.Size()) + " bytes, shorter than the " + Hex(minimum) +
                       " bytes of partition header, boot.bin and bi2.bin");
    return {};
}

Status ImageReader::Load()
{
    if (Status checked = CheckSize(); !checked)
        return checked;
    header_.resize(header::kSize);
    boot_.resize(boot::kSize);
    bi2_.resize(bi2::kSize);
    Status read = ReadAt(0, header_.data(), header::kSize);
    if (read)
        read = ReadAt(header::kSize, boot_.data(), boot::kSize);
    if (read)
        read = ReadAt(header::kSize + boot::kSize, bi2_.data(), bi2::kSize);
    // CheckPieces runs before the FST is read, so the allocation below is capped at fst::kMaxSize
    // and the read lies inside the partition data.
    if (read)
        read = CheckPieces();
    if (!read)
        return read;

    std::vector<uint8_t> fst(static_cast<size_t>(FstSize()));
    if (read = ReadAt(header::kSize + FstOffset(), fst.data(), fst.size()); !read)
        return read;
    if (read = table_.Parse(std::move(fst)); !read)
        return read;
    // Measuring needs the parsed table, since file starts bound both pieces.
    return MeasurePieces();
}

Status ImageReader::MeasurePieces()
{
    Status read;
    const uint64_t end = PartitionSize();
    const FilesAfter files = NextFileStarts(table_, DolOffset(), end);
    // The apploader ends before main.dol, the FST or the first file after it, whichever starts
    // first, or at the partition's end.
    const uint64_t apploaderNext = NextStart({DolOffset(), FstOffset()}, apploader::kOffset, files.apploader);
    uint8_t apploaderHead[apploader::kFixedSize] = {};
    const uint64_t apploaderGap = apploaderNext - apploader::kOffset;
    // The header is read only when the gap can hold it; otherwise the length from the header is 0,
    // which MeasurePiece takes as none and measures by the layout.
    if (apploaderGap >= sizeof apploaderHead &&
        !(read = ReadAt(header::kSize + apploader::kOffset, apploaderHead, sizeof apploaderHead)))
        return read;
    const uint64_t apploaderFromHeader =
        apploaderGap >= sizeof apploaderHead ? apploader::LengthFromHeader(apploaderHead) : 0;
    if (read = MeasurePiece(apploader::kOffset, apploaderNext, apploaderFromHeader, apploaderLength_, apploaderSource_);
        !read)
        return read;

    // The apploader's offset is not listed, because CheckPieces has put main.dol at or after it,
    // so it can never lie after main.dol's start.
    const uint64_t dolNext = NextStart({FstOffset()}, DolOffset(), files.dol);
    uint8_t dolHead[dol::kHeaderSize] = {};
    const uint64_t dolGap = dolNext - DolOffset();
    if (dolGap >= sizeof dolHead && !(read = ReadAt(header::kSize + DolOffset(), dolHead, sizeof dolHead)))
        return read;
    const uint64_t dolFromHeader = dolGap >= sizeof dolHead ? dol::LengthFromHeader(dolHead) : 0;
    return MeasurePiece(DolOffset(), dolNext, dolFromHeader, dolLength_, dolSource_);
}

// The pieces boot.bin places must lie behind the apploader's start, in
// either order, inside the image.
Status ImageReader::CheckPieces() const
{
    const uint64_t end = PartitionSize();
    if (DolOffset() < apploader::kOffset)
        return Corrupt("boot.bin's main.dol offset " + Hex(DolOffset()) + " lies before the apploader at " +
                       Hex(apploader::kOffset));
    if (FstOffset() < apploader::kOffset)
        return Corrupt("boot.bin's FST offset " + Hex(FstOffset()) + " lies before the apploader at " +
                       Hex(apploader::kOffset));
    if (DolOffset() > end)
        return Corrupt("boot.bin's main.dol offset " + Hex(DolOffset()) + " lies past the end of the partition data (" +
                       Hex(end) + " bytes)");
    // The size limit is checked before the bounds, so an oversized FST is reported as such even
    // when it also overruns the image.
    if (FstSize() > fst::kMaxSize)
        return Corrupt("boot.bin's FST size " + Hex(FstSize()) + " is " + fst::SizeLimitText());
    // The offset is compared with the end first, so end - FstOffset() cannot wrap and offset plus
    // size is never formed; CheckFile does the same.
    if (FstOffset() > end || FstSize() > end - FstOffset())
        return Corrupt("the FST (" + Hex(FstSize()) + " bytes at " + Hex(FstOffset()) +
                       ") reaches past the end of the partition data (" + Hex(end) + " bytes)");
    return {};
}

Status ImageReader::CheckFile(uint32_t index) const
{
    const format::fst::Entry entry = table_.Fields(index);
    if (entry.IsDirectory())
        return {};
    const uint64_t end = PartitionSize();
    const uint64_t start = UnpackOffset(entry.dataOffset);
    if (start <= end && entry.size <= end - start)
        return {};
    return Corrupt(DescribeEntry(table_, index) + ": its data (" + Hex(entry.size) + " bytes at " + Hex(start) +
                   ") reaches past the end of the partition data (" + Hex(end) + " bytes)");
}

Status ImageReader::CheckFiles() const
{
    // Stops at the first file that reaches past the end; the root, entry 0, is not checked.
    for (uint32_t i = 1; i < table_.Count(); ++i) {
        if (Status inside = CheckFile(i); !inside)
            return inside;
    }
    return {};
}

Result<uint64_t> ImageReader::LengthByLayout(uint64_t start, uint64_t next)
{
    const uint64_t gap = next - start;
    if (gap == 0)
        return uint64_t{0};
    // With the 256-byte largest gap, and since the gap holds at least one byte, only the final
    // stretch is read. Example: a gap of 0x300 gives a shortest length of 0x200 and reads 0xFF
    // bytes at start + 0x200; a nonzero byte at index 0x10 gives 0x211, and all zeros give 0x200.
    const uint64_t shortest = gap > kMaxPieceGap ? gap - kMaxPieceGap : 0;
    const uint64_t longest = gap - 1;
    std::array<uint8_t, kMaxPieceGap> window{};
    // At most 255 bytes, within the array. The byte just before `next` is never read, because the
    // gap is taken to be at least that one byte.
    const size_t size = static_cast<size_t>(longest - shortest);
    if (Status read = ReadAt(header::kSize + start + shortest, window.data(), size); !read)
        return read.TakeFailure();
    for (size_t i = size; i > 0; --i) {
        if (window[i - 1] != 0)
            return shortest + i;
    }
    return shortest;
}

Result<bool> ImageReader::HeaderLengthFits(uint64_t start, uint64_t length, uint64_t next)
{
    const uint64_t gap = next - start;
    // A header length that reaches `next` leaves no pad byte, and one leaving more than the
    // largest gap breaks the rule; either way the layout decides.
    if (length >= gap || gap - length > kMaxPieceGap)
        return false;
    // A few bytes, read as they are: the reader's window reads ahead.
    std::array<uint8_t, kMaxPieceGap> pad;
    // Between 1 and 256 bytes, so it fits `pad`. Example: a gap of 0x300 and a header length of
    // 0x2F0 read 0x10 bytes, which must all be zero.
    const size_t size = static_cast<size_t>(gap - length);
    if (Status read = ReadAt(header::kSize + start + length, pad.data(), size); !read)
        return read.TakeFailure();
    return std::all_of(pad.begin(), pad.begin() + static_cast<std::ptrdiff_t>(size), [](uint8_t b) { return b == 0; });
}

Status ImageReader::MeasurePiece(uint64_t start, uint64_t next, uint64_t fromHeader, uint64_t& length,
                                 LengthSource& source)
{
    // A header length of 0, whether read or stood in when no header fits, means no header.
    if (fromHeader != 0) {
        Result<bool> fits = HeaderLengthFits(start, fromHeader, next);
        if (!fits)
            return fits.TakeFailure();
        // A header length that does not fit is no error; the length is then measured by the
        // layout.
        if (*fits) {
            length = fromHeader;
            source = LengthSource::Header;
            return {};
        }
    }
    Result<uint64_t> byLayout = LengthByLayout(start, next);
    if (!byLayout)
        return byLayout.TakeFailure();
    length = *byLayout;
    source = LengthSource::Layout;
    return {};
}

} // namespace vantrel
