// libFuzzer target for reading images back. The input is an image in a
// compact form: the partition header and bi2.bin, which the reader only
// copies, are left out and read as zeros, so that the fuzzer spends its
// bytes on boot.bin, the pieces, the FST and the files:
//   input[0, 0x440)  boot.bin
//   input[0x440, ..) the image from partition-data offset 0x2440 on
// Whatever the reader accepts is then inspected, listed, extracted into
// memory and described, as the commands do, and its layout is planned as
// build --keep-layout plans the layout of an extraction.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"
#include "core/plan/KeptLayout.h"
#include "core/read/ImageExtractor.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageRegions.h"
#include "core/system/DiscardingOutputFile.h"

namespace {

using namespace vantrel;
using namespace vantrel::format;
constexpr uint64_t kHeaderSize = header::kSize;
constexpr uint64_t kBootSize = boot::kSize;
constexpr uint64_t kBi2Size = bi2::kSize;
constexpr uint64_t kApploaderOffset = apploader::kOffset;

class CompactImageSource : public ImageSource {
public:
    CompactImageSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint64_t Size() const override { return kHeaderSize + size_ + (size_ > kBootSize ? kBi2Size : 0); }

    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        // The image's stretches: zeros (header), input (boot.bin), zeros
        // (bi2.bin), input (the rest).
        struct Stretch {
            uint64_t start, end;
            bool input;
        };
        const Stretch stretches[] = {
            {0, kHeaderSize, false},
            {kHeaderSize, kHeaderSize + kBootSize, true},
            {kHeaderSize + kBootSize, kHeaderSize + kApploaderOffset, false},
            {kHeaderSize + kApploaderOffset, Size(), true},
        };
        const uint64_t end = offset + size;
        for (const Stretch& s : stretches) {
            const uint64_t from = std::max(offset, s.start);
            const uint64_t to = std::min(end, s.end);
            if (from >= to)
                continue;
            uint8_t* into = buffer + (from - offset);
            if (s.input)
                std::memcpy(into, InputAt(from), static_cast<size_t>(to - from));
            else
                std::memset(into, 0, static_cast<size_t>(to - from));
        }
        return {};
    }

private:
    // The input byte that image offset `at` (in boot.bin or after bi2.bin) shows.
    const uint8_t* InputAt(uint64_t at) const
    {
        at -= kHeaderSize;
        return data_ + (at < kBootSize ? at : at - kBi2Size);
    }

    const uint8_t* data_;
    size_t size_;
};

// Checks what the extractor hands the platform: single safe names, and
// directories entered and left in pairs.
class CheckingTarget : public ExtractTarget {
public:
    const std::string& Top() const override { return top_; }
    Result<TargetSpace> Space() override { return TargetSpace{UINT64_MAX, 4096}; }
    Status EnterDirectory(const std::string& name) override
    {
        if (!CheckSafeName(name, "directory"))
            std::abort();
        ++depth_;
        return {};
    }
    Status LeaveDirectory() override
    {
        if (depth_-- == 0)
            std::abort();
        return {};
    }
    Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) override
    {
        if (!CheckSafeName(name, "file"))
            std::abort();
        return std::unique_ptr<OutputFile>(std::make_unique<DiscardingOutputFile>());
    }

private:
    size_t depth_ = 0;
    std::string top_ = "fuzz";
};

// Files may share their data; reading all of it could take long for inputs
// that say little. The extraction runs only when the files hold a bounded
// amount in all.
constexpr uint64_t kMaxExtractedBytes = 64 << 20;

// The image's own FST and boot.bin as a layout to keep, with the image's
// own tree in it: whatever the checks accept, the plan lays out behind the
// apploader, its pieces apart and in order, inside the data it plans.
void KeepItsLayout(ImageReader& reader)
{
    std::vector<uint8_t> fst(static_cast<size_t>(reader.FstSize()));
    if (!reader.ReadAt(kHeaderSize + reader.FstOffset(), fst.data(), fst.size()))
        return;
    const uint32_t count = reader.Table().Count();
    const SizedTree tree{fst.data(), fst.data() + uint64_t{count} * fst::kEntrySize, count};
    Result<LayoutToKeep> old =
        LayoutToKeepOf(SplitFst(fst), reader.Boot().data(), DataBoundOf(reader.Header().data()), "fst.bin", "boot.bin");
    if (!old)
        return;
    TreePaths paths(tree);
    PlanInputs inputs{tree, 0, 0, reader.ApploaderLength(), reader.DolLength(), reader.Header(), reader.Boot()};
    const Result<PlannedPartition> planned = PlanKeptLayout(std::move(*old), std::move(inputs), paths,
                                                            [](uint32_t, uint32_t) -> Result<bool> { return true; });
    if (!planned)
        return;
    const PartitionPlan& plan = planned->plan;
    // Planned apart, and every piece of the data behind the apploader.
    if (!CheckPiecesApart(plan))
        std::abort();
    for (size_t i = 0; i < plan.PieceCount(); ++i) {
        const PlacedPiece piece = plan.Piece(i);
        if (piece.kind != PieceKind::Header && piece.kind != PieceKind::Boot && piece.kind != PieceKind::Bi2 &&
            piece.kind != PieceKind::Apploader &&
            piece.offset < kApploaderOffset + kHeaderSize + reader.ApploaderLength())
            std::abort();
    }
    // The tables it makes are as long as it planned them.
    for (const PieceKind kind : {PieceKind::Fst, PieceKind::Names}) {
        uint64_t made = 0;
        if (!plan.EachTableChunk(kind, [&](std::span<const uint8_t> chunk) {
                made += chunk.size();
                return Status();
            }))
            std::abort();
        if (made != (kind == PieceKind::Fst ? plan.layout.fstSize : plan.layout.namesSize))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CompactImageSource source(data, size);
    Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(source);
    if (!opened)
        return 0;
    ImageReader* reader = opened->get();

    Result<ImageInspection> inspected = InspectImage(*reader);
    if (!inspected)
        std::abort(); // an image that opened can always be inspected
    const ImageInspection& inspection = *inspected;

    const FstTable& table = reader->Table();
    uint64_t fileBytes = 0;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        if (table.PathOf(i).size() > kMaxTreePathLength)
            std::abort();
        if (!table.Entry(i).IsDirectory())
            fileBytes += reader->FileRange(i).length;
        const ImageRange range = reader->FileRange(i);
        (void)DescribeImageOffset(range.offset, inspection.layout, &table);
    }
    if (fileBytes <= kMaxExtractedBytes) {
        CheckingTarget target;
        ExtractCounts counts;
        // Extraction fails only for an image it refuses beforehand (files
        // outside the image, slots that partly overlap), and says so.
        const Status extracted = ExtractImage(*reader, target, counts);
        const Status extractable = CheckExtractable(*reader);
        if (bool(extracted) != bool(extractable) ||
            (!extracted && extracted.failure().text != extractable.failure().text))
            std::abort();
    }
    for (uint64_t at = 0; at < reader->ImageSize(); at += 0x1000)
        (void)DescribeImageOffset(at, inspection.layout, &table);
    KeepItsLayout(*reader);
    return 0;
}
