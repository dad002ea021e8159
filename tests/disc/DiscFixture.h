// What the disc tests share: sample images of one and of two groups, discs
// of them made in memory, and the format's places in the sample's header.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "core/read/ImageReader.h"
#include "disc/DiscImage.h"

namespace vantrel::testing {

using disc::DiscKind;

constexpr uint64_t kPlainAt = 0x838000;
constexpr uint64_t kHashedAt = 0xF800000;
constexpr uint64_t kHeader = 0x20000;
constexpr uint64_t kCluster = 0x8000;
constexpr uint64_t kPayload = 0x7C00;
// Where the sample header places the TMD and the H3 table.
constexpr uint64_t kTmd = 0x2C0;
constexpr uint64_t kH3 = 0x8000;
constexpr uint64_t kContent = kTmd + 0x1E4;

// A disc image held in memory.
class MemoryOutput : public OutputFile {
public:
    Status Write(const uint8_t*, size_t) override { return Fail(FailureKind::Unwritable, "written at offsets only"); }
    Status Flush() override { return {}; }
    Status Close() override { return {}; }
    bool Positional() const override { return true; }
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    Status SetSize(uint64_t size) override
    {
        bytes.resize(size);
        return {};
    }
    Bytes bytes;
};

Bytes Sha1(const uint8_t* data, size_t size);
Bytes Slice(const Bytes& bytes, uint64_t at, uint64_t size);
std::unique_ptr<ImageReader> Open(ImageSource& source);
// Hands the first `length` bytes of the image to `writer` and closes it.
Status WriteWhole(ImageReader& reader, OutputFile& writer, uint64_t length);
Result<Bytes> MakeDisc(const Bytes& image, DiscKind kind);
Bytes Disc(const Bytes& image, DiscKind kind);
// An image built from the given inputs with the sample's partition header,
// whose fields place the TMD, the H3 table and the data as a disc needs.
Bytes ImageOf(const Bytes& apploader, const Bytes& dol, const std::vector<std::string>& tree);
// The base image's pieces and tree: its data (0x800C bytes) ends just inside
// a second cluster.
const Bytes& SmallImage();
// An image whose data takes more than one group of 64 clusters: 2 groups.
const Bytes& BigImage();

} // namespace vantrel::testing
