// libFuzzer target for reading disc images back. Each run starts from a real
// disc, written by the disc writer from one of the partition images that
// fuzz/run.sh builds (named in VANTREL_DISC_FUZZ_IMAGES, separated by ':'),
// and changes it as the input says:
//   input[0]         bit 0: hashed or plain; bit 7: a large disc; the other
//                    bits pick the image
//   input[1..4)      a signed 24-bit change of the disc's length, in bytes,
//                    or for a large disc in 4 KiB units (up to 64 GiB more)
//   then 5-byte records: a region (0: from the disc's start, 1: from the
//                    partition's, 2: from the partition's in 4 KiB units), a
//                    24-bit offset in it, a byte to XOR
// The disc is held sparsely: a hashed one is 248 MiB long, a large one up to
// tens of GiB, which no mutation of a small disc reaches, so that the counts
// of the partition table, the header and the FST meet a file that seems to
// hold them. Whatever opens is read (wholly, or for a large disc its ends),
// inspected and checked, as the commands do; none of it may fail to read,
// since the view and every check stay inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "disc/DiscChecks.h"
#include "disc/DiscForm.h"
#include "disc/DiscImage.h"

namespace {

using namespace vantrel;

// The written stretches of a disc; everything else reads as zeros.
class SparseDisc : public OutputFile, public ImageSource {
public:
    Status Write(const uint8_t*, size_t) override { return Fail(FailureKind::Unwritable, "written at offsets"); }
    Status Flush() override { return {}; }
    Status Close() override { return {}; }
    bool Positional() const override { return true; }
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
        stretches_[offset].assign(data, data + size);
        return {};
    }
    Status SetSize(uint64_t size) override
    {
        size_ = size;
        return {};
    }
    uint64_t Size() const override { return size_; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        std::memset(buffer, 0, size);
        for (const auto& [start, bytes] : stretches_) {
            const uint64_t end = start + bytes.size();
            const uint64_t from = std::max(offset, start), to = std::min(offset + size, end);
            if (from < to)
                std::memcpy(buffer + (from - offset), bytes.data() + (from - start), static_cast<size_t>(to - from));
        }
        for (auto it = changes_.lower_bound(offset); it != changes_.end() && it->first < offset + size; ++it)
            buffer[it->first - offset] ^= it->second;
        return {};
    }

    void Change(uint64_t offset, uint8_t mask) { changes_[offset] ^= mask; }
    void Resize(uint64_t size) { size_ = size; }
    void Reset(uint64_t size)
    {
        changes_.clear();
        size_ = size;
    }

private:
    std::map<uint64_t, std::vector<uint8_t>> stretches_;
    std::map<uint64_t, uint8_t> changes_;
    uint64_t size_ = 0;
};

struct BaseDisc {
    SparseDisc disc;
    uint64_t size = 0;
    uint64_t partitionOffset = 0;
};

std::vector<std::unique_ptr<BaseDisc>> bases;

void Die(const std::string& why)
{
    std::fprintf(stderr, "disc_reader_fuzzer: %s\n", why.c_str());
    std::abort();
}

void MakeBases()
{
    const char* list = std::getenv("VANTREL_DISC_FUZZ_IMAGES");
    if (!list)
        Die("VANTREL_DISC_FUZZ_IMAGES names no partition images (fuzz/run.sh sets it)");
    std::stringstream paths(list);
    for (std::string path; std::getline(paths, path, ':');) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const disc::DiscKind kind : {disc::DiscKind::Plain, disc::DiscKind::Hashed}) {
            MemoryImageSource source(image.data(), image.size());
            Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
            if (!reader)
                Die(path + ": " + reader.failure().text);
            Result<std::unique_ptr<disc::PlannedDisc>> planned = disc::PlanDiscAround(**reader, kind, false);
            if (!planned)
                Die(path + ": " + planned.failure().text);
            auto base = std::make_unique<BaseDisc>();
            const std::unique_ptr<OutputFile> writer = (*planned)->Wrap(base->disc);
            const Status read = (*reader)->ReadRange({0, (*reader)->ImageSize()}, [&](std::span<const uint8_t> chunk) {
                return writer->Write(chunk.data(), chunk.size());
            });
            if (!read || !writer->Close())
                Die(path + ": the disc was not written");
            base->size = (*planned)->Plan().discSize;
            base->partitionOffset = (*planned)->Plan().partitionOffset;
            bases.push_back(std::move(base));
        }
    }
    if (bases.empty())
        Die("no partition images");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MakeBases();
    return 0;
}

// A large disc is read at its ends only, and its clusters hashed only when
// they are few: the point is the counts, not gigabytes of zeros.
constexpr uint64_t kLargeReadEnds = 4 << 20;
constexpr uint64_t kMostClustersChecked = 8192;
constexpr uint64_t kLargestDisc = uint64_t{16} << 30;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool large = (data[0] & 0x80) != 0;
    BaseDisc& base = *bases[(data[0] & 0x7F) % bases.size()];
    SparseDisc& file = base.disc;
    file.Reset(base.size);
    const int32_t delta =
        static_cast<int32_t>((uint32_t{data[1]} << 24 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 8)) >> 8;
    const uint64_t unit = large ? 0x1000 : 1;
    const uint64_t change = static_cast<uint64_t>(delta < 0 ? -static_cast<int64_t>(delta) : delta) * unit;
    if (delta < 0 && change < base.size)
        file.Resize(base.size - change);
    else if (delta > 0)
        file.Resize(std::min(base.size + change, kLargestDisc));
    for (size_t at = 4; at + 5 <= size; at += 5) {
        const uint64_t where = uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
        const uint64_t offset = data[at] % 3 == 0   ? where
                                : data[at] % 3 == 1 ? base.partitionOffset + where
                                                    : base.partitionOffset + where * 0x1000;
        file.Change(offset, data[at + 4]);
    }

    const Result<bool> isDisc = disc::LooksLikeDisc(file);
    if (!isDisc)
        Die("the disc's first bytes could not be read: " + isDisc.failure().text);
    if (!*isDisc)
        return 0;
    Result<disc::DiscPartition> opened = disc::OpenDiscPartition(file);
    if (!opened)
        return 0;
    disc::DiscPartitionSource& partition = *opened->view;
    std::vector<uint8_t> chunk(1 << 20);
    const auto readView = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += chunk.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - at));
            if (!partition.ReadAt(at, chunk.data(), n) || partition.FileOffset(at) >= file.Size())
                Die("the view reads outside the disc");
        }
    };
    if (!large || partition.Size() <= 2 * kLargeReadEnds) {
        readView(0, partition.Size());
    } else {
        readView(0, kLargeReadEnds);
        readView(partition.Size() - kLargeReadEnds, partition.Size());
    }
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(partition);
    // The reader that found the partition's end, reopened on the trimmed
    // view, is what opening that view gives.
    if (const ImageReader* kept = opened->reader.get()) {
        if (!reader || kept->ApploaderLength() != (*reader)->ApploaderLength() ||
            kept->ApploaderLengthSource() != (*reader)->ApploaderLengthSource() ||
            kept->DolLength() != (*reader)->DolLength() || kept->DolLengthSource() != (*reader)->DolLengthSource() ||
            kept->Table().Count() != (*reader)->Table().Count() || kept->ImageSize() != (*reader)->ImageSize())
            Die("the reopened partition reader differs from a fresh one");
    } else if (reader && partition.Info().kind == disc::DiscKind::Hashed) {
        Die("the partition of a hashed disc opens, but the reader that trimmed it was not kept");
    }
    if (!reader)
        return 0;
    Result<ImageInspection> inspection = InspectImage(**reader);
    if (!inspection)
        Die("an opened partition could not be inspected: " + inspection.failure().text);
    const uint64_t clusters = partition.Info().clusters;
    if (clusters <= kMostClustersChecked || clusters > format::disc::kMaxGroups * format::disc::kClustersPerGroup) {
        if (Status checked = disc::CheckDisc(file, partition, **reader, std::nullopt, *inspection); !checked)
            Die("a disc that opened could not be checked: " + checked.failure().text);
        // inspect's way, which looks at the slots' padding while it hashes,
        // must come to the same as the partition's checks then the disc's.
        Result<ImageInspection> inspected = disc::InspectDisc(file, partition, **reader);
        if (!inspected)
            Die("a disc that opened could not be inspected: " + inspected.failure().text);
        if (inspected->checks != inspection->checks || inspected->placement != inspection->placement ||
            inspected->notes != inspection->notes)
            Die("inspect's checks of a disc differ from the partition's then the disc's");
    }
    Result<std::unique_ptr<ImageSource>> built = disc::AsBuilt(partition, std::vector<uint8_t>(0x20000, 0xA5));
    if (!built || (*built)->Size() != partition.Size())
        Die("the as-built view differs in length");
    return 0;
}
