#include "BuildCommand.h"

#include <CLI/CLI.hpp>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "Commands.h"
#include "Interrupt.h"
#include "TerminalHost.h"
#include "ImageCommandSupport.h"
#include "core/ExtractedLayout.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::cli {

namespace {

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
    int refusal = kExitOk;
    const std::optional<ResolvedInputs> inputs = ResolveInputs(in, "build", refusal);
    if (!inputs)
        return refusal;
    terminal.interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
    terminal.showProgress = !terminal.quiet && ::isatty(STDERR_FILENO);

    InstallInterruptHandler();
    TerminalHost host(terminal, stdin, stderr);
    PosixFileSystem files;
    PosixDirectoryLister lister(ReadAheadFromEnvironment());
    const BuildResult result = RunBuild(inputs->build, BuildEnvironment{host, files, lister});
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
                       "Folder in an extracted layout: partition.bin (or ticket.bin, tmd.bin, cert.bin, h3.bin), "
                       "sys/boot.bin, sys/bi2.bin, sys/apploader.img, sys/main.dol, files/; or a whole extracted "
                       "disc with such a folder DATA/");
    CLI::Option* partition =
        command.add_option("--partition", in.partition, "Partition header file (partition.bin)");
    for (auto [name, value, what] : {std::tuple{"--ticket", &in.ticket, "The header's ticket (ticket.bin)"},
                                     std::tuple{"--tmd", &in.tmd, "The header's TMD (tmd.bin)"},
                                     std::tuple{"--cert", &in.cert, "The header's certificate chain (cert.bin)"},
                                     std::tuple{"--h3", &in.h3, "The header's H3 table (h3.bin; zeros without it)"}})
        command.add_option(name, *value, what)->excludes(partition);
    command.add_option("--boot", in.boot, "boot.bin");
    command.add_option("--bi2", in.bi2, "bi2.bin");
    command.add_option("--apploader", in.apploader, "Apploader (apploader.img)");
    command.add_option("--dol", in.dol, "Main executable (main.dol)");
    command.add_option("--source", in.source, "Source directory: its tree becomes the file system");
}

std::optional<ResolvedInputs> ResolveInputs(const InputOptions& in, const char* command, int& exitStatus)
{
    const bool piecesGiven = !(in.ticket + in.tmd + in.cert + in.h3).empty();
    LayoutPaths layout;
    if (!in.directory.empty()) {
        PosixFileSystem files;
        PosixDirectoryLister lister;
        Result<LayoutPaths> found =
            FindExtractedLayout(in.directory, !in.partition.empty() || piecesGiven, files, lister);
        if (!found) {
            std::fprintf(stderr, "vantrel: %s\n", Printable(found.failure().text).c_str());
            exitStatus = kExitFailed;
            return std::nullopt;
        }
        layout = std::move(*found);
    }
    ResolvedInputs resolved{BuildInputsOf(layout), layout.discHeader, layout.discRegion};
    BuildInputs& inputs = resolved.build;
    if (piecesGiven)
        inputs.headerPieces = HeaderPiecePaths{in.ticket, in.tmd, in.cert, in.h3};
    else if (!in.partition.empty())
        inputs.partitionPath = in.partition;
    const std::pair<const std::string&, std::string&> overrides[] = {
        {in.boot, inputs.bootPath}, {in.bi2, inputs.bi2Path},       {in.apploader, inputs.apploaderPath},
        {in.dol, inputs.dolPath},   {in.source, inputs.sourceDir}};
    for (const auto& [given, input] : overrides)
        if (!given.empty())
            input = given;

    std::vector<std::pair<const std::string*, const char*>> required;
    if (inputs.headerPieces)
        required = {{&inputs.headerPieces->ticket, "--ticket"}, {&inputs.headerPieces->tmd, "--tmd"},
                    {&inputs.headerPieces->cert, "--cert"}};
    else
        required = {{&inputs.partitionPath, "--partition"}};
    required.insert(required.end(), {{&inputs.bootPath, "--boot"}, {&inputs.bi2Path, "--bi2"},
                                     {&inputs.apploaderPath, "--apploader"}, {&inputs.dolPath, "--dol"},
                                     {&inputs.sourceDir, "--source"}});
    for (const auto& [value, option] : required) {
        if (value->empty()) {
            std::fprintf(stderr, "vantrel: %s needs %s (or DIR in the extracted layout)\n", command, option);
            exitStatus = kExitUsage;
            return std::nullopt;
        }
    }
    return resolved;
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
