#include "ImageExtractor.h"

#include <functional>
#include <vector>

#include "ImageFormat.h"
#include "format/HeaderPieces.h"

namespace vantrel {

using namespace format;

namespace {

class Extractor {
public:
    Extractor(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts)
        : reader_(reader), target_(target), counts_(counts)
    {
    }

    bool Run(std::string& error);

private:
    bool WriteHeaderPieces(std::string& error);
    // `path` names the file in messages; it is worked out only when needed.
    bool WritePiece(const std::string& name, ImageRange range, const std::function<std::string()>& path,
                    std::string& error);
    bool Enter(const std::string& name, std::string& error)
    {
        if (!IsSafeEntryName(name)) {
            error = "refusing the directory name \"" + name + "\"";
            return false;
        }
        return target_.EnterDirectory(name, error);
    }

    ImageReader& reader_;
    ExtractTarget& target_;
    ExtractCounts& counts_;
};

bool Extractor::WritePiece(const std::string& name, ImageRange range,
                           const std::function<std::string()>& path, std::string& error)
{
    if (!IsSafeEntryName(name)) {
        error = "refusing the file name \"" + name + "\"";
        return false;
    }
    std::unique_ptr<OutputFile> out = target_.CreateFile(name, error);
    if (!out)
        return false;
    const bool copied = reader_.ReadRange(
        range,
        [&](const uint8_t* data, size_t size) {
            if (out->Write(data, size))
                return true;
            error = "cannot write " + path();
            return false;
        },
        error);
    if (!copied)
        return false;
    if (!out->Close()) {
        error = "cannot write " + path();
        return false;
    }
    counts_.bytes += range.length;
    return true;
}

// The pieces the field's layouts hold instead of partition.bin, cut out by
// the header's own fields; a header they cannot be cut from is noted, not
// refused, since partition.bin holds it whole.
bool Extractor::WriteHeaderPieces(std::string& error)
{
    using namespace extracted;
    const Result<header::PieceRanges> cut = header::CutHeader(reader_.Header().data());
    if (!cut) {
        counts_.headerNote = "only " + std::string(kPartition) + " holds the partition header: " + cut.failure().text;
        return true;
    }
    const std::pair<const char*, header::PieceRange> pieces[] = {
        {kTicket, cut->ticket}, {kTmd, cut->tmd}, {kCert, cut->chain}, {kH3, cut->h3}};
    for (const auto& [name, range] : pieces) {
        if (!WritePiece(name, {range.offset, range.length}, [name] { return std::string(name); }, error))
            return false;
    }
    return true;
}

bool Extractor::Run(std::string& error)
{
    using namespace extracted;
    // Nothing is written for an image that cannot be extracted whole.
    if (!reader_.CheckFiles(error))
        return false;
    if (!WritePiece(kPartition, {0, kHeaderSize}, [] { return std::string(kPartition); }, error) ||
        !WriteHeaderPieces(error) || !Enter(kSystem, error))
        return false;
    auto inSys = [](const char* name) { return [name] { return std::string(kSystem) + "/" + name; }; };
    if (!WritePiece(kBoot, {kHeaderSize, kBootSize}, inSys(kBoot), error) ||
        !WritePiece(kBi2, {kHeaderSize + kBootSize, kBi2Size}, inSys(kBi2), error) ||
        !WritePiece(kApploader, reader_.ApploaderRange(), inSys(kApploader), error) ||
        !WritePiece(kDol, reader_.DolRange(), inSys(kDol), error) ||
        !WritePiece(kFst, {kHeaderSize + reader_.FstOffset(), reader_.FstSize()}, inSys(kFst), error))
        return false;
    target_.LeaveDirectory();
    if (!Enter(kFiles, error))
        return false;

    // Directories still open, by the index of their first entry after them.
    const FstTable& table = reader_.Table();
    std::vector<uint32_t> ends{table.Count()};
    for (uint32_t i = 1; i < table.Count(); ++i) {
        while (ends.back() <= i) {
            ends.pop_back();
            target_.LeaveDirectory();
        }
        const TableEntry& entry = table.Entry(i);
        const std::string name(entry.name);
        if (entry.isDirectory) {
            if (!Enter(name, error))
                return false;
            ends.push_back(entry.size);
            ++counts_.directories;
        } else {
            auto path = [&table, i] { return std::string(kFiles) + "/" + table.PathOf(i); };
            if (!WritePiece(name, reader_.FileRange(i), path, error))
                return false;
            ++counts_.files;
        }
    }
    return true;
}

} // namespace

bool ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts, std::string& error)
{
    counts = ExtractCounts{};
    return Extractor(reader, target, counts).Run(error);
}

} // namespace vantrel
