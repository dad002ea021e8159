#include "DiscPieceFiles.h"

#include "core/ByteOrder.h"
#include "core/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;

namespace {

// The whole file when it holds `min` to `max` bytes.
Result<std::vector<uint8_t>> ReadSmallFile(FileSystem& files, const std::string& path, uint64_t min, uint64_t max)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, "Unable to open " + path + ": " + file.failure().text);
    const std::optional<uint64_t> length = (*file)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, "Unable to read " + path + ": " + (*file)->Reason());
    if (*length < min || *length > max)
        return Fail(FailureKind::Refused, path + " holds " + Hex(*length) + " bytes; a disc takes " +
                                              (min == max ? Hex(min) : Hex(min) + " to " + Hex(max)) + " from it");
    std::vector<uint8_t> bytes(static_cast<size_t>(*length));
    size_t filled = 0;
    while (filled < bytes.size()) {
        size_t got = 0;
        if (!(*file)->Read(bytes.data() + filled, bytes.size() - filled, got))
            return Fail(FailureKind::Unreadable, "Unable to read " + path + ": " + (*file)->Reason());
        if (got == 0)
            return Fail(FailureKind::Changed, path + " became shorter while it was read");
        filled += got;
    }
    return bytes;
}

constexpr uint64_t kWitHeaderSize = 0x100;

} // namespace

Result<DiscPieces> ReadDiscPieces(FileSystem& files, const DiscPiecePaths& paths)
{
    Result<std::vector<uint8_t>> boot = ReadSmallFile(files, paths.boot, kDiscHeaderSize, UINT64_MAX);
    if (!boot)
        return boot.TakeFailure();
    if (boot::kWiiMagic.Get(boot->data()) != boot::kWiiMagicValue)
        return Fail(FailureKind::Refused, paths.boot + " lacks the Wii magic " + Hex(boot::kWiiMagicValue) +
                                              " at " + Hex(boot::kWiiMagic.offset) +
                                              ": a disc is made only of a Wii partition");
    std::vector<uint8_t> bi2(bi2::kRegion.offset + 4);
    if (paths.region.empty()) {
        Result<std::vector<uint8_t>> whole = ReadSmallFile(files, paths.bi2, bi2.size(), UINT64_MAX);
        if (!whole)
            return whole.TakeFailure();
        bi2 = std::move(*whole);
    }
    DiscPieces pieces = PiecesFromPartition(*boot, bi2);
    if (!paths.header.empty()) {
        Result<std::vector<uint8_t>> header = ReadSmallFile(files, paths.header, kWitHeaderSize, kDiscHeaderFileMax);
        if (!header)
            return header.TakeFailure();
        std::fill(pieces.header.begin(), pieces.header.end(), 0);
        std::copy(header->begin(), header->begin() + static_cast<std::ptrdiff_t>(std::min(header->size(), pieces.header.size())),
                  pieces.header.begin());
    }
    if (!paths.region.empty()) {
        Result<std::vector<uint8_t>> region = ReadSmallFile(files, paths.region, kRegionDataSize, kRegionDataSize);
        if (!region)
            return region.TakeFailure();
        pieces.region = std::move(*region);
    }
    return pieces;
}

} // namespace vantrel::disc
