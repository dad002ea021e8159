#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FstTable.h"
#include "ImageSource.h"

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

// Receives a stretch of the image in chunks; false stops the read.
using ChunkSink = std::function<bool(const uint8_t* data, size_t size)>;

// Reads an image back: the partition header, boot.bin, bi2.bin, the apploader,
// main.dol, the FST with its name table, and the files. Nothing in the image
// is trusted: every offset, size, index and name is checked against the file
// and the tables before it is used, and only the fixed-size pieces and the
// FST are held in memory; everything else is read in chunks when asked for.
class ImageReader {
public:
    // Null with `error` saying what is wrong and where. `source` must outlive
    // the reader. The files' data is not required to lie inside the image
    // (an image whose build was cancelled is shorter): CheckFiles says
    // whether it does, and nothing reads a file without that check.
    static std::unique_ptr<ImageReader> Open(ImageSource& source, std::string& error);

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
    uint64_t DolOffset() const { return uint64_t{DolOffsetField()} * 4; }
    uint64_t FstOffset() const { return uint64_t{FstOffsetField()} * 4; }
    uint64_t FstSize() const { return uint64_t{FstSizeField()} * 4; }
    uint64_t ApploaderLength() const { return apploaderLength_; }
    LengthSource ApploaderLengthSource() const { return apploaderSource_; }
    uint64_t DolLength() const { return dolLength_; }
    LengthSource DolLengthSource() const { return dolSource_; }

    const FstTable& Table() const { return table_; }

    // True when every file's data lies inside the image; otherwise false
    // with `error` naming the first file that does not.
    bool CheckFiles(std::string& error) const;

    // File ranges of the pieces.
    ImageRange ApploaderRange() const;
    ImageRange DolRange() const;
    // A file entry's contents (its exact length, not its slot).
    ImageRange FileRange(uint32_t index) const;

    // Hands `range` to `sink` in chunks. False with `error` when the image
    // cannot be read there or the sink stopped.
    bool ReadRange(ImageRange range, const ChunkSink& sink, std::string& error);
    // Reads `size` bytes at file offset `offset` into `buffer`.
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size, std::string& error);

private:
    explicit ImageReader(ImageSource& source) : source_(source) {}
    bool Load(std::string& error);
    bool CheckPieces(std::string& error) const;
    bool CheckFile(uint32_t index, std::string& error) const;
    bool MeasureApploader(std::string& error);
    bool MeasureDol(std::string& error);
    // The longest length a piece at `start` can have before `next` with a
    // gap of at least one byte, without the zeros at its end that the gap
    // may hold: at least `next` - `start` - `maxGap`.
    bool LengthByLayout(uint64_t start, uint64_t next, uint64_t maxGap, uint64_t& length,
                        std::string& error);
    // True when `length` read from a header fits the gap rule before `next`
    // and the bytes up to `next` are zero.
    bool HeaderLengthFits(uint64_t start, uint64_t length, uint64_t next, uint64_t maxGap,
                          std::string& error, bool& fits);

    ImageSource& source_;
    std::vector<uint8_t> header_, boot_, bi2_;
    FstTable table_;
    uint64_t apploaderLength_ = 0;
    uint64_t dolLength_ = 0;
    LengthSource apploaderSource_ = LengthSource::Layout;
    LengthSource dolSource_ = LengthSource::Layout;
};

// Finds the first byte of `range` that is not zero. False with `error` when
// the range cannot be read.
bool FindNonZero(ImageReader& reader, ImageRange range, std::optional<uint64_t>& firstNonZero,
                 std::string& error);

} // namespace vantrel
