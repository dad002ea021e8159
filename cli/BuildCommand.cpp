/*
 * Registers the build subcommand and runs it once the command line has been parsed. The option
 * storage lives in shared objects that the callback captures. At run time, ResolveInputs starts
 * from the paths found in an extracted-layout folder and lets each explicit option replace one of
 * them, then checks that the options fit together and that no input is missing. RunBuildCommand
 * then checks the disc flags and the output name, sets up the terminal host, the lister and the
 * disc form, and calls RunBuild. Afterwards it prints a text or JSON summary, on standard error
 * when the image itself went to standard output.
 */
#include "BuildCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <tuple>
#include <vector>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "Platform.h"
#include "TerminalHost.h"
#include "core/build/ExtractedLayout.h"
#include "core/format/PartitionHeader.h"
#include "disc/DiscForm.h"
#include "disc/DiscPieceFiles.h"

namespace vantrel::cli {

namespace {

// The option that names an input.
const char* OptionOf(BuildInput input)
{
    // Each enumerator of BuildInput has its option here; the empty string below is reached only
    // for a value outside them, and the result is placed in a "needs ..." usage message.
    switch (input) {
    case BuildInput::Partition: return "--partition";
    case BuildInput::Ticket: return "--ticket";
    case BuildInput::Tmd: return "--tmd";
    case BuildInput::Cert: return "--cert";
    case BuildInput::Dol: return "--dol";
    case BuildInput::Apploader: return "--apploader";
    case BuildInput::Source: return "--source";
    case BuildInput::Bi2: return "--bi2";
    case BuildInput::Boot: return "--boot";
    }
    return "";
}

// What build writes around the partition image, when anything.
struct DiscOptions {
    // hashed and pad only mean something together with disc; RunBuildCommand rejects either of
    // them without it.
    bool disc = false;
    bool hashed = false;
    bool pad = false;
};

using ull = unsigned long long;

void PrintDiscSummary(std::FILE* to, const std::string& path, const WrappedImage& d)
{
    // The data offset is not stored in WrappedImage: it is the partition offset plus the fixed
    // partition header size.
    std::fprintf(to, "%s: %llu bytes, a %s disc: data partition at 0x%llx, its data at 0x%llx%s%s\n",
                 Printable(path).c_str(), static_cast<ull>(d.bytes), d.kind, static_cast<ull>(d.partitionOffset),
                 static_cast<ull>(d.partitionOffset + format::header::kSize),
                 d.hashed ? ", in clusters with H0-H3 hashes (not signed)" : ", no hashes",
                 d.padded ? "; padded to the disc's size" : "");
}

// "grew by 4096 bytes", "shrank by 12 bytes", "kept its size".
std::string Growth(uint64_t from, uint64_t to)
{
    // The difference is always taken larger minus smaller, so the unsigned subtraction never
    // wraps: from 100 to 88 gives "shrank by 12 bytes".
    if (from == to)
        return "kept its size";
    return std::string(to > from ? "grew by " : "shrank by ") + std::to_string(to > from ? to - from : from - to) +
           " bytes";
}

void PrintKeptSummary(std::FILE* to, const KeptLayoutReport& k)
{
    std::fprintf(to,
                 "  kept layout: %u files kept their place, %u moved, %u new, %u gone; "
                 "the partition data %s (0x%llx to 0x%llx)\n",
                 k.kept, k.moved, k.added, k.gone, Growth(k.oldEnd, k.newEnd).c_str(), static_cast<ull>(k.oldEnd),
                 static_cast<ull>(k.newEnd));
    // Only a DOL or FST move that carries a reason is printed; a missing old offset prints as 0.
    for (const KeptMove* piece : {&k.dol, &k.fst}) {
        if (!piece->why.empty())
            std::fprintf(to, "  %s moved from 0x%llx to 0x%llx: %s\n", piece->path.c_str(),
                         static_cast<ull>(piece->from.value_or(0)), static_cast<ull>(piece->to), piece->why.c_str());
    }
    // nowDirectory true means the path was a file in the old layout and is a directory now; false
    // means the reverse.
    for (const KeptLayoutReport::KindChange& change : k.kindChanges)
        std::fprintf(to, "  %s: a %s in the old layout, a %s now\n", Printable(change.path).c_str(),
                     change.nowDirectory ? "file" : "directory", change.nowDirectory ? "directory" : "file");
}

void PrintSummary(std::FILE* to, const BuildResult& result, const std::optional<WrappedImage>& disc)
{
    const PartitionLayout& l = result.layout;
    if (disc) {
        PrintDiscSummary(to, result.outputPath, *disc);
        // With a disc, the byte count on the first line is the whole disc file, so the partition
        // image's own length follows separately.
        std::fprintf(to, "  the partition image in it: %llu bytes\n", static_cast<ull>(ImageLength(l)));
    } else {
        std::fprintf(to, "%s: %llu bytes\n", Printable(result.outputPath).c_str(), static_cast<ull>(ImageLength(l)));
    }
    std::fprintf(to, "  FST entries %u, name table %llu bytes, file data %llu bytes\n", result.entryCount,
                 static_cast<ull>(l.namesSize), static_cast<ull>(l.dataSize));
    std::fprintf(to, "  main.dol at 0x%llx, FST at 0x%llx, data at 0x%llx (partition-data offsets)\n",
                 static_cast<ull>(l.dolOffset), static_cast<ull>(l.fstOffset), static_cast<ull>(l.dataStart));
    if (result.kept)
        PrintKeptSummary(to, *result.kept);
}

Json DescribeMove(const KeptMove& move)
{
    // from is JSON null when the move has no old offset, unlike the text summary, which prints 0.
    return Json{{"path", JsonText(move.path)},
                {"from", move.from ? Json(*move.from) : Json(nullptr)},
                {"to", move.to},
                {"size", move.size},
                {"why", JsonText(move.why)}};
}

Json DescribeKept(const KeptLayoutReport* k)
{
    if (!k)
        return nullptr;
    Json moves = Json::array(), changes = Json::array();
    for (const KeptMove& move : k->moves)
        moves.push_back(DescribeMove(move));
    for (const KeptLayoutReport::KindChange& change : k->kindChanges)
        changes.push_back({{"path", JsonText(change.path)}, {"nowDirectory", change.nowDirectory}});
    // growth is newEnd minus oldEnd in unsigned arithmetic, converted to int64_t, so a data end
    // that shrank by 12 bytes shows as -12.
    return Json{{"kept", k->kept},
                {"moved", k->moved},
                {"new", k->added},
                {"gone", k->gone},
                {"oldDataEnd", k->oldEnd},
                {"newDataEnd", k->newEnd},
                {"growth", static_cast<int64_t>(k->newEnd - k->oldEnd)},
                {"dol", DescribeMove(k->dol)},
                {"fst", DescribeMove(k->fst)},
                {"movedFiles", moves},
                {"kindChanges", changes}};
}

// The summary as JSON: the same figures, and a kept layout's every move.
Json DescribeBuild(const BuildResult& result, const std::optional<WrappedImage>& disc)
{
    const PartitionLayout& l = result.layout;
    Json discJson = nullptr;
    if (disc)
        discJson = Json{{"kind", disc->kind},
                        {"partitionOffset", disc->partitionOffset},
                        {"dataOffset", disc->partitionOffset + format::header::kSize},
                        {"padded", disc->padded}};
    // bytes is the length of the file written: the disc's size when the image is wrapped,
    // otherwise the partition image length.
    return JsonObject(schema::kBuild, {{"output", JsonText(result.outputPath)},
                                       {"bytes", disc ? disc->bytes : ImageLength(l)},
                                       {"disc", discJson},
                                       {"partitionImageBytes", ImageLength(l)},
                                       {"entries", result.entryCount},
                                       {"nameTableBytes", l.namesSize},
                                       {"fileDataBytes", l.dataSize},
                                       {"dolOffset", l.dolOffset},
                                       {"fstOffset", l.fstOffset},
                                       {"dataStart", l.dataStart},
                                       {"keptLayout", DescribeKept(result.kept.get())}});
}

int RunBuildCommand(const InputOptions& in, TerminalOptions terminal, const DiscOptions& disc, bool json)
{
    // Flag misuse is caught before any input is resolved, so it ends with the usage status without
    // reading anything.
    if (!disc.disc && (disc.hashed || disc.pad)) {
        std::fprintf(stderr, "vantrel: --hashed and --pad go with --disc\n");
        return kExitUsage;
    }
    if (terminal.output.empty()) {
        std::fprintf(stderr, "vantrel: -o needs a file name (- for standard output)\n");
        return kExitUsage;
    }
    Terminal& console = TheTerminal();
    // Standard output, by its name or by a path that leads to it, is written
    // as it is.
    if (terminal.output == "-" || console.IsStandardOutput(terminal.output))
        terminal.output = kStandardOutputPath;
    // Resolution errors, such as a missing input or --fst without --keep-layout, end here through
    // Finish.
    const Result<ResolvedInputs> inputs = ResolveInputs(in, "build");
    if (!inputs)
        return Finish(inputs.failure());
    // Questions can be asked only when both standard input and standard error are terminals;
    // progress needs only standard error to be one, and --quiet turns it off.
    terminal.interactive = console.IsTerminal(Terminal::Stream::Input) && console.IsTerminal(Terminal::Stream::Error);
    terminal.showProgress = !terminal.quiet && console.IsTerminal(Terminal::Stream::Error);

    // Interrupts are caught before the build starts, so that a Declined outcome can later be told
    // apart as a cancellation.
    console.CatchInterrupts();
    FileSystem& files = Files();
    TerminalHost host(terminal, files, console, stdin, stderr);
    std::unique_ptr<DirectoryLister> lister = MakeBuildLister();
    // The disc form is always constructed but handed to the build only with --disc; env keeps its
    // address, so it must outlive RunBuild.
    const disc::DiscPieceFiles pieces(files, {inputs->build.bi2Path, inputs->discHeaderPath, inputs->discRegionPath});
    const disc::DiscForm discForm(disc.hashed ? disc::DiscKind::Hashed : disc::DiscKind::Plain, disc.pad,
                                  inputs->build.bootPath, pieces);
    BuildEnvironment env{host, files, *lister};
    if (disc.disc)
        env.form = &discForm;
    const BuildResult result = RunBuild(inputs->build, env);
    switch (result.outcome) {
    case BuildOutcome::Created: {
        // --quiet leaves the summary out; --json prints it all the same.
        if (terminal.quiet && !json)
            return kExitOk;
        // With the image on standard output, everything else goes to error.
        const bool onStandardOutput = result.outputPath == kStandardOutputPath;
        // The disc summary and the JSON disc object appear only when the planned image reports a
        // wrapping.
        const std::optional<WrappedImage> disc = result.planned->Wrapping();
        std::FILE* to = onStandardOutput ? stderr : stdout;
        if (json)
            PrintJson(to, DescribeBuild(result, disc));
        else
            PrintSummary(to, result, disc);
        // When the summary went to standard output, the exit status also depends on that output
        // having been written; when the image went there instead, the summary is on standard
        // error.
        return onStandardOutput ? kExitOk : Finish(StandardOutputWritten());
    }
    case BuildOutcome::Cancelled: return kExitCancelled;
    // A refusal counts as a cancellation when an interrupt was requested, and as a failure
    // otherwise.
    case BuildOutcome::Declined: return console.InterruptRequested() ? kExitCancelled : kExitFailed;
    case BuildOutcome::Failed: break;
    }
    return kExitFailed;
}

} // namespace

void AddInputOptions(CLI::App& command, InputOptions& in)
{
    command.add_option("DIR", in.directory,
                       "Folder in an extracted layout: partition.bin (or ticket.bin, tmd.bin, cert.bin, h3.bin), "
                       "sys/boot.bin, sys/bi2.bin, sys/apploader.img, sys/main.dol, files/; or a whole extracted "
                       "disc with such a folder DATA/.");
    CLI::Option* partition = command.add_option("--partition", in.partition, "Partition header file (partition.bin).");
    // Each of the four header pieces excludes --partition, so CLI11 rejects a whole header file
    // given together with separate pieces.
    for (auto [name, value, what] : {std::tuple{"--ticket", &in.ticket, "The header's ticket (ticket.bin)."},
                                     std::tuple{"--tmd", &in.tmd, "The header's TMD (tmd.bin)."},
                                     std::tuple{"--cert", &in.cert, "The header's certificate chain (cert.bin)."},
                                     std::tuple{"--h3", &in.h3, "The header's H3 table (h3.bin; zeros without it)."}})
        command.add_option(name, *value, what)->excludes(partition);
    command.add_option("--boot", in.boot, "The partition's boot.bin (sys/boot.bin).");
    command.add_option("--bi2", in.bi2, "The partition's bi2.bin (sys/bi2.bin).");
    command.add_option("--apploader", in.apploader, "Apploader (apploader.img).");
    command.add_option("--dol", in.dol, "Main executable (main.dol).");
    command.add_option("--source", in.source, "Source directory: its tree becomes the file system.");
    command.add_flag("--keep-layout", in.keepLayout,
                     "Keep the layout of the extracted partition (sys/fst.bin, sys/boot.bin): every file that still "
                     "fits stays at its offset.");
    command.add_option("--fst", in.fst, "With --keep-layout: the FST of the layout to keep (sys/fst.bin).");
}

Result<ResolvedInputs> ResolveInputs(const InputOptions& in, const char* command)
{
    // Joining the four strings is only a test of whether any piece was given at all.
    const bool piecesGiven = !(in.ticket + in.tmd + in.cert + in.h3).empty();
    LayoutPaths layout;
    if (!in.directory.empty()) {
        // The second argument tells the layout search that the header comes from options rather
        // than from the folder.
        Result<LayoutPaths> found =
            FindExtractedLayout(in.directory, !in.partition.empty() || piecesGiven, Files(), *MakeLister());
        if (!found)
            return found.TakeFailure();
        layout = std::move(*found);
    }
    // Without DIR the layout is empty, so every path starts empty and only the options below fill
    // it in.
    ResolvedInputs resolved{BuildInputsOf(layout), layout.discHeader, layout.discRegion};
    BuildInputs& inputs = resolved.build;
    // Header pieces take precedence over --partition, although CLI11 already refuses the two
    // together.
    if (piecesGiven)
        inputs.headerPieces = HeaderPiecePaths{in.ticket, in.tmd, in.cert, in.h3};
    else if (!in.partition.empty())
        inputs.partitionPath = in.partition;
    // Each pair binds a given option to the input path it replaces; an empty option keeps the path
    // from the layout.
    const std::pair<const std::string&, std::string&> overrides[] = {{in.boot, inputs.bootPath},
                                                                     {in.bi2, inputs.bi2Path},
                                                                     {in.apploader, inputs.apploaderPath},
                                                                     {in.dol, inputs.dolPath},
                                                                     {in.source, inputs.sourceDir}};
    for (const auto& [given, input] : overrides)
        if (!given.empty())
            input = given;

    // --fst is rejected unless --keep-layout is also given.
    if (!in.fst.empty() && !in.keepLayout)
        return Fail(FailureKind::Usage, "--fst goes with --keep-layout");
    if (in.keepLayout) {
        // The FST of the layout to keep comes from --fst when given, otherwise from the layout
        // folder; with neither, this is a usage error.
        inputs.keptFstPath = in.fst.empty() ? layout.fst : in.fst;
        if (inputs.keptFstPath.empty())
            return Fail(FailureKind::Usage,
                        std::string(command) + " --keep-layout needs --fst (or DIR in the extracted layout)");
    }
    // Only the first missing input is reported, named by its option.
    if (const std::optional<BuildInput> missing = FirstMissingInput(inputs))
        return Fail(FailureKind::Usage,
                    std::string(command) + " needs " + OptionOf(*missing) + " (or DIR in the extracted layout)");
    return resolved;
}

void AddBuildCommand(CLI::App& app, int& exitStatus)
{
    // The callback captures shared pointers, so the storage CLI11 writes into at parse time is
    // still alive when the callback runs, after this function has returned.
    auto in = std::make_shared<InputOptions>();
    auto terminal = std::make_shared<TerminalOptions>();
    auto disc = std::make_shared<DiscOptions>();
    auto json = std::make_shared<bool>(false);
    // The default file name stays in place unless -o replaces it.
    terminal->output = "partition1.img";
    CLI::App* command = app.add_subcommand("build", "Assemble a partition image from its six inputs.");
    AddInputOptions(*command, *in);
    command->add_option("-o,--output", terminal->output, "Image to write (default: partition1.img).");
    command->add_flag("-y,--yes", terminal->yes, "Answer Yes to the size question.");
    command->add_flag("-f,--force", terminal->force, "Replace an existing output file.");
    command->add_flag("-q,--quiet", terminal->quiet, "Print only errors.");
    command->add_flag("--disc", disc->disc,
                      "Write a whole disc image around the partition (no hashes, no encryption), which the "
                      "emulator opens.");
    command->add_flag(
        "--hashed", disc->hashed,
        "With --disc: store the partition data in clusters with H0-H3 hashes, as the disc tools read it.");
    command->add_flag("--pad", disc->pad, "With --disc: pad the disc to the size of the disc it needs (sparse).");
    command->add_flag("--json", *json,
                      "Print the summary as JSON (with --keep-layout: every file that moved), even with --quiet.");
    // exitStatus is captured by reference, so the caller's int must outlive parsing and the
    // callback.
    command->callback(
        [in, terminal, disc, json, &exitStatus] { exitStatus = RunBuildCommand(*in, *terminal, *disc, *json); });
}

} // namespace vantrel::cli
