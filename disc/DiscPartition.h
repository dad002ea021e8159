#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DiscImage.h"
#include "core/base/Result.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageSource.h"

// Opening a disc image: telling it from a partition image, finding its data
// partition, and seeing that partition as the partition image it holds.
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
// Only a partition whose data is in clear is read (its data starts with
// boot.bin), whatever the disc header's encryption flag says; one of cipher
// text is refused, with how to decrypt it.
Result<DiscPartition> OpenDiscPartition(ImageSource& file);

// Reads from the disc file; a read error names the place and the system's
// reason, a read past the end says that the disc is cut short there.
Status ReadDisc(ImageSource& file, uint64_t offset, uint8_t* buffer, size_t size, const std::string& what);

} // namespace vantrel::disc
