/*
 * Reads a partition image through an ImageSource. Open loads the fixed-size header, boot.bin and
 * bi2.bin, checks where boot.bin places main.dol and the FST, reads and parses the FST, then
 * measures the apploader and main.dol. The field accessors read the loaded copies, while ranges
 * and file checks combine them with the parsed table. Each measured length comes from the piece's
 * own header when that agrees with the zero gap before the next piece, and otherwise from the last
 * nonzero byte before that piece. Read failures are reported in the caller's error string, and
 * FindNonZero builds on ReadRange.
 */
#include "ImageReader.h"

#include <algorithm>
#include <array>

#include "ByteOrder.h"
#include "HexText.h"
#include "ImageFormat.h"

namespace vantrel {

using namespace format;

namespace {

// Chunk of every streamed read.
constexpr size_t kChunkSize = 1 << 20;

// Where boot.bin keeps the game ID and the title.
constexpr size_t kGameIdSize = 6;
constexpr size_t kTitleOffset = 0x20;
constexpr size_t kTitleSize = 0x40;

// The apploader's header: its length is 0x20 + the size at 0x14 + the
// trailer size at 0x18; a size of 0 describes no apploader.
constexpr uint64_t kApploaderFixedSize = 0x20;
constexpr uint64_t kApploaderSizeField = 0x14;
constexpr uint64_t kApploaderTrailerField = 0x18;

// main.dol's header: 7 text and 11 data sections, their file offsets from
// 0x00 and their sizes from 0x90.
constexpr uint64_t kDolHeaderSize = 0x100;
constexpr size_t kDolSections = 18;
constexpr uint64_t kDolOffsetsField = 0x00;
constexpr uint64_t kDolSizesField = 0x90;

// A piece is followed by 1 to 256 zero bytes up to the next one.
constexpr uint64_t kMaxPieceGap = 256;

} // namespace

std::unique_ptr<ImageReader> ImageReader::Open(ImageSource& source, std::string& error)
{
    // A reader that fails to load is dropped; only a fully loaded one is returned.
    std::unique_ptr<ImageReader> reader(new ImageReader(source));
    if (!reader->Load(error))
        return nullptr;
    return reader;
}

uint64_t ImageReader::PartitionSize() const
{
    // Load refuses images shorter than the header plus boot.bin and bi2.bin, so after a successful
    // load this does not underflow.
    return source_.Size() - kHeaderSize;
}

uint32_t ImageReader::DataSizeField() const { return GetBE32(header_.data() + kHeaderDataSizeField); }
uint32_t ImageReader::DolOffsetField() const { return GetBE32(boot_.data() + kBootDolOffsetField); }
uint32_t ImageReader::FstOffsetField() const { return GetBE32(boot_.data() + kBootFstOffsetField); }
uint32_t ImageReader::FstSizeField() const { return GetBE32(boot_.data() + kBootFstSizeField); }
uint32_t ImageReader::FstMaxSizeField() const { return GetBE32(boot_.data() + kBootFstMaxSizeField); }

std::string ImageReader::GameId() const
{
    return std::string(boot_.begin(), boot_.begin() + kGameIdSize);
}

std::string ImageReader::Title() const
{
    const auto begin = boot_.begin() + kTitleOffset;
    // The title stops at the first NUL, or after 0x40 bytes.
    return std::string(begin, std::find(begin, begin + kTitleSize, 0));
}

ImageRange ImageReader::ApploaderRange() const
{
    return {kHeaderSize + kApploaderOffset, apploaderLength_};
}

ImageRange ImageReader::DolRange() const
{
    return {kHeaderSize + DolOffset(), dolLength_};
}

ImageRange ImageReader::FileRange(uint32_t index) const
{
    const TableEntry& entry = table_.Entry(index);
    // dataOffset counts 4-byte units, and it is widened before the multiply, so large offsets do
    // not wrap.
    return {kHeaderSize + uint64_t{entry.dataOffset} * 4, entry.size};
}

bool ImageReader::ReadAt(uint64_t offset, uint8_t* buffer, size_t size, std::string& error)
{
    if (source_.ReadAt(offset, buffer, size))
        return true;
    error = "cannot read " + Hex(size) + " bytes at " + Hex(offset) + " of the image (" +
            Hex(source_.Size()) + " bytes)";
    return false;
}

bool ImageReader::ReadRange(ImageRange range, const ChunkSink& sink, std::string& error)
{
    // The buffer holds one chunk, or the whole range when that is smaller, and is reused for every
    // chunk. A zero-length range reads nothing and succeeds.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(range.length, kChunkSize)));
    uint64_t done = 0;
    while (done < range.length) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(range.length - done, kChunkSize));
        if (!ReadAt(range.offset + done, chunk.data(), size, error))
            return false;
        // A sink that stops the read may have set `error` itself. The stop position is written
        // only when it did not.
        if (!sink(chunk.data(), size)) {
            if (error.empty())
                error = "stopped at " + Hex(range.offset + done) + " of the image";
            return false;
        }
        done += size;
    }
    return true;
}

bool ImageReader::Load(std::string& error)
{
    // The header, boot.bin and bi2.bin (0x20000 + 0x440 + 0x2000 bytes) must all be present before
    // any of them is read.
    const uint64_t minimum = kHeaderSize + kBootSize + kBi2Size;
    if (source_.Size() < minimum) {
        error = "the image is " + Hex(source_.Size()) + " bytes, shorter than the " + Hex(minimum) +
                " bytes of partition header, boot.bin and bi2.bin";
        return false;
    }
    header_.resize(kHeaderSize);
    boot_.resize(kBootSize);
    bi2_.resize(kBi2Size);
    if (!ReadAt(0, header_.data(), kHeaderSize, error) ||
        !ReadAt(kHeaderSize, boot_.data(), kBootSize, error) ||
        !ReadAt(kHeaderSize + kBootSize, bi2_.data(), kBi2Size, error))
        return false;
    // The order of steps matters: CheckPieces needs boot.bin, reading the FST needs the checked
    // offset and size, and the measurements need the main.dol and FST offsets.
    if (!CheckPieces(error))
        return false;

    // CheckPieces has bounded FstSize by both capacities and by the partition's end, so this
    // buffer and the read stay within the image.
    std::vector<uint8_t> fst(static_cast<size_t>(FstSize()));
    if (!ReadAt(kHeaderSize + FstOffset(), fst.data(), fst.size(), error))
        return false;
    if (!table_.Parse(std::move(fst), error))
        return false;
    return MeasureApploader(error) && MeasureDol(error);
}

// The pieces boot.bin places must follow each other inside the image.
bool ImageReader::CheckPieces(std::string& error) const
{
    const uint64_t end = PartitionSize();
    if (DolOffset() < kApploaderOffset) {
        error = "boot.bin's main.dol offset " + Hex(DolOffset()) + " lies before the apploader at " +
                Hex(kApploaderOffset);
        return false;
    }
    if (FstOffset() < DolOffset()) {
        error = "boot.bin's FST offset " + Hex(FstOffset()) + " lies before main.dol at " + Hex(DolOffset());
        return false;
    }
    if (FstSize() > kFstCapacity + kNameTableCapacity) {
        error = "boot.bin's FST size " + Hex(FstSize()) + " is more than an FST and its name table hold (" +
                Hex(kFstCapacity + kNameTableCapacity) + ")";
        return false;
    }
    // Size is compared with end - offset only after offset <= end is known, so offset + size is
    // never computed and cannot wrap.
    if (FstOffset() > end || FstSize() > end - FstOffset()) {
        error = "the FST (" + Hex(FstSize()) + " bytes at " + Hex(FstOffset()) +
                ") reaches past the end of the partition data (" + Hex(end) + " bytes)";
        return false;
    }
    return true;
}

// Directories hold no data and always pass. A file passes when its start and its size both fit
// inside the partition data, checked without adding the two.
bool ImageReader::CheckFile(uint32_t index, std::string& error) const
{
    const TableEntry& entry = table_.Entry(index);
    if (entry.isDirectory)
        return true;
    const uint64_t end = PartitionSize();
    const uint64_t start = uint64_t{entry.dataOffset} * 4;
    if (start <= end && entry.size <= end - start)
        return true;
    error = DescribeEntry(table_, index) + ": its data (" + Hex(entry.size) + " bytes at " + Hex(start) +
            ") reaches past the end of the partition data (" + Hex(end) + " bytes)";
    return false;
}

bool ImageReader::CheckFiles(std::string& error) const
{
    for (uint32_t i = 1; i < table_.Count(); ++i) {
        if (!CheckFile(i, error))
            return false;
    }
    return true;
}

// Each piece is followed by 1 to maxGap zero bytes, so its length lies between gap - maxGap and
// gap - 1. Only that window is read, and the length ends after its last nonzero byte. Example: gap
// 0x300 reads 0xFF bytes from 0x200; a last nonzero byte at 0x250 gives length 0x251, and an
// all-zero window gives 0x200.
bool ImageReader::LengthByLayout(uint64_t start, uint64_t next, uint64_t maxGap, uint64_t& length,
                                 std::string& error)
{
    const uint64_t gap = next - start;
    if (gap == 0) {
        length = 0;
        return true;
    }
    const uint64_t shortest = gap > maxGap ? gap - maxGap : 0;
    const uint64_t longest = gap - 1;
    std::array<uint8_t, kMaxPieceGap> window{};
    // With maxGap equal to kMaxPieceGap, as both callers here pass, size is at most 255 and fits
    // the window.
    const size_t size = static_cast<size_t>(longest - shortest);
    if (!ReadAt(kHeaderSize + start + shortest, window.data(), size, error))
        return false;
    length = shortest;
    for (size_t i = size; i > 0; --i) {
        if (window[i - 1] != 0) {
            length = shortest + i;
            break;
        }
    }
    return true;
}

// Returns false only on a read error. `fits` is true only when the header's length leaves 1 to
// maxGap bytes before `next` and every one of them is zero.
bool ImageReader::HeaderLengthFits(uint64_t start, uint64_t length, uint64_t next, uint64_t maxGap,
                                   std::string& error, bool& fits)
{
    fits = false;
    const uint64_t gap = next - start;
    if (length >= gap || gap - length > maxGap)
        return true;
    std::optional<uint64_t> nonZero;
    if (!FindNonZero(*this, {kHeaderSize + start + length, gap - length}, nonZero, error))
        return false;
    fits = !nonZero;
    return true;
}

bool ImageReader::MeasureApploader(std::string& error)
{
    const uint64_t gap = DolOffset() - kApploaderOffset;
    // A gap shorter than the fixed header cannot hold an apploader header, so the layout decides
    // the length.
    if (gap >= kApploaderFixedSize) {
        uint8_t head[kApploaderFixedSize];
        if (!ReadAt(kHeaderSize + kApploaderOffset, head, sizeof head, error))
            return false;
        const uint64_t body = GetBE32(head + kApploaderSizeField);
        // Example: size 0x1000 and trailer 0x200 give 0x1220. That length is accepted when
        // main.dol starts 0x1221 to 0x1320 bytes past the apploader and the bytes between are
        // zero. A size of 0 leaves fits false.
        const uint64_t length = kApploaderFixedSize + body + GetBE32(head + kApploaderTrailerField);
        bool fits = false;
        if (body != 0 && !HeaderLengthFits(kApploaderOffset, length, DolOffset(), kMaxPieceGap, error, fits))
            return false;
        if (fits) {
            apploaderLength_ = length;
            apploaderSource_ = LengthSource::Header;
            return true;
        }
    }
    apploaderSource_ = LengthSource::Layout;
    return LengthByLayout(kApploaderOffset, DolOffset(), kMaxPieceGap, apploaderLength_, error);
}

bool ImageReader::MeasureDol(std::string& error)
{
    const uint64_t gap = FstOffset() - DolOffset();
    if (gap >= kDolHeaderSize) {
        uint8_t head[kDolHeaderSize];
        if (!ReadAt(kHeaderSize + DolOffset(), head, sizeof head, error))
            return false;
        // A header without any section describes no executable.
        uint64_t length = 0;
        // The length is the furthest end of any nonempty section, and never less than the header.
        // Example: text at 0x100 of 0x2000 bytes and data at 0x2100 of 0x40 bytes give 0x2140.
        for (size_t i = 0; i < kDolSections; ++i) {
            const uint64_t size = GetBE32(head + kDolSizesField + 4 * i);
            if (size != 0)
                length = std::max({length, kDolHeaderSize, GetBE32(head + kDolOffsetsField + 4 * i) + size});
        }
        bool fits = false;
        if (length != 0 && !HeaderLengthFits(DolOffset(), length, FstOffset(), kMaxPieceGap, error, fits))
            return false;
        if (fits) {
            dolLength_ = length;
            dolSource_ = LengthSource::Header;
            return true;
        }
    }
    dolSource_ = LengthSource::Layout;
    return LengthByLayout(DolOffset(), FstOffset(), kMaxPieceGap, dolLength_, error);
}

bool FindNonZero(ImageReader& reader, ImageRange range, std::optional<uint64_t>& firstNonZero,
                 std::string& error)
{
    firstNonZero.reset();
    uint64_t at = range.offset;
    std::string readError;
    // The sink stops at the first chunk that holds a nonzero byte. `at` tracks each chunk's image
    // offset, which turns a hit inside the chunk into an image offset.
    const bool complete = reader.ReadRange(
        range,
        [&](const uint8_t* data, size_t size) {
            const uint8_t* hit = std::find_if(data, data + size, [](uint8_t b) { return b != 0; });
            if (hit != data + size) {
                firstNonZero = at + static_cast<uint64_t>(hit - data);
                return false;
            }
            at += size;
            return true;
        },
        readError);
    // A stopped read and a failed read both return false; a found byte tells them apart. Only a
    // real read failure copies readError out.
    if (complete || firstNonZero)
        return true;
    error = readError;
    return false;
}

} // namespace vantrel
