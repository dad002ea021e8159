#include <CLI/CLI.hpp>
#include <cstdio>

#include "BuildCommand.h"
#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "Platform.h"
#include "Wording.h"
#include "core/build/HeaderPieceFiles.h"
#include "core/format/BootBin.h"
#include "core/format/PartitionHeader.h"
#include "core/read/ImageVerifier.h"
#include "disc/DiscChecks.h"
#include "disc/DiscPieceFiles.h"

namespace vantrel::cli {

namespace {

// The partition header the build reads: partition.bin, or composed from its
// pieces.
Result<std::vector<uint8_t>> OriginalHeader(const BuildInputs& inputs, FileSystem& files)
{
    if (inputs.headerPieces)
        return ComposeHeaderFromFiles(files, *inputs.headerPieces);
    std::vector<uint8_t> header(format::header::kSize);
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(inputs.partitionPath);
    if (!file)
        return Fail(FailureKind::Unreadable, inputs.partitionPath + ": " + file.failure().text);
    if (Result<size_t> read = ReadFully(**file, header.data(), header.size()); !read)
        return Fail(FailureKind::Unreadable, inputs.partitionPath + ": " + read.failure().text);
    return header;
}

// What build DIR --disc writes around the partition: the disc's own pieces
// from the inputs (disc/header.bin and disc/region.bin, or boot.bin and
// bi2.bin) and the place the disc writer gives the partition.
Result<disc::ExpectedDisc> ExpectedAround(const ResolvedInputs& inputs, disc::DiscKind kind, FileSystem& files)
{
    std::vector<uint8_t> boot(format::boot::kSize);
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(inputs.build.bootPath);
    if (!file)
        return Fail(FailureKind::Unreadable, inputs.build.bootPath + ": " + file.failure().text);
    if (Result<size_t> read = ReadFully(**file, boot.data(), boot.size()); !read)
        return Fail(FailureKind::Unreadable, inputs.build.bootPath + ": " + read.failure().text);
    const disc::DiscPiecePaths paths{inputs.build.bi2Path, inputs.discHeaderPath, inputs.discRegionPath};
    Result<disc::DiscPieces> pieces = disc::ReadDiscPieces(files, paths, boot.data());
    if (!pieces)
        return pieces.TakeFailure();
    return disc::ExpectedDisc{std::move(*pieces), kind == disc::DiscKind::Hashed ? format::disc::kHashedPartitionOffset
                                                                                 : format::disc::kPlainPartitionOffset};
}

// A disc image is what the disc writer makes of the build's image when every
// check of the disc around its partition passes against what build writes
// from these inputs, and its partition, with the header bytes the disc
// writer fills in taken back from the partition header the build reads, is
// what the build writes.
Result<std::unique_ptr<ImageSource>> CheckDiscAround(OpenedImage& image, const ResolvedInputs& inputs,
                                                     FileSystem& files)
{
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*image.disc);
    if (!reader)
        return Fail(FailureKind::Corrupt, "its data partition: " + reader.failure().text);
    Result<disc::ExpectedDisc> expected = ExpectedAround(inputs, image.disc->Info().kind, files);
    if (!expected)
        return expected.TakeFailure();
    // Exactly what the disc writer makes: its placement as well as the format.
    ImageInspection around;
    if (Status read = disc::CheckDisc(*image.file, *image.disc, **reader, *expected, around); !read)
        return read.TakeFailure();
    for (const std::vector<ImageCheck>* checks : {&around.checks, &around.placement}) {
        for (const ImageCheck& check : *checks) {
            if (!check.passed)
                return Fail(FailureKind::Corrupt, check.name + ": " + check.detail);
        }
    }
    Result<std::vector<uint8_t>> original = OriginalHeader(inputs.build, files);
    if (!original)
        return original.TakeFailure();
    return disc::AsBuilt(*image.disc, *original);
}

// Where an image differs from what the build writes: the disc around the
// partition, or the partition image; and how.
struct Difference {
    const char* in = nullptr; // "disc", "partition"; none when the image is the same
    std::string how;
};

// The verdict, as text or as JSON; 0 when the image is what the build
// writes, else 1.
int Report(const std::string& imagePath, const OpenedImage& image, const Difference& difference,
           uint64_t partitionBytes, bool json)
{
    if (json) {
        PrintJson(stdout, JsonObject(schema::kVerify,
                                     {{"image", JsonText(imagePath)},
                                      {"form", image.FormName()},
                                      {"same", difference.in == nullptr},
                                      {"differsIn", difference.in ? Json(difference.in) : Json(nullptr)},
                                      {"difference", difference.in ? Json(JsonText(difference.how)) : Json(nullptr)},
                                      {"partitionImageBytes", difference.in ? Json(nullptr) : Json(partitionBytes)}}));
    } else {
        const std::string name = Printable(imagePath);
        if (difference.in)
            std::printf("%s: differs from %s: %s\n", name.c_str(),
                        std::string_view(difference.in) == "disc" ? "the disc made of what build writes"
                                                                  : "what build writes",
                        Printable(difference.how).c_str());
        else if (image.disc)
            std::printf("%s: a %s disc of exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        disc::KindName(image.disc->Info().kind), static_cast<unsigned long long>(partitionBytes));
        else
            std::printf("%s: exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        static_cast<unsigned long long>(partitionBytes));
    }
    if (Status printed = StandardOutputWritten(); !printed)
        return Finish(printed);
    return difference.in ? kExitFailed : kExitOk;
}

int RunVerify(const std::string& imagePath, const InputOptions& in, bool json)
{
    const Result<ResolvedInputs> inputs = ResolveInputs(in, "verify");
    if (!inputs)
        return Finish(inputs.failure());
    Result<OpenedImage> opened = OpenPartition(imagePath);
    if (!opened)
        return ImageFailed(imagePath, opened.failure());
    OpenedImage& image = *opened;
    Terminal& console = TheTerminal();
    console.CatchInterrupts();
    FileSystem& files = Files();
    std::unique_ptr<DirectoryLister> lister = MakeBuildLister();
    ImageSource* partition = image.file.get();
    std::unique_ptr<ImageSource> asBuilt;
    if (image.disc) {
        Result<std::unique_ptr<ImageSource>> around = CheckDiscAround(image, *inputs, files);
        if (!around) {
            if (around.failure().kind != FailureKind::Corrupt)
                return ImageFailed(imagePath, around.failure());
            return Report(imagePath, image, {"disc", around.failure().text}, 0, json);
        }
        asBuilt = std::move(*around);
        partition = asBuilt.get();
    }
    const Result<VerifyResult> result = VerifyImage(*partition, inputs->build, files, *lister, [&] {
        return console.InterruptRequested() ? Status(Cancelled()) : Status();
    });
    if (!result) {
        const Failure& failure = result.failure();
        if (IsCancelled(failure)) {
            std::fprintf(stderr, "vantrel: verification cancelled\n");
            return kExitCancelled;
        }
        return ImageFailed(imagePath, failure);
    }
    if (result->refusal) {
        std::fprintf(stderr, "vantrel: build refuses these inputs: %s\n",
                     Printable(CommandLineText(result->refusal->text)).c_str());
        return kExitFailed;
    }
    return Report(imagePath, image, result->same ? Difference{} : Difference{"partition", result->difference},
                  result->expectedSize, json);
}

} // namespace

void AddVerifyCommand(CLI::App& app, int& exitStatus)
{
    auto image = std::make_shared<std::string>();
    auto in = std::make_shared<InputOptions>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "verify", "Check that an image is exactly what build writes from its inputs, or name the first difference.");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one.")->required();
    AddInputOptions(*command, *in);
    command->add_flag("--json", *json, "Print the verdict as JSON (exit 1 on a difference all the same).");
    command->callback([image, in, json, &exitStatus] { exitStatus = RunVerify(*image, *in, *json); });
}

} // namespace vantrel::cli
