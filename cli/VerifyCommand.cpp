#include <CLI/CLI.hpp>
#include <cstdio>

#include "BuildCommand.h"
#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Interrupt.h"
#include "core/ImageVerifier.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::cli {

namespace {

int RunVerify(const std::string& imagePath, const InputOptions& in)
{
    int refusal = kExitOk;
    const std::optional<ResolvedInputs> inputs = ResolveInputs(in, "verify", refusal);
    if (!inputs)
        return refusal;
    std::unique_ptr<ImageSource> image = OpenImageSource(imagePath);
    if (!image)
        return kExitFailed;
    InstallInterruptHandler();
    PosixFileSystem files;
    PosixDirectoryLister lister(ReadAheadFromEnvironment());
    const VerifyResult result = VerifyImage(*image, inputs->build, files, lister, InterruptRequested);
    const std::string name = Printable(imagePath);
    switch (result.outcome) {
    case VerifyOutcome::Same:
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
    command->add_option("IMAGE", *image, "Partition image")->required();
    AddInputOptions(*command, *in);
    command->callback([image, in, &exitStatus] { exitStatus = RunVerify(*image, *in); });
}

} // namespace vantrel::cli
