#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "core/base/Result.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageSource.h"

namespace vantrel::disc {

// The data partition of a disc image, as its partition table and header
// place it.
struct DiscInfo {
    DiscKind kind = DiscKind::Plain;
    uint64_t partitionOffset = 0;
    uint64_t dataOffset = 0;    // from the partition header, relative to the partition
    uint64_t fieldClusters = 0; // hashed: the clusters the data-size field gives
    uint64_t clusters = 0;      // hashed: of those, the ones the file holds whole

    format::disc::PartitionPlacement Placement() const
    {
        return {partitionOffset, dataOffset, kind == DiscKind::Hashed};
    }
};

// True when the file starts as a disc image does: the Wii magic at 0x18,
// where a partition image holds its ticket's signature.
Result<bool> LooksLikeDisc(ImageSource& file);

// A disc's partition seen as the partition image it holds: the partition
// header, then the partition data without any hash areas. Reads go to the
// disc file. `file` must outlive it.
class DiscPartitionSource : public ImageSource {
public:
    DiscPartitionSource(ImageSource& file, const DiscInfo& info);

    uint64_t Size() const override { return size_; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

    // The disc file offset of a byte of the partition image.
    uint64_t FileOffset(uint64_t offset) const;
    const DiscInfo& Info() const { return info_; }
    // Ends the view early: a hashed disc stores the data in whole clusters,
    // the partition image ends with its last file.
    void Trim(uint64_t size) { size_ = std::min(size_, size); }

private:
    ImageSource& file_;
    DiscInfo info_;
    uint64_t size_ = 0;
};

// A disc's data partition, and the reader of it that finding where it ends
// took (null when none did, or when it could not be opened).
struct DiscPartition {
    std::unique_ptr<DiscPartitionSource> view;
    std::unique_ptr<ImageReader> reader; // of *view
};

// Finds the data partition of a disc image and opens it as a partition image.
// Only unencrypted discs are read.
Result<DiscPartition> OpenDiscPartition(ImageSource& file);

// What the system area of a disc must hold, when it is judged against the
// inputs it was made of rather than by itself: the disc's own pieces and
// where the disc writer places the partition.
struct ExpectedDisc {
    DiscPieces pieces;
    uint64_t partitionOffset = 0;
};

// Every check of the disc around its partition, added to `into`. The
// format's (its checks): the magic words are in place, the game ID is the
// partition's (without `expected`), and on a hashed disc every cluster that
// holds data in use matches its hashes up to the H3 table, the TMD's
// content record holds the table's hash and the stored size, and the disc
// holds every cluster the data-size field gives. The disc writer's own
// (its placement): the system area is what the writer makes of `expected`
// (or, without it, of the disc's own header and region data), the gaps are
// zero, the disc ends with the partition, and every hash area and the H3
// table are exactly what the data gives. A cluster that holds no data in use
// and does not match its hashes is a note. Fails only when the file cannot
// be read.
Status CheckDisc(ImageSource& file, DiscPartitionSource& view, ImageReader& partition,
                 const std::optional<ExpectedDisc>& expected, ImageInspection& into);

// inspect's checks of a disc: the partition's (InspectImage), then those of
// the disc around it (CheckDisc, judged by itself). Fails only when the file
// cannot be read, with the failure of the first check that could not.
Result<ImageInspection> InspectDisc(ImageSource& file, DiscPartitionSource& view, ImageReader& partition);

// The partition image as the build wrote it, from a hashed disc's partition
// and the partition header the build read (partition.bin): the H3 table and
// the TMD's content record that the disc writer filled in are taken from
// `original`, every other byte from the disc.
Result<std::unique_ptr<ImageSource>> AsBuilt(DiscPartitionSource& view, const std::vector<uint8_t>& original);

} // namespace vantrel::disc
