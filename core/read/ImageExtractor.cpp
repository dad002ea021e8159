#include "core/read/ImageExtractor.h"

#include <vector>

#include "core/base/PathJoin.h"
#include "core/format/BootBin.h"
#include "core/format/Field.h"
#include "core/format/FileSlots.h"
#include "core/format/FstTable.h"
#include "core/format/HeaderPieces.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

namespace {

// A piece of the image written as one file of the extracted layout.
struct Piece {
    const char* name;
    ImageRange range;
};

class Extractor {
public:
    Extractor(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts, const ExtraFiles* extra,
              const std::function<bool()>& cancelRequested)
        : reader_(reader), target_(target), counts_(counts), extra_(extra), cancelRequested_(cancelRequested)
    {}

    Status Run();

private:
    // partition.bin and, when the header's fields allow them to be cut out,
    // the header's pieces; a header they cannot be cut from is noted, not
    // refused, since partition.bin holds it whole.
    std::vector<Piece> TopPieces();
    std::vector<Piece> SystemPieces() const;
    // Refuses a name of the tree that the target cannot store.
    Status CheckNames() const;
    // Refuses a file system that cannot take every piece, file and directory.
    Status CheckSpace(const std::vector<Piece>& top, const std::vector<Piece>& system);
    // Writes `name` into the current directory. Messages name it by its path
    // relative to the top: `folder` (nullptr for the top) and `name`, or,
    // for an FST entry `index` other than 0, the entry's path in `folder`.
    Status WritePiece(const std::string& name, ImageRange range, const char* folder, uint32_t index = 0);
    Status Enter(const std::string& name)
    {
        if (Status safe = CheckSafeName(name, "directory"); !safe)
            return safe;
        return target_.EnterDirectory(name);
    }
    Status WriteTree();
    Status WriteExtra();
    // Before a file is begun: Cancelled when a cancel was requested, the
    // last file written named in the counts.
    Status Poll();
    // The path of a file written, relative to the top, as WritePiece names it.
    std::string PathOf(const char* folder, const std::string& name, uint32_t index) const
    {
        return JoinPath(folder ? folder : "", index != 0 ? reader_.Table().PathOf(index) : name);
    }

    ImageReader& reader_;
    ExtractTarget& target_;
    ExtractCounts& counts_;
    const ExtraFiles* extra_;
    const std::function<bool()>& cancelRequested_;
    // The file written last: its folder, and its FST entry or (for the
    // pieces, index 0) its name; none while `written` is false.
    struct {
        bool written = false;
        const char* folder = nullptr;
        uint32_t index = 0;
        std::string name;
    } last_;
    // Remembers the file just written (a tree file's name is not copied).
    void Written(const char* folder, const std::string& name, uint32_t index)
    {
        last_.written = true;
        last_.folder = folder;
        last_.index = index;
        if (index == 0)
            last_.name = name;
    }
};

Status Extractor::Poll()
{
    if (!cancelRequested_ || !cancelRequested_())
        return {};
    if (last_.written)
        counts_.lastWritten = PathOf(last_.folder, last_.name, last_.index);
    return Cancelled();
}

std::vector<Piece> Extractor::TopPieces()
{
    using namespace extracted;
    std::vector<Piece> pieces{{kPartition, {0, header::kSize}}};
    const Result<header::PieceRanges> cut = header::CutHeader(reader_.Header().data());
    if (!cut) {
        counts_.headerNote = "only " + std::string(kPartition) + " holds the partition header: " + cut.failure().text;
        return pieces;
    }
    for (const auto& [name, range] : {std::pair{kTicket, cut->ticket}, std::pair{kTmd, cut->tmd},
                                      std::pair{kCert, cut->chain}, std::pair{kH3, cut->h3}})
        pieces.push_back({name, {range.offset, range.length}});
    return pieces;
}

std::vector<Piece> Extractor::SystemPieces() const
{
    using namespace extracted;
    return {
        {kBoot, {header::kSize, boot::kSize}},
        {kBi2, {header::kSize + boot::kSize, bi2::kSize}},
        {kApploader, reader_.ApploaderRange()},
        {kDol, reader_.DolRange()},
        {kFst, {header::kSize + reader_.FstOffset(), reader_.FstSize()}},
    };
}

Status Extractor::CheckNames() const
{
    const FstTable& table = reader_.Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (const std::optional<std::string> problem = target_.NameProblem(entry.name))
            return Fail(FailureKind::Refused, std::string("refusing the ") +
                                                  (entry.IsDirectory() ? "directory" : "file") + " name \"" +
                                                  std::string(entry.name) + "\": " + *problem + " (" +
                                                  JoinPath(extracted::kFiles, table.PathOf(i)) + ")");
    }
    return {};
}

Status Extractor::CheckSpace(const std::vector<Piece>& top, const std::vector<Piece>& system)
{
    const Result<TargetSpace> space = target_.Space();
    if (!space)
        return space.failure();
    const uint64_t block = space->blockSize;
    // The top (when it is made), sys/ and files/ take a block each, like
    // every directory below them.
    uint64_t needed = 3 * block;
    for (const std::vector<Piece>* pieces : {&top, &system}) {
        for (const Piece& piece : *pieces)
            needed += RoundUp(piece.range.length, block);
    }
    const FstTable& table = reader_.Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        needed += entry.IsDirectory() ? block : RoundUp(entry.size, block);
    }
    if (extra_) {
        needed += block;
        for (const auto& [name, bytes] : extra_->files)
            needed += RoundUp(bytes.size(), block);
    }
    if (needed <= space->freeBytes)
        return {};
    return Fail(FailureKind::Unwritable, "not enough free space for the extraction into " + target_.Top() +
                                             ": it needs " + std::to_string(needed) + " bytes, the file system has " +
                                             std::to_string(space->freeBytes) + " bytes free");
}

Status Extractor::WritePiece(const std::string& name, ImageRange range, const char* folder, uint32_t index)
{
    if (Status safe = CheckSafeName(name, "file"); !safe)
        return safe;
    if (Status go = Poll(); !go)
        return go;
    Result<std::unique_ptr<OutputFile>> out = target_.CreateFile(name);
    if (!out)
        return out.TakeFailure();
    OutputFile& file = **out;
    // A read of the image that fails says so itself; a write that fails
    // gives the system's reason. A file that fits the reader's window is
    // handed over whole, for one write.
    Status written;
    const Status copied = reader_.ReadRange(range, [&](std::span<const uint8_t> chunk) {
        written = file.Write(chunk.data(), chunk.size());
        return written;
    });
    if (!copied && written)
        return copied;
    if (written)
        written = file.Close();
    if (!written)
        return Fail(FailureKind::Unwritable,
                    "cannot write " + PathOf(folder, name, index) + ": " + written.failure().text);
    counts_.bytes += range.length;
    Written(folder, name, index);
    return {};
}

Status Extractor::WriteTree()
{
    // Directories still open, by the index of their first entry after them.
    const FstTable& table = reader_.Table();
    std::vector<uint32_t> ends{table.Count()};
    std::string name; // its capacity kept from one entry to the next
    for (uint32_t i = 1; i < table.Count(); ++i) {
        while (ends.back() <= i) {
            ends.pop_back();
            if (Status left = target_.LeaveDirectory(); !left)
                return left;
        }
        const TableEntry entry = table.Entry(i);
        name.assign(entry.name);
        if (entry.IsDirectory()) {
            if (Status entered = Enter(name); !entered)
                return entered;
            ends.push_back(entry.NextIndex());
            ++counts_.directories;
        } else {
            if (Status written = WritePiece(name, reader_.FileRange(i), extracted::kFiles, i); !written)
                return written;
            ++counts_.files;
        }
    }
    // Back to where the extraction started, files/ included.
    for (; !ends.empty(); ends.pop_back()) {
        if (Status left = target_.LeaveDirectory(); !left)
            return left;
    }
    return {};
}

Status Extractor::Run()
{
    using namespace extracted;
    if (Status extractable = CheckExtractable(reader_); !extractable)
        return extractable;
    if (Status storable = CheckNames(); !storable)
        return storable;
    const std::vector<Piece> top = TopPieces();
    const std::vector<Piece> system = SystemPieces();
    if (Status room = CheckSpace(top, system); !room)
        return room;
    for (const Piece& piece : top) {
        if (Status written = WritePiece(piece.name, piece.range, nullptr); !written)
            return written;
    }
    if (Status entered = Enter(kSystem); !entered)
        return entered;
    for (const Piece& piece : system) {
        if (Status written = WritePiece(piece.name, piece.range, kSystem); !written)
            return written;
    }
    if (Status left = target_.LeaveDirectory(); !left)
        return left;
    if (Status entered = Enter(kFiles); !entered)
        return entered;
    if (Status written = WriteTree(); !written)
        return written;
    return WriteExtra();
}

Status Extractor::WriteExtra()
{
    if (!extra_)
        return {};
    if (Status entered = Enter(extra_->directory); !entered)
        return entered;
    for (const auto& [name, bytes] : extra_->files) {
        if (Status safe = CheckSafeName(name, "file"); !safe)
            return safe;
        if (Status go = Poll(); !go)
            return go;
        const std::string path = JoinPath(extra_->directory, name);
        Result<std::unique_ptr<OutputFile>> file = target_.CreateFile(name);
        if (!file)
            return file.TakeFailure();
        Status written = (*file)->Write(bytes.data(), bytes.size());
        if (written)
            written = (*file)->Close();
        if (!written)
            return Fail(FailureKind::Unwritable, "cannot write " + path + ": " + written.failure().text);
        counts_.bytes += bytes.size();
        Written(extra_->directory.c_str(), name, 0);
    }
    return target_.LeaveDirectory();
}

} // namespace

Status CheckExtractable(const ImageReader& reader)
{
    if (Status inside = reader.CheckFiles(); !inside)
        return inside;
    // No build shares part of a slot; such files could not be built back.
    return CheckFileSlotsApart(reader.Table());
}

Status ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts, const ExtraFiles* extra,
                    const std::function<bool()>& cancelRequested)
{
    counts = ExtractCounts{};
    return Extractor(reader, target, counts, extra, cancelRequested).Run();
}

} // namespace vantrel
