/*
 * Opens a disc image as the partition image that its data partition holds. OpenDiscPartition reads
 * the hash flag, finds the first data partition, checks its offset and header, and builds a
 * DiscInfo. DiscPartitionSource uses that DiscInfo, through PartitionPlacement, to map
 * partition-image offsets to disc offsets. CheckInClear refuses a partition whose data does not
 * start with boot.bin. For a hashed or padded disc, an ImageReader opened on the view finds where
 * the image's data ends; the view is trimmed to that end, and the reader is reopened and returned
 * with it. ReadDisc turns read failures into messages that name the place read.
 */
#include "DiscPartition.h"

#include <algorithm>
#include <optional>

#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"
#include "core/read/DataInUse.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterPayload;
using partition::kClusterSize;

// Reads from the disc file; a read error names the place and the system's
// reason, a read past the end says that the disc is cut short there.
Status ReadDisc(ImageSource& file, uint64_t offset, uint8_t* buffer, size_t size, const std::string& what)
{
    Status read = file.ReadAt(offset, buffer, size);
    if (read)
        return {};
    // The source's Corrupt kind is taken as a read past the end, so the message gives the file's
    // size as a truncated disc. Every other failure becomes Unreadable, carrying the source's own
    // text.
    if (read.failure().kind == FailureKind::Corrupt)
        return Fail(FailureKind::Corrupt, "the disc image ends before " + what + " (" + Hex(size) + " bytes at " +
                                              Hex(offset) + "): it is " + Hex(file.Size()) +
                                              " bytes, a truncated disc");
    return Fail(FailureKind::Unreadable,
                "cannot read " + what + " (" + Hex(size) + " bytes at " + Hex(offset) + "): " + read.failure().text);
}

namespace {

// The disc offset of the first data partition the partition table lists,
// if any; entries that lie past the end of the file are not read.
Result<std::optional<uint64_t>> FindDataPartition(ImageSource& file)
{
    // All group headers of the partition table are read in one go from kPartitionInfo, and
    // LoadPartitionGroup then decodes each group's count and entries offset from that buffer.
    uint8_t info[kPartitionGroups * kPartitionGroupSize];
    if (Status read = ReadDisc(file, kPartitionInfo, info, sizeof info, "the partition table"); !read)
        return read.TakeFailure();
    for (size_t group = 0; group < kPartitionGroups; ++group) {
        const PartitionGroup g = LoadPartitionGroup(info, group);
        // The count is capped at kMaxPartitionsRead, so a damaged count cannot make the loop read
        // an unbounded number of entries.
        for (uint32_t i = 0; i < std::min(g.count, kMaxPartitionsRead); ++i) {
            const uint64_t at = g.entries + i * kPartitionEntrySize;
            // The test compares against the remaining size instead of adding, so a huge entries
            // offset cannot overflow. An entry that is not wholly in the file ends this group
            // only; the next group is still searched.
            if (at > file.Size() || file.Size() - at < kPartitionEntrySize)
                break;
            uint8_t bytes[kPartitionEntrySize];
            if (Status read = ReadDisc(file, at, bytes, sizeof bytes, "an entry of the partition table"); !read)
                return read.TakeFailure();
            const PartitionEntry entry = LoadPartitionEntry(bytes);
            // The first entry of the data type with a nonzero offset wins. A data entry with
            // offset 0 is skipped.
            if (entry.type == kDataPartitionType && entry.offset != 0)
                return std::optional<uint64_t>(entry.offset);
        }
    }
    // An empty optional means the table was read but lists no data partition, which the caller
    // tells apart from a read failure.
    return std::optional<uint64_t>();
}

// Whether the partition's data is in clear, judged by what it holds: its
// data starts with boot.bin. The disc header's byte 0x61 does not decide:
// the field's tools copy it from the disc they decrypt. Data that ends
// before boot.bin's magic is left to the reader, which says where it ends.
Status CheckInClear(DiscPartitionSource& view)
{
    uint8_t boot[boot::kInClearBytes];
    // A view too short to hold the header and boot.bin's in-clear bytes passes here. The reader
    // opened later reports where the data ends.
    if (view.Size() < header::kSize + sizeof boot)
        return {};
    if (Status read = view.ReadAt(header::kSize, boot, sizeof boot); !read)
        return Fail(read.failure().kind, "cannot read the start of the data partition's data (at " +
                                             Hex(view.FileOffset(header::kSize)) + "): " + read.failure().text);
    // The refusal gives the disc offset where the data starts, through FileOffset.
    if (!boot::InClear(boot))
        return Fail(FailureKind::Refused, messages::EncryptedPartition(view.FileOffset(header::kSize)));
    return {};
}

} // namespace

Result<bool> LooksLikeDisc(ImageSource& file)
{
    uint8_t magic[4];
    // A file too short to hold the magic is simply not a disc: false, not a failure. A failed read
    // is a failure.
    if (file.Size() < boot::kWiiMagic.offset + sizeof magic)
        return false;
    if (Status read = ReadDisc(file, boot::kWiiMagic.offset, magic, sizeof magic, "the Wii magic"); !read)
        return read.TakeFailure();
    return GetBE32(magic) == boot::kWiiMagicValue;
}

DiscPartitionSource::DiscPartitionSource(ImageSource& file, const DiscInfo& info) : file_(file), info_(info)
{
    const uint64_t dataAt = info.partitionOffset + info.dataOffset;
    const uint64_t stored = file.Size() > dataAt ? file.Size() - dataAt : 0;
    // Plain: everything in the file after the data start counts. Hashed: only the payload of the
    // whole clusters counted in info.clusters, so 3 clusters give header::kSize + 3 *
    // kClusterPayload.
    size_ = header::kSize + (info.kind == DiscKind::Hashed ? info.clusters * kClusterPayload : stored);
}

uint64_t DiscPartitionSource::FileOffset(uint64_t offset) const
{
    return info_.Placement().DiscOffset(offset);
}

Status DiscPartitionSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    if (Status inside = CheckRange(offset, size); !inside)
        return inside;
    const PartitionPlacement placement = info_.Placement();
    while (size > 0) {
        // Each pass reads only as far as ContiguousFrom allows from the current offset, at the
        // disc offset DiscOffset gives, so a read that crosses the header end or a cluster
        // boundary is split into runs.
        const uint64_t run = std::min<uint64_t>(size, placement.ContiguousFrom(offset));
        if (Status read = file_.ReadAt(placement.DiscOffset(offset), buffer, static_cast<size_t>(run)); !read)
            return read;
        offset += run;
        buffer += run;
        size -= static_cast<size_t>(run);
    }
    return {};
}

Result<DiscPartition> OpenDiscPartition(ImageSource& file)
{
    uint8_t noHashes = 0;
    if (Status read = ReadDisc(file, kNoHashesFlag, &noHashes, 1, "the disc header's flags"); !read)
        return read.TakeFailure();
    DiscInfo info;
    // A zero no-hashes byte means the clusters carry hash areas.
    info.kind = noHashes == 0 ? DiscKind::Hashed : DiscKind::Plain;
    Result<std::optional<uint64_t>> found = FindDataPartition(file);
    if (!found)
        return found.TakeFailure();
    if (!*found)
        return Fail(FailureKind::Corrupt, "the disc's partition table (0x40000) lists no data partition");
    info.partitionOffset = **found;
    if (info.partitionOffset < kSystemAreaSize)
        return Fail(FailureKind::Corrupt, "the disc's partition table places the data partition at " +
                                              Hex(info.partitionOffset) + ", inside the system area (0 to " +
                                              Hex(kSystemAreaSize) + ")");
    if (info.partitionOffset % kPartitionAlign != 0)
        return Fail(FailureKind::Corrupt, "the disc's partition table places the data partition at " +
                                              Hex(info.partitionOffset) + ", not on a " + Hex(kPartitionAlign) +
                                              " boundary");
    // The header up to the end of its fields (0x2A4-0x2BC).
    uint8_t at[header::kFieldsEnd];
    // The whole 0x20000-byte header must lie in the file, though only its fields are read. The
    // test is ordered so it cannot underflow.
    if (info.partitionOffset > file.Size() || file.Size() - info.partitionOffset < header::kSize)
        return Fail(FailureKind::Corrupt, "the disc image ends before the header of its data partition at " +
                                              Hex(info.partitionOffset) + ": it is " + Hex(file.Size()) +
                                              " bytes, a truncated disc");
    if (Status read = ReadDisc(file, info.partitionOffset, at, sizeof at, "the partition header"); !read)
        return read.TakeFailure();
    info.dataOffset = header::kDataOffset.GetBytes(at);
    // Data starting inside the header would overlap it, so the data must follow the header.
    if (info.dataOffset < header::kSize)
        return Fail(FailureKind::Corrupt, "the partition header's data offset (0x2B8) gives " + Hex(info.dataOffset) +
                                              ", inside the 0x20000-byte header");
    if (info.kind == DiscKind::Hashed) {
        // The division drops a partial cluster. If the field gives 5 clusters and the file holds
        // 3.5 after the data start, fieldClusters is 5 and clusters is 3.
        info.fieldClusters = header::kDataSize.GetBytes(at) / kClusterSize;
        const uint64_t dataAt = info.partitionOffset + info.dataOffset;
        const uint64_t inFile = file.Size() > dataAt ? (file.Size() - dataAt) / kClusterSize : 0;
        info.clusters = std::min(info.fieldClusters, inFile);
    }
    // The view is built before the in-clear check because that check reads through it.
    auto view = std::make_unique<DiscPartitionSource>(file, info);
    if (Status clear = CheckInClear(*view); !clear)
        return clear.TakeFailure();
    // The partition image ends where its layout ends: inside the last
    // cluster, or before the padding of a disc padded to its size.
    const bool padded = file.Size() == kSingleLayerCapacity || file.Size() == kDualLayerCapacity;
    std::unique_ptr<ImageReader> reader;
    if (info.kind == DiscKind::Hashed || padded) {
        if (Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(*view)) {
            // The view is trimmed to the header plus the data end the reader found. If Open fails,
            // the view keeps its full size and no reader is returned.
            view->Trim(header::kSize + DataEndOf(**opened));
            // If Reopen fails, the view stays trimmed but the reader is null; opening still
            // succeeds.
            if (Result<std::unique_ptr<ImageReader>> reopened = ImageReader::Reopen(std::move(*opened)))
                reader = std::move(*reopened);
        }
    }
    return DiscPartition{std::move(view), std::move(reader)};
}

} // namespace vantrel::disc
