#include "DiscFixture.h"

#include <cstring>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "disc/DiscForm.h"

namespace vantrel::testing {

Status MemoryOutput::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    if (bytes.size() < offset + size)
        bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, data, size);
    return {};
}

Bytes Sha1(const uint8_t* data, size_t size)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    ::SHA1(data, size, digest.data());
    return digest;
}

Bytes Slice(const Bytes& bytes, uint64_t at, uint64_t size)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

std::unique_ptr<ImageReader> Open(ImageSource& source)
{
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
    EXPECT_TRUE(reader) << reader.failure().text;
    return reader ? std::move(*reader) : nullptr;
}

// Hands the first `length` bytes of the image to `writer` and closes it.
Status WriteWhole(ImageReader& reader, OutputFile& writer, uint64_t length)
{
    const Status read = reader.ReadRange(
        {0, length}, [&](std::span<const uint8_t> chunk) { return writer.Write(chunk.data(), chunk.size()); });
    if (!read)
        return read;
    return writer.Close();
}

Result<Bytes> MakeDisc(const Bytes& image, DiscKind kind)
{
    MemoryImageSource source(image.data(), image.size());
    std::unique_ptr<ImageReader> reader = Open(source);
    Result<std::unique_ptr<disc::PlannedDisc>> planned = disc::PlanDiscAround(*reader, kind, false);
    if (!planned)
        return planned.TakeFailure();
    MemoryOutput out;
    const std::unique_ptr<OutputFile> writer = (*planned)->Wrap(out);
    Status written = WriteWhole(*reader, *writer, reader->ImageSize());
    if (!written)
        return written.TakeFailure();
    EXPECT_EQ(out.bytes.size(), (*planned)->Plan().discSize);
    return out.bytes;
}

Bytes Disc(const Bytes& image, DiscKind kind)
{
    Result<Bytes> disc = MakeDisc(image, kind);
    EXPECT_TRUE(disc) << disc.failure().text;
    return disc ? *disc : Bytes{};
}

// An image built from the given inputs with the sample's partition header,
// whose fields place the TMD, the H3 table and the data as a disc needs.
Bytes ImageOf(const Bytes& apploader, const Bytes& dol, const std::vector<std::string>& tree)
{
    TempDir dir;
    MakeInputs(dir / "in", apploader, dol, tree);
    WriteFile(dir / "in/partition.bin", ReadFile(VANTREL_SAMPLE "/partition.bin"));
    std::string messages;
    EXPECT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "p.img", messages)) << messages;
    return ReadFile(dir / "p.img");
}

// The base image's pieces and tree: its data (0x800C bytes) ends just inside
// a second cluster.
const Bytes& SmallImage()
{
    static const Bytes image = ImageOf(Apploader(0x30, 0), Dol(0x40), {"a.txt:5", "dir/b.bin:3", "z:0"});
    return image;
}

// An image whose data takes more than one group of 64 clusters: 2 groups.
const Bytes& BigImage()
{
    static const Bytes image = ImageOf(Apploader(0x30, 0x20), Dol(0x100), {"big.bin:2100000", "small.txt:7"});
    return image;
}

} // namespace vantrel::testing
