#include "BuildCommand.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include "Commands.h"
#include "Interrupt.h"
#include "TerminalHost.h"
#include "core/ImageExtractor.h"
#include "core/PathJoin.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::cli {

namespace {

// `directory`/`names...`, or "" when no directory was given.
template <class... Names> std::string InDirectory(const std::string& directory, Names... names)
{
    if (directory.empty())
        return "";
    std::string path = directory;
    ((path = JoinPath(path, names)), ...);
    return path;
}

void PrintSummary(const BuildResult& result)
{
    const PartitionLayout& l = result.layout;
    std::printf("%s: %llu bytes\n", result.outputPath.c_str(),
                static_cast<unsigned long long>(ImageLength(l)));
    std::printf("  FST entries %u, name table %llu bytes, file data %llu bytes\n", result.entryCount,
                static_cast<unsigned long long>(l.namesSize), static_cast<unsigned long long>(l.dataSize));
    std::printf("  main.dol at 0x%llx, FST at 0x%llx, data at 0x%llx (partition-data offsets)\n",
                static_cast<unsigned long long>(l.dolOffset), static_cast<unsigned long long>(l.fstOffset),
                static_cast<unsigned long long>(l.dataStart));
}

int RunBuildCommand(const InputOptions& in, TerminalOptions terminal)
{
    std::string missing;
    const std::optional<BuildInputs> inputs = ResolveInputs(in, missing);
    if (!inputs) {
        std::fprintf(stderr, "vantrel: build needs %s (or DIR in the extracted layout)\n", missing.c_str());
        return kExitUsage;
    }
    terminal.interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
    terminal.showProgress = !terminal.quiet && ::isatty(STDERR_FILENO);

    InstallInterruptHandler();
    TerminalHost host(terminal, stdin, stderr);
    PosixFileSystem files;
    PosixDirectoryLister lister;
    const BuildResult result = RunBuild(*inputs, BuildEnvironment{host, files, lister});
    switch (result.outcome) {
    case BuildOutcome::Created:
        if (!terminal.quiet)
            PrintSummary(result);
        return kExitOk;
    case BuildOutcome::Cancelled:
        return kExitCancelled;
    case BuildOutcome::Declined:
        return InterruptRequested() ? kExitCancelled : kExitFailed;
    case BuildOutcome::Failed:
        break;
    }
    return kExitFailed;
}

} // namespace

void AddInputOptions(CLI::App& command, InputOptions& in)
{
    command.add_option("DIR", in.directory,
                       "Directory in the extracted layout: partition.bin, sys/boot.bin, sys/bi2.bin, "
                       "sys/apploader.img, sys/main.dol, files/");
    command.add_option("--partition", in.partition, "Partition header file (partition.bin)");
    command.add_option("--boot", in.boot, "boot.bin");
    command.add_option("--bi2", in.bi2, "bi2.bin");
    command.add_option("--apploader", in.apploader, "Apploader (apploader.img)");
    command.add_option("--dol", in.dol, "Main executable (main.dol)");
    command.add_option("--source", in.source, "Source directory: its tree becomes the file system");
}

std::optional<BuildInputs> ResolveInputs(const InputOptions& in, std::string& missing)
{
    const std::string& dir = in.directory;
    auto pick = [](const std::string& given, std::string fallback) {
        return given.empty() ? fallback : given;
    };
    BuildInputs inputs;
    using namespace extracted;
    inputs.partitionPath = pick(in.partition, InDirectory(dir, kPartition));
    inputs.bootPath = pick(in.boot, InDirectory(dir, kSystem, kBoot));
    inputs.bi2Path = pick(in.bi2, InDirectory(dir, kSystem, kBi2));
    inputs.apploaderPath = pick(in.apploader, InDirectory(dir, kSystem, kApploader));
    inputs.dolPath = pick(in.dol, InDirectory(dir, kSystem, kDol));
    inputs.sourceDir = pick(in.source, InDirectory(dir, kFiles));
    const std::pair<const std::string*, const char*> required[] = {
        {&inputs.partitionPath, "--partition"}, {&inputs.bootPath, "--boot"},
        {&inputs.bi2Path, "--bi2"},             {&inputs.apploaderPath, "--apploader"},
        {&inputs.dolPath, "--dol"},             {&inputs.sourceDir, "--source"},
    };
    for (const auto& [value, option] : required) {
        if (value->empty()) {
            missing = option;
            return std::nullopt;
        }
    }
    return inputs;
}

void AddBuildCommand(CLI::App& app, int& exitStatus)
{
    auto in = std::make_shared<InputOptions>();
    auto terminal = std::make_shared<TerminalOptions>();
    terminal->output = "partition1.img";
    CLI::App* command = app.add_subcommand("build", "Assemble a partition image from its six inputs");
    AddInputOptions(*command, *in);
    command->add_option("-o,--output", terminal->output, "Image to write (default: partition1.img)");
    command->add_flag("-y,--yes", terminal->yes, "Answer Yes to the size question");
    command->add_flag("-f,--force", terminal->force, "Replace an existing output file");
    command->add_flag("-q,--quiet", terminal->quiet, "Print only errors");
    command->callback([in, terminal, &exitStatus] { exitStatus = RunBuildCommand(*in, *terminal); });
}

} // namespace vantrel::cli
