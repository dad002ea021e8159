#include <CLI/CLI.hpp>
#include <cstdio>

#include "BuildCommand.h"
#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Interrupt.h"
#include "core/HeaderPieceFiles.h"
#include "core/ImageVerifier.h"
#include "core/format/PartitionHeader.h"
#include "disc/DiscReader.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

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
    size_t filled = 0, got = 0;
    while (filled < header.size() && (*file)->Read(header.data() + filled, header.size() - filled, got) && got != 0)
        filled += got;
    return header;
}

// A disc image is what the disc writer makes of the build's image when every
// check of the disc around its partition passes, and its partition, with the
// header bytes the disc writer fills in taken back from the partition header
// the build reads, is what the build writes.
Result<std::unique_ptr<ImageSource>> CheckDiscAround(OpenedImage& image, const BuildInputs& inputs, FileSystem& files)
{
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*image.disc);
    if (!reader)
        return Fail(FailureKind::Corrupt, "its data partition: " + reader.failure().text);
    std::vector<ImageCheck> checks;
    if (Status read = disc::CheckDisc(*image.file, *image.disc, **reader, checks); !read)
        return read.TakeFailure();
    for (const ImageCheck& check : checks) {
        if (!check.passed)
            return Fail(FailureKind::Corrupt, check.name + ": " + check.detail);
    }
    Result<std::vector<uint8_t>> original = OriginalHeader(inputs, files);
    if (!original)
        return original.TakeFailure();
    std::unique_ptr<ImageSource> asBuilt = disc::AsBuilt(*image.disc, *original);
    if (!asBuilt)
        return Fail(FailureKind::Unreadable, "cannot read its partition header");
    return asBuilt;
}

int RunVerify(const std::string& imagePath, const InputOptions& in)
{
    int refusal = kExitOk;
    const std::optional<ResolvedInputs> inputs = ResolveInputs(in, "verify", refusal);
    if (!inputs)
        return refusal;
    OpenedImage image;
    if (!OpenPartition(imagePath, image))
        return kExitFailed;
    const std::string name = Printable(imagePath);
    InstallInterruptHandler();
    PosixFileSystem files;
    PosixDirectoryLister lister(ReadAheadFromEnvironment());
    ImageSource* partition = image.file.get();
    std::unique_ptr<ImageSource> asBuilt;
    if (image.disc) {
        Result<std::unique_ptr<ImageSource>> around = CheckDiscAround(image, inputs->build, files);
        if (!around) {
            std::printf("%s: differs from the disc made of what build writes: %s\n", name.c_str(),
                        Printable(around.failure().text).c_str());
            return kExitFailed;
        }
        asBuilt = std::move(*around);
        partition = asBuilt.get();
    }
    const VerifyResult result = VerifyImage(*partition, inputs->build, files, lister, InterruptRequested);
    switch (result.outcome) {
    case VerifyOutcome::Same:
        if (image.disc)
            std::printf("%s: a %s disc of exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        disc::KindName(image.disc->Info().kind), static_cast<unsigned long long>(result.expectedSize));
        else
            std::printf("%s: exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        static_cast<unsigned long long>(result.expectedSize));
        return StandardOutputWritten() ? kExitOk : kExitFailed;
    case VerifyOutcome::Different:
        std::printf("%s: differs from what build writes: %s\n", name.c_str(), Printable(result.detail).c_str());
        return kExitFailed;
    case VerifyOutcome::Cancelled:
        std::fprintf(stderr, "vantrel: verification cancelled\n");
        return kExitCancelled;
    case VerifyOutcome::BuildFailed:
        break;
    }
    std::fprintf(stderr, "vantrel: build refuses these inputs: %s\n", Printable(result.detail).c_str());
    return kExitFailed;
}

} // namespace

void AddVerifyCommand(CLI::App& app, int& exitStatus)
{
    auto image = std::make_shared<std::string>();
    auto in = std::make_shared<InputOptions>();
    CLI::App* command = app.add_subcommand(
        "verify", "Check that an image is exactly what build writes from its inputs, or name the first difference");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one")->required();
    AddInputOptions(*command, *in);
    command->callback([image, in, &exitStatus] { exitStatus = RunVerify(*image, *in); });
}

} // namespace vantrel::cli
