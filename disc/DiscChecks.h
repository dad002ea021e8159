#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DiscImage.h"
#include "DiscPartition.h"
#include "core/base/Result.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageSource.h"

// Checking a disc image around its data partition, and seeing that
// partition as the build wrote it.
namespace vantrel::disc {

// What the system area of a disc must hold, when it is judged against the
// inputs it was made of rather than by itself: the disc's own pieces and
// where the disc writer places the partition.
struct ExpectedDisc {
    DiscPieces pieces;
    uint64_t partitionOffset = 0;
};

// Every check of the disc around its partition, added to `into`. The
// format's (its checks, what the console or the emulator's verifier would
// refuse): the magic words are in place, and on a hashed disc every cluster
// that holds data in use matches its hashes up to the H3 table, the TMD's
// content record holds the table's hash, and the disc holds every cluster
// the data-size field gives. The rest is a fact (its placement): the game ID
// is the partition's (without `expected`), the system area is what the disc
// writer makes of `expected` (or, without it, of the disc's own header and
// region data), the gaps are zero, the disc ends with the partition, every
// hash area and the H3 table are exactly what the data gives, and the TMD's
// content size is the stored data's. A cluster that holds no data in use and
// does not match its hashes is a note. Fails only when the file cannot be
// read.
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
