/*
 * Tests that images made by the real build read back, extract and rebuild byte for byte, and that
 * the verifier names differences and refusals. Round-trip cases pair inputs with the apploader and
 * main.dol lengths the reader should report and the source it takes each from. Split-layout tests
 * compose a real partition header so extraction can write its pieces. Difference cases spoil
 * copies of the shared base image at known offsets and match part of the report. `VerifyTest` uses
 * an in-memory source that can fail reads at one offset.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ReaderFixture.h"
#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/build/ExtractedLayout.h"
#include "core/format/HeaderPieces.h"
#include "core/read/ImageExtractor.h"
#include "core/read/ImageInspection.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageVerifier.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixExtractTarget.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

Bytes WithTail(Bytes bytes, const Bytes& tail)
{
    // `bytes` is taken by value, so the caller's vector is left unchanged.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

struct RoundTripCase {
    const char* what;
    Bytes apploader, dol;
    std::vector<std::string> tree;
    // These are the lengths the reader should report, with the `LengthSource` each should come
    // from.
    uint64_t apploaderLength;
    LengthSource apploaderFrom;
    uint64_t dolLength;
    LengthSource dolFrom;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// `Refused` keeps images or inputs that the verifier will not compare apart from a comparison that
// found a difference.
enum class Verdict { Same, Different, Refused };

Verdict Verify(const std::string& image, const BuildInputs& inputs, std::string& detail)
{
    PosixFileSystem files;
    PosixDirectoryLister lister;
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(files, image);
    if (!source)
        return Verdict::Refused;
    const Result<VerifyResult> result = VerifyImage(**source, inputs, files, lister, nullptr);
    if (!result || result->refusal) {
        // A failed call and a refusal both count as refused; the text comes from whichever one
        // holds it.
        detail = result ? result->refusal->text : result.failure().text;
        return Verdict::Refused;
    }
    // `detail` takes the difference text even when the images are the same.
    detail = result->difference;
    return result->same ? Verdict::Same : Verdict::Different;
}

// Build, read back, extract, build the extracted directory again: the same
// image byte for byte, and verify agrees with both sets of inputs.
TEST_P(RoundTripTest, ExtractedInputsBuildTheSameImage)
{
    const RoundTripCase& c = GetParam();
    TempDir dir;
    MakeInputs(dir / "in", c.apploader, c.dol, c.tree);
    std::string messages;
    ASSERT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "a.img", messages)) << messages;

    PosixFileSystem files;
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(files, dir / "a.img");
    ASSERT_TRUE(source);
    Result<std::unique_ptr<ImageReader>> opened = ImageReader::Open(**source);
    ASSERT_TRUE(opened) << opened.failure().text;
    ImageReader* reader = opened->get();
    EXPECT_EQ(reader->ApploaderLength(), c.apploaderLength);
    EXPECT_EQ(reader->ApploaderLengthSource(), c.apploaderFrom);
    EXPECT_EQ(reader->DolLength(), c.dolLength);
    EXPECT_EQ(reader->DolLengthSource(), c.dolFrom);
    Result<ImageInspection> inspection = InspectImage(*reader);
    ASSERT_TRUE(inspection) << inspection.failure().text;
    EXPECT_TRUE(inspection->Consistent());

    {
        // The block scope releases the extract target before the rebuild reads `dir/out`.
        Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(dir / "out", false);
        ASSERT_TRUE(target) << target.failure().text;
        ExtractCounts counts;
        const Status extracted = ExtractImage(*reader, **target, counts);
        ASSERT_TRUE(extracted) << extracted.failure().text;
        EXPECT_EQ(counts.files, inspection->files);
        // Inspection is expected to count exactly one more directory than extraction reports.
        EXPECT_EQ(counts.directories + 1, inspection->directories);
    }
    std::string error;

    // Extraction recreates the input layout, so `InputsIn` maps `dir/out` just as it maps
    // `dir/in`.
    ASSERT_TRUE(BuildImage(InputsIn(dir / "out"), dir / "b.img", messages)) << messages;
    EXPECT_EQ(ReadFile(dir / "a.img"), ReadFile(dir / "b.img"));
    EXPECT_EQ(Verify(dir / "a.img", InputsIn(dir / "in"), error), Verdict::Same) << error;
    EXPECT_EQ(Verify(dir / "a.img", InputsIn(dir / "out"), error), Verdict::Same) << error;
}

// In the second case the header says 0x20 + 0x30 = 0x50, but the file is 0x58, so the length comes
// from the layout. In the third, main.dol is 0x140 + 0x16 + 3 bytes and 0x156 is expected, which
// leaves out the three trailing zeros. In the fourth, 0x20 + 4 = 0x24 and 0x100 + 4 = 0x104. In
// the fifth, the apploader starts at partition-data 0x2440 and ends at 0x2440 + 0x1BC0 = 0x4000.
const RoundTripCase kRoundTrips[] = {
    {"generated tree",
     Apploader(0x30, 0),
     Dol(0x40),
     {"empty.bin:0", "odd1:1", "odd3:3", "odd5:5", "big:40961", ".hidden:7", "...:2", "a.b.:9", "B:1", "a:2", "C/",
      "n1/n2/n3/deep.txt:13", "n1/n2/empty/", "n1/z:0", ".config/x:6"},
     0x50,
     LengthSource::Header,
     0x140,
     LengthSource::Header},
    {"apploader longer than its header says",
     WithTail(Apploader(0x30, 0), Pattern(8, 1)),
     Dol(0x40),
     {"f:4"},
     0x58,
     LengthSource::Layout,
     0x140,
     LengthSource::Header},
    {"main.dol longer than its sections, ending in zeros",
     Apploader(0x30, 0),
     WithTail(WithTail(Dol(0x40), Bytes(0x16, 0xEE)), Bytes(3, 0)),
     {"f:4"},
     0x50,
     LengthSource::Header,
     0x156,
     LengthSource::Layout},
    {"the smallest pieces and an empty tree",
     Apploader(4, 0),
     Dol(4),
     {},
     0x24,
     LengthSource::Header,
     0x104,
     LengthSource::Header},
    {"pads of a whole 256 bytes",
     Apploader(0x1BA0, 0),
     Dol(0x100),
     {"f:4"},
     0x1BC0,
     LengthSource::Header,
     0x200,
     LengthSource::Header},
    {"files across the reader's windows",
     Apploader(0x30, 0),
     Dol(0x40),
     {"w1:700001", "w2:0", "w3:700002", "w4:3", "w5:1100000", "w6:5"},
     0x50,
     LengthSource::Header,
     0x140,
     LengthSource::Header},
};

// `NameFromWhat` turns each case's `what` into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTripTest, ::testing::ValuesIn(kRoundTrips), NameFromWhat());

// Extracts `image` into `into`; the problem, or "" when it went well.
std::string Extract(const std::string& image, const std::string& into, ExtractCounts& counts)
{
    PosixFileSystem files;
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(files, image);
    if (!source)
        return source.failure().text;
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(**source);
    if (!reader)
        return reader.failure().text;
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(into, false);
    if (!target)
        return target.failure().text;
    const Status extracted = ExtractImage(**reader, **target, counts);
    // An empty string means success, so `ASSERT_EQ("", ...)` prints the problem when there is one.
    return extracted ? "" : extracted.failure().text;
}

BuildInputs InputsOfLayout(const std::string& dir)
{
    PosixFileSystem files;
    PosixDirectoryLister lister;
    const Result<LayoutPaths> layout = FindExtractedLayout(dir, false, files, lister);
    // A failure is recorded without stopping; empty inputs are returned so the caller's later
    // assertion on `headerPieces` fails.
    EXPECT_TRUE(layout) << layout.failure().text;
    return layout ? BuildInputsOf(*layout) : BuildInputs{};
}

// A header laid out as the field's tools compose one: extraction writes its
// pieces and the FST as stored, and the extracted folder without
// partition.bin builds the same image, on its own and as the data partition
// of a whole extracted disc.
TEST(SplitLayoutTest, ExtractedPiecesBuildTheSameImage)
{
    TempDir dir;
    MakeInputs(dir / "in", Apploader(0x30, 0), Dol(0x40), {"a:1", "n1/n2/deep.txt:13", "e/", "big:40961"});
    // The pieces are ticket, tmd, chain and h3, in that order, as the checks below read them back.
    const format::header::PieceBytes pieces{Pattern(0x2A4, 1), Pattern(0x22C, 2), Pattern(0x700, 3),
                                            Pattern(0x18000, 4)};
    const Result<Bytes> header = format::header::ComposeHeader(pieces, {"t", "m", "c", "h"});
    ASSERT_TRUE(header);
    // The composed header replaces the patterned partition.bin so that its pieces can be cut out
    // on extraction.
    WriteFile(dir / "in/partition.bin", *header);
    std::string messages;
    ASSERT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "a.img", messages)) << messages;

    const std::string data = dir / "disc/DATA";
    // A second partition folder beside DATA makes `dir/disc` a whole extracted disc.
    std::filesystem::create_directories(dir / "disc/UPDATE/sys");
    ExtractCounts counts;
    ASSERT_EQ("", Extract(dir / "a.img", data, counts));
    std::string error;
    EXPECT_EQ("", counts.headerNote);
    EXPECT_EQ(pieces.ticket, ReadFile(data + "/ticket.bin"));
    EXPECT_EQ(pieces.tmd, ReadFile(data + "/tmd.bin"));
    EXPECT_EQ(pieces.chain, ReadFile(data + "/cert.bin"));
    EXPECT_EQ(*pieces.h3, ReadFile(data + "/h3.bin"));
    const Bytes image = ReadFile(dir / "a.img");
    // boot.bin sits at image offset 0x20000; its field at 0x424 holds the FST offset divided by 4,
    // and the field at 0x428 holds the FST size in the same units.
    const uint64_t fst = 0x20000 + uint64_t{GetBE32(&image[0x20424])} * 4;
    EXPECT_EQ(Bytes(image.begin() + fst, image.begin() + fst + uint64_t{GetBE32(&image[0x20428])} * 4),
              ReadFile(data + "/sys/fst.bin"));

    // With partition.bin gone, the build can only take the header from the extracted pieces.
    std::filesystem::remove(data + "/partition.bin");
    for (const std::string& folder : {data, dir / "disc"}) {
        const BuildInputs inputs = InputsOfLayout(folder);
        ASSERT_TRUE(inputs.headerPieces) << folder;
        std::filesystem::remove(dir / "b.img");
        ASSERT_TRUE(BuildImage(inputs, dir / "b.img", messages)) << messages;
        EXPECT_EQ(image, ReadFile(dir / "b.img")) << folder;
        EXPECT_EQ(Verify(dir / "a.img", inputs, error), Verdict::Same) << error;
    }
}

// A header whose fields do not allow its pieces to be cut out is extracted as
// partition.bin only, with a note that says why.
TEST(SplitLayoutTest, AHeaderThatCannotBeCutIsExtractedWholeWithANote)
{
    TempDir dir;
    // The base partition.bin is patterned bytes rather than a composed header.
    WriteFile(dir / "a.img", Base().image); // a header of patterned bytes
    ExtractCounts counts;
    ASSERT_EQ("", Extract(dir / "a.img", dir / "out", counts));
    // The whole 0x20000-byte header is written as one file.
    EXPECT_EQ(0x20000u, ReadFile(dir / "out/partition.bin").size());
    EXPECT_NE(std::string::npos, counts.headerNote.find("only partition.bin holds the partition header: the "))
        << counts.headerNote;
    for (const char* piece : {"ticket.bin", "tmd.bin", "cert.bin", "h3.bin"})
        EXPECT_FALSE(std::filesystem::exists(dir / "out/" + piece)) << piece;
}

// Each spoiled copy of the base image is reported at its first difference,
// with the region named.
struct DifferenceCase {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* detail; // part of the report
};

class VerifyDifferenceTest : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(VerifyDifferenceTest, NamesTheFirstDifference)
{
    Bytes image = Base().image;
    GetParam().spoil(image);
    TempDir dir;
    WriteFile(dir / "spoiled.img", image);
    std::string detail;
    EXPECT_EQ(Verify(dir / "spoiled.img", InputsIn(Base().inputs), detail), Verdict::Different);
    EXPECT_NE(detail.find(GetParam().detail), std::string::npos) << "detail: " << detail;
}

void Flip(Bytes& image, uint64_t at)
{
    // XOR with 0x5A always changes the byte, and a second XOR restores it.
    image[at] ^= 0x5A;
}

// The offsets follow the base layout. boot.bin is 0x440 bytes at 0x20000, so bi2 starts at 0x20440
// and the apploader at 0x22440. The 0x50-byte apploader is padded up to main.dol at 0x22500. Each
// FST entry is 12 bytes, and its last four hold size or nextIndex. The names end at 16 + 2 = 18,
// so name byte 20 is padding. Data starts at 0x28000: a.txt's 5 bytes leave 0x28005 to 0x28007 as
// slot padding, and b.bin's slot at 0x28008 ends the image at 0x2800c.
const DifferenceCase kDifferences[] = {
    {"header field", [](Bytes& i) { Flip(i, 0x2BF); },
     "first difference at 0x2bf (partition header field data size (0x2bc))"},
    {"header byte", [](Bytes& i) { Flip(i, 0x10); }, "(partition header, byte 0x10)"},
    {"boot field", [](Bytes& i) { Flip(i, 0x20426); }, "(boot.bin field FST offset (0x424))"},
    {"bi2", [](Bytes& i) { Flip(i, 0x20450); }, "(bi2.bin, byte 0x10)"},
    {"apploader", [](Bytes& i) { Flip(i, 0x22445); }, "(apploader, byte 0x5)"},
    {"apploader pad", [](Bytes& i) { Flip(i, 0x22440 + 0x50); }, "(zero pad after the apploader)"},
    {"main.dol", [](Bytes& i) { Flip(i, 0x22500 + 0x120); }, "(main.dol, byte 0x120)"},
    {"main.dol pad", [](Bytes& i) { Flip(i, 0x22500 + 0x140); }, "(zero pad after main.dol)"},
    {"file entry size", [](Bytes& i) { Flip(i, Entry(3) + 11); }, "(FST entry 3 (dir/b.bin), field size)"},
    {"directory nextIndex", [](Bytes& i) { Flip(i, Entry(2) + 11); }, "(FST entry 2 (dir), field nextIndex)"},
    {"name", [](Bytes& i) { Flip(i, kNames + 11); }, "(name of FST entry 3 (dir/b.bin))"},
    {"name table padding", [](Bytes& i) { Flip(i, kNames + 20); }, "(name table padding, byte 0x14)"},
    {"FST pad", [](Bytes& i) { Flip(i, 0x27000); }, "(zero pad after the FST)"},
    {"file data", [](Bytes& i) { Flip(i, 0x28009); }, "(file slot of dir/b.bin, byte 0x1): the image has"},
    {"slot padding", [](Bytes& i) { Flip(i, 0x28006); }, "(padding of the file slot of a.txt)"},
    {"truncated", [](Bytes& i) { i.resize(0x28004); },
     "the image ends at 0x28004 (file slot of a.txt, byte 0x4); the build writes 0x2800c bytes"},
    {"longer", [](Bytes& i) { i.push_back(0); },
     "the image has bytes past the 0x2800c bytes the build writes, from 0x2800c"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VerifyDifferenceTest, ::testing::ValuesIn(kDifferences), NameFromWhat());

// Past the first window of the image: a changed byte is named in its file,
// and a byte that cannot be read fails the check where the write that needs
// it starts.
TEST(VerifyTest, NamesADifferenceFarIntoTheImage)
{
    class Spoiled : public MemoryImageSource {
    public:
        Spoiled(const Bytes& image, uint64_t unreadable)
            : MemoryImageSource(image.data(), image.size()), unreadable_(unreadable)
        {}
        Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
        {
            // A read fails when its range contains `unreadable_`; the comparison is written so
            // that `offset` + `size` cannot overflow. Passing the image's size as `unreadable_`
            // makes no read fail.
            if (offset <= unreadable_ && unreadable_ - offset < size)
                return Fail(FailureKind::Unreadable, "Input/output error");
            return MemoryImageSource::ReadAt(offset, buffer, size);
        }

    private:
        uint64_t unreadable_;
    };
    TempDir dir;
    MakeInputs(dir / "in", Apploader(0x30, 0), Dol(0x40), {"w1:700001", "w2:700002", "w3:5"});
    std::string messages;
    ASSERT_TRUE(BuildImage(InputsIn(dir / "in"), dir / "a.img", messages)) << messages;
    Bytes image = ReadFile(dir / "a.img");
    MemoryImageSource original(image.data(), image.size());
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(original);
    ASSERT_TRUE(reader) << reader.failure().text;
    const ImageRange w2 = (*reader)->FileRange(2);
    // This ensures the spoiled byte lies past the reader's first window.
    ASSERT_GT(w2.offset + 0x80000, ImageReader::kWindowSize);
    const std::string slot = "(file slot of w2, byte 0x80000)";

    PosixFileSystem files;
    PosixDirectoryLister lister;
    image[w2.offset + 0x80000] ^= 0x5A;
    Spoiled changed(image, image.size());
    Result<VerifyResult> result = VerifyImage(changed, InputsIn(dir / "in"), files, lister, nullptr);
    ASSERT_TRUE(result) << result.failure().text;
    EXPECT_FALSE(result->same);
    EXPECT_NE(result->difference.find("first difference at " + Hex(w2.offset + 0x80000) + " " + slot),
              std::string::npos)
        << result->difference;

    // The second XOR restores the byte, so the only fault left is the unreadable read.
    image[w2.offset + 0x80000] ^= 0x5A;
    Spoiled unreadable(image, w2.offset + 0x80000);
    result = VerifyImage(unreadable, InputsIn(dir / "in"), files, lister, nullptr);
    ASSERT_FALSE(result) << "an image that cannot be read is no difference";
    // At the start of the write that needs the byte: the build writes a file
    // in pieces of 1 MiB.
    EXPECT_EQ(result.failure().text,
              "cannot read the image at " + Hex((w2.offset + 0x80000) & ~uint64_t{0xFFFFF}) + ": Input/output error");
}

TEST(VerifyTest, ReportsWhyTheBuildRefusesTheInputs)
{
    BuildInputs inputs = InputsIn(Base().inputs);
    // The appended suffix names a boot.bin that does not exist, so the build refuses the inputs
    // and the verifier passes its message on.
    inputs.bootPath += ".missing";
    TempDir dir;
    WriteFile(dir / "a.img", Base().image);
    std::string detail;
    EXPECT_EQ(Verify(dir / "a.img", inputs, detail), Verdict::Refused);
    EXPECT_EQ(detail, "Cannot open Boot.bin " + inputs.bootPath + ": No such file or directory");
}

} // namespace
} // namespace vantrel::testing
