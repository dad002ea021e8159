/*
 * Writes an image out in the extracted layout: partition.bin, the header's pieces when they can be
 * cut out, then sys/ with boot.bin, bi2.bin, the apploader, main.dol and the stored FST, then
 * files/ with the tree. One Extractor per run holds the reader, the target and the counts. Run
 * fixes the order of the steps, and WritePiece streams each range through the reader into a new
 * file of the target. The target's current directory moves only through Enter and LeaveDirectory,
 * whose calls must pair up.
 */
#include "ImageExtractor.h"

#include <functional>
#include <vector>

#include "FstTable.h"
#include "PathJoin.h"
#include "format/BootBin.h"
#include "format/HeaderPieces.h"
#include "format/PartitionHeader.h"

namespace vantrel {

using namespace format;

namespace {

class Extractor {
public:
    Extractor(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts)
        : reader_(reader), target_(target), counts_(counts)
    {
    }

    Status Run();

private:
    // `path` names the file in messages (relative to the top).
    Status WritePiece(const std::string& name, ImageRange range, const std::string& path);
    // Checks the name with CheckSafeName before the target is asked to enter or create anything.
    Status Enter(const std::string& name)
    {
        if (Status safe = CheckSafeName(name, "directory"); !safe)
            return safe;
        return target_.EnterDirectory(name);
    }
    Status WriteHeaderPieces();
    Status WriteTree();

    ImageReader& reader_;
    ExtractTarget& target_;
    ExtractCounts& counts_;
};

// Each chunk read goes straight to the new file. cannotWrite, which names `path`, is handed to
// ReadRange and is also returned when Close fails. Bytes are counted only after the file has
// closed.
Status Extractor::WritePiece(const std::string& name, ImageRange range, const std::string& path)
{
    if (Status safe = CheckSafeName(name, "file"); !safe)
        return safe;
    Result<std::unique_ptr<OutputFile>> out = target_.CreateFile(name);
    if (!out)
        return out.TakeFailure();
    const Failure cannotWrite = Fail(FailureKind::Unwritable, "cannot write " + path);
    OutputFile& file = **out;
    if (Status copied = reader_.ReadRange(
            range, [&](const uint8_t* data, size_t size) { return file.Write(data, size); }, cannotWrite);
        !copied)
        return copied;
    if (!file.Close())
        return cannotWrite;
    counts_.bytes += range.length;
    return {};
}

// The pieces the field's layouts hold instead of partition.bin, cut out by
// the header's own fields; a header they cannot be cut from is noted, not
// refused, since partition.bin holds it whole.
Status Extractor::WriteHeaderPieces()
{
    using namespace extracted;
    const Result<header::PieceRanges> cut = header::CutHeader(reader_.Header().data());
    if (!cut) {
        counts_.headerNote = "only " + std::string(kPartition) + " holds the partition header: " + cut.failure().text;
        return {};
    }
    const std::pair<const char*, header::PieceRange> pieces[] = {
        {kTicket, cut->ticket}, {kTmd, cut->tmd}, {kCert, cut->chain}, {kH3, cut->h3}};
    for (const auto& [name, range] : pieces) {
        if (Status written = WritePiece(name, {range.offset, range.length}, name); !written)
            return written;
    }
    return {};
}

Status Extractor::WriteTree()
{
    // Directories still open, by the index of their first entry after them.
    const FstTable& table = reader_.Table();
    // The bottom end, the table's count, stands for files/ itself, which Run entered before this
    // walk.
    std::vector<uint32_t> ends{table.Count()};
    for (uint32_t i = 1; i < table.Count(); ++i) {
        // Each directory whose subtree has ended is left before the next entry is written, so
        // nested directories close innermost first.
        while (ends.back() <= i) {
            ends.pop_back();
            target_.LeaveDirectory();
        }
        const TableEntry& entry = table.Entry(i);
        const std::string name(entry.name);
        if (entry.IsDirectory()) {
            if (Status entered = Enter(name); !entered)
                return entered;
            // A directory's size field serves as the index that ends its subtree.
            ends.push_back(entry.size);
            ++counts_.directories;
        } else {
            // The message path puts the file under kFiles, as it sits in the extracted layout.
            if (Status written = WritePiece(name, reader_.FileRange(i), JoinPath(extracted::kFiles, table.PathOf(i)));
                !written)
                return written;
            ++counts_.files;
        }
    }
    // Back to where the extraction started, files/ included.
    for (; !ends.empty(); ends.pop_back())
        target_.LeaveDirectory();
    return {};
}

Status Extractor::Run()
{
    using namespace extracted;
    // Nothing is written for an image that cannot be extracted whole.
    if (Status inside = reader_.CheckFiles(); !inside)
        return inside;
    // partition.bin is the first header::kSize bytes of the image, written whole even when its
    // pieces are also written beside it.
    if (Status written = WritePiece(kPartition, {0, header::kSize}, kPartition); !written)
        return written;
    if (Status written = WriteHeaderPieces(); !written)
        return written;
    // sys/ is entered, filled with the five pieces and left again before files/ is entered, so the
    // two directories sit side by side.
    if (Status entered = Enter(kSystem); !entered)
        return entered;
    // boot.bin and bi2.bin sit at fixed places right after the header. The apploader and main.dol
    // ranges come from the reader's measured lengths, and fst.bin is copied at the size boot.bin
    // stores.
    const struct {
        const char* name;
        ImageRange range;
    } pieces[] = {
        {kBoot, {header::kSize, boot::kSize}},
        {kBi2, {header::kSize + boot::kSize, bi2::kSize}},
        {kApploader, reader_.ApploaderRange()},
        {kDol, reader_.DolRange()},
        {kFst, {header::kSize + reader_.FstOffset(), reader_.FstSize()}},
    };
    for (const auto& piece : pieces) {
        if (Status written = WritePiece(piece.name, piece.range, JoinPath(kSystem, piece.name)); !written)
            return written;
    }
    target_.LeaveDirectory();
    if (Status entered = Enter(kFiles); !entered)
        return entered;
    return WriteTree();
}

} // namespace

Status ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts)
{
    // Counts are reset first, so after a failure they show what was written before the stop.
    counts = ExtractCounts{};
    return Extractor(reader, target, counts).Run();
}

} // namespace vantrel
