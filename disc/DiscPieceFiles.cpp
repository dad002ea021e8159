/*
 * Reads the disc's own pieces for a build. The header and region data start from the partition's
 * boot.bin and bi2.bin through PiecesFromPartition. When header.bin or region.bin is given, it
 * replaces the matching piece. ReadPrefix takes bi2.bin's leading bytes when no region.bin is
 * given. ReadSmallFile reads a file whole after checking that its length is in range.
 */
#include "DiscPieceFiles.h"

#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;

namespace {

// The first up to `max` bytes of the file, when it holds at least `min`.
Result<std::vector<uint8_t>> ReadPrefix(FileSystem& files, const std::string& path, uint64_t min, uint64_t max)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, "Unable to open " + path + ": " + file.failure().text);
    // The buffer takes `max` bytes, and ReadFully may fill fewer when the file is shorter.
    std::vector<uint8_t> bytes(static_cast<size_t>(max));
    Result<size_t> read = ReadFully(**file, bytes.data(), bytes.size());
    if (!read)
        return Fail(FailureKind::Unreadable, "Unable to read " + path + ": " + read.failure().text);
    if (*read < min)
        return Fail(FailureKind::Refused,
                    path + " holds " + Hex(*read) + " bytes; a disc takes at least " + Hex(min) + " from it");
    // The result is shrunk to what the file held: a bi2.bin of 0x30 bytes gives 0x30 bytes here.
    bytes.resize(*read);
    return bytes;
}

// The whole file when it holds `min` to `max` bytes.
Result<std::vector<uint8_t>> ReadSmallFile(FileSystem& files, const std::string& path, uint64_t min, uint64_t max)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, "Unable to open " + path + ": " + file.failure().text);
    Result<uint64_t> length = (*file)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, "Unable to read " + path + ": " + length.failure().text);
    // The length is checked before reading, so an oversized file is refused without loading it.
    if (*length < min || *length > max)
        return Fail(FailureKind::Refused, path + " holds " + Hex(*length) + " bytes; a disc takes " +
                                              (min == max ? Hex(min) : Hex(min) + " to " + Hex(max)) + " from it");
    std::vector<uint8_t> bytes(static_cast<size_t>(*length));
    Result<size_t> read = ReadFully(**file, bytes.data(), bytes.size());
    if (!read)
        return Fail(FailureKind::Unreadable, "Unable to read " + path + ": " + read.failure().text);
    // A read shorter than the length reported just before means the file shrank between the two
    // calls.
    if (*read < bytes.size())
        return Fail(FailureKind::Changed, path + " became shorter while it was read");
    return bytes;
}

// kWitHeaderSize is the fewest bytes of header.bin accepted.
constexpr uint64_t kWitHeaderSize = 0x100;

} // namespace

Result<DiscPieces> ReadDiscPieces(FileSystem& files, const DiscPiecePaths& paths, const uint8_t* boot)
{
    // bi2 starts as zeros of bi2.bin's full size. When region.bin is given, bi2.bin is not read at
    // all, because region.bin replaces the region anyway.
    std::vector<uint8_t> bi2(bi2::kSize);
    if (paths.region.empty()) {
        // The minimum reaches the end of the region field, so that field always comes from the
        // file; bytes a short file lacks stay zero.
        Result<std::vector<uint8_t>> read = ReadPrefix(files, paths.bi2, bi2::kRegion.offset + 4, bi2::kSize);
        if (!read)
            return read.TakeFailure();
        std::copy(read->begin(), read->end(), bi2.begin());
    }
    DiscPieces pieces = PiecesFromPartition(boot, bi2.data());
    if (!paths.header.empty()) {
        Result<std::vector<uint8_t>> header = ReadSmallFile(files, paths.header, kWitHeaderSize, kDiscHeaderFileMax);
        if (!header)
            return header.TakeFailure();
        // The header is zeroed first, so a 0x100-byte header.bin leaves the rest zero rather than
        // boot.bin's bytes.
        std::fill(pieces.header.begin(), pieces.header.end(), 0);
        // Bytes of header.bin beyond the disc header's size are dropped.
        std::copy(header->begin(),
                  header->begin() + static_cast<std::ptrdiff_t>(std::min(header->size(), pieces.header.size())),
                  pieces.header.begin());
    }
    if (!paths.region.empty()) {
        Result<std::vector<uint8_t>> region = ReadSmallFile(files, paths.region, kRegionDataSize, kRegionDataSize);
        if (!region)
            return region.TakeFailure();
        // The region is replaced whole; the range check made its size exactly kRegionDataSize.
        pieces.region = std::move(*region);
    }
    return pieces;
}

} // namespace vantrel::disc
