#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/format/FstTable.h"
#include "core/read/ImageSource.h"
#include "core/read/ImageWindow.h"

namespace vantrel {

// A stretch of the image file: its file offset and length.
struct ImageRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Where the length of the apploader or main.dol came from.
enum class LengthSource {
    Header, // its own header, which fits the layout
    Layout, // the gap up to the next piece, trailing zeros left to the pad
};

// Receives a stretch of the image in chunks; a failure stops the read and
// is what the read gives.
using ChunkSink = std::function<Status(std::span<const uint8_t> chunk)>;

// Reads an image back: the partition header, boot.bin, bi2.bin, the apploader,
// main.dol, the FST with its name table, and the files. Nothing in the image
// is trusted: every offset, size, index and name is checked against the file
// and the tables before it is used, and only the fixed-size pieces and the
// FST are held in memory; everything else is read in chunks when asked for.
class ImageReader {
public:
    // The most ReadRange hands over in one piece, and reads ahead.
    static constexpr size_t kWindowSize = ImageWindow::kSize;

    // Fails saying what is wrong and where. `source` must outlive the reader. The files' data is not required to lie inside the image
    // (an image whose build was cancelled is shorter): CheckFiles says
    // whether it does, and nothing reads a file without that check.
    static Result<std::unique_ptr<ImageReader>> Open(ImageSource& source);
    // What Open gives once the reader's source has been cut shorter, without
    // reading and parsing the FST again: its bytes are the same, and every
    // check that depends on the image's size is made again.
    static Result<std::unique_ptr<ImageReader>> Reopen(std::unique_ptr<ImageReader> reader);

    uint64_t ImageSize() const { return source_.Size(); }
    // Partition-data bytes in the image: everything after the header.
    uint64_t PartitionSize() const;

    const std::vector<uint8_t>& Header() const { return header_; }
    const std::vector<uint8_t>& Boot() const { return boot_; }
    const std::vector<uint8_t>& Bi2() const { return bi2_; }

    // The partition header's data-size field and boot.bin's four layout
    // fields, as stored (byte counts divided by 4).
    uint32_t DataSizeField() const;
    uint32_t DolOffsetField() const;
    uint32_t FstOffsetField() const;
    uint32_t FstSizeField() const;
    uint32_t FstMaxSizeField() const;

    // boot.bin's game ID (6 characters) and title, bytes as stored.
    std::string GameId() const;
    std::string Title() const;

    // Partition-data offsets and lengths.
    uint64_t DolOffset() const;
    uint64_t FstOffset() const;
    uint64_t FstSize() const;
    uint64_t ApploaderLength() const { return apploaderLength_; }
    LengthSource ApploaderLengthSource() const { return apploaderSource_; }
    uint64_t DolLength() const { return dolLength_; }
    LengthSource DolLengthSource() const { return dolSource_; }

    const FstTable& Table() const { return table_; }

    // Whether every file's data lies inside the image; the failure names the
    // first file that does not.
    Status CheckFiles() const;

    // File ranges of the pieces.
    ImageRange ApploaderRange() const;
    ImageRange DolRange() const;
    // A file entry's contents (its exact length, not its slot).
    ImageRange FileRange(uint32_t index) const;

    // Hands `range` to `sink`: in one piece when it is at most a window
    // long, else in window-sized chunks. A range that follows the last one
    // read (image files lie in slot order) is cut from the window read ahead
    // (ImageWindow), without a read of its own; a longer one reads only what
    // the window does not hold. Fails when the image cannot be read there,
    // naming the range's bytes, or with the sink's failure.
    Status ReadRange(ImageRange range, const ChunkSink& sink);
    // The file offset of the first byte of `range` that is not zero, if any,
    // read as ReadRange reads.
    Result<std::optional<uint64_t>> FindNonZero(ImageRange range);
    // Reads `size` bytes at file offset `offset` into `buffer`.
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size);

private:
    explicit ImageReader(ImageSource& source) : source_(source) {}
    Status Load();
    Status CheckSize() const;
    Status CheckPieces() const;
    // The apploader's and main.dol's lengths, by their headers or the layout.
    Status MeasurePieces();
    Status CheckFile(uint32_t index) const;
    // The length of the piece at partition-data offset `start`, before the
    // next piece at `next`: the one its header gives (`fromHeader`, 0 for
    // none) when that fits the gap rule and only zeros follow it, else the
    // one the layout gives.
    Status MeasurePiece(uint64_t start, uint64_t next, uint64_t fromHeader, uint64_t& length, LengthSource& source);
    // The longest length a piece at `start` can have before `next` with a
    // gap of at least one byte, without the zeros at its end that the gap
    // may hold: at least `next` - `start` - the largest gap.
    Result<uint64_t> LengthByLayout(uint64_t start, uint64_t next);
    // True when `length` read from a header fits the gap rule before `next`
    // and the bytes up to `next` are zero.
    Result<bool> HeaderLengthFits(uint64_t start, uint64_t length, uint64_t next);

    // The failure of a read of `size` bytes at `offset`, for the source's
    // reason `why`.
    Failure CannotRead(uint64_t offset, uint64_t size, const Failure& why) const;
    // Hands `range` to `visit` a chunk at a time, as ReadRange says; `visit`
    // gives false to stop.
    template <class Visit> Status EachChunk(ImageRange range, Visit&& visit);

    ImageSource& source_;
    ImageWindow window_{source_};
    std::vector<uint8_t> header_, boot_, bi2_;
    FstTable table_;
    uint64_t apploaderLength_ = 0;
    uint64_t dolLength_ = 0;
    LengthSource apploaderSource_ = LengthSource::Layout;
    LengthSource dolSource_ = LengthSource::Layout;
};

} // namespace vantrel
