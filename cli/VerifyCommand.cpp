#include <CLI/CLI.hpp>
#include <cstdio>

#include "BuildCommand.h"
#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Interrupt.h"
#include "core/ImageVerifier.h"
#include "core/format/PartitionHeader.h"
#include "disc/DiscReader.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::cli {

namespace {

// A disc image is what the disc writer makes of the build's image when every
// check of the disc around its partition passes, and its partition, with the
// header bytes the disc writer fills in taken back from partition.bin, is
// what the build writes.
bool CheckDiscAround(OpenedImage& image, const BuildInputs& inputs, FileSystem& files,
                     std::unique_ptr<ImageSource>& asBuilt, std::string& problem)
{
    std::string error;
    std::unique_ptr<ImageReader> reader = ImageReader::Open(*image.disc, error);
    if (!reader) {
        problem = "its data partition: " + error;
        return false;
    }
    std::vector<ImageCheck> checks;
    if (!disc::CheckDisc(*image.file, *image.disc, *reader, checks, error)) {
        problem = error;
        return false;
    }
    for (const ImageCheck& check : checks) {
        if (!check.passed) {
            problem = check.name + ": " + check.detail;
            return false;
        }
    }
    std::vector<uint8_t> original(format::header::kSize);
    if (std::unique_ptr<InputFile> header = files.OpenRead(inputs.partitionPath)) {
        size_t filled = 0, got = 0;
        while (filled < original.size() && header->Read(original.data() + filled, original.size() - filled, got) &&
               got != 0)
            filled += got;
    }
    asBuilt = disc::AsBuilt(*image.disc, original);
    if (!asBuilt) {
        problem = "cannot read its partition header";
        return false;
    }
    return true;
}

int RunVerify(const std::string& imagePath, const InputOptions& in)
{
    std::string missing;
    const std::optional<BuildInputs> inputs = ResolveInputs(in, missing);
    if (!inputs) {
        std::fprintf(stderr, "vantrel: verify needs %s (or DIR in the extracted layout)\n", missing.c_str());
        return kExitUsage;
    }
    OpenedImage image;
    if (!OpenPartition(imagePath, image))
        return kExitFailed;
    const std::string name = Printable(imagePath);
    InstallInterruptHandler();
    PosixFileSystem files;
    PosixDirectoryLister lister;
    ImageSource* partition = image.file.get();
    std::unique_ptr<ImageSource> asBuilt;
    if (image.disc) {
        std::string problem;
        if (!CheckDiscAround(image, *inputs, files, asBuilt, problem)) {
            std::printf("%s: differs from the disc made of what build writes: %s\n", name.c_str(),
                        Printable(problem).c_str());
            return kExitFailed;
        }
        partition = asBuilt.get();
    }
    const VerifyResult result = VerifyImage(*partition, *inputs, files, lister, InterruptRequested);
    switch (result.outcome) {
    case VerifyOutcome::Same:
        if (image.disc)
            std::printf("%s: a %s disc of exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        disc::KindName(image.disc->Info().kind), static_cast<unsigned long long>(result.expectedSize));
        else
            std::printf("%s: exactly what build writes from these inputs (%llu bytes)\n", name.c_str(),
                        static_cast<unsigned long long>(result.expectedSize));
        return kExitOk;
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
