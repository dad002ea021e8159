/*
 * Registers the "update" subcommand and runs it once CLI11 has parsed the command line. RunUpdate
 * builds an UpdateRequest from DIR: with --only, DIR is a plain folder holding just those files;
 * otherwise an extracted layout is looked up under it. It then catches Ctrl-C, sets up a
 * TerminalHost for messages and progress on standard error, and passes everything to
 * update::UpdateImage. On success the report goes to standard output as JSON, or as a text summary
 * unless --quiet is given. The exit status returns through the caller's exitStatus reference.
 */
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "Platform.h"
#include "TerminalHost.h"
#include "core/build/ExtractedLayout.h"
#include "core/update/UpdateImage.h"
#include "disc/DiscUpdate.h"

namespace vantrel::cli {

namespace {

// CLI11 fills these fields while parsing; an empty `only` means the whole extracted layout is the
// input.
struct UpdateOptions {
    std::string image;
    std::string directory;
    std::vector<std::string> only;
    bool quiet = false;
    bool json = false;
};

using ull = unsigned long long;

// The update's figures as JSON.
Json Describe(const std::string& image, const update::UpdateReport& r)
{
    // "moved" stays an empty array and "added" stays 0 when the report carries no layout.
    Json written = Json::array(), removed = Json::array(), moved = Json::array();
    for (const std::string& path : r.written)
        written.push_back(JsonText(path));
    for (const std::string& path : r.removed)
        removed.push_back(JsonText(path));
    uint32_t added = 0;
    if (r.layout) {
        for (const KeptMove& move : r.layout->moves)
            moved.push_back({{"path", JsonText(move.path)},
                             {"from", move.from ? Json(*move.from) : Json(nullptr)},
                             {"to", move.to},
                             {"why", JsonText(move.why)}});
        added = r.layout->added;
    }
    // "restoredFirst" is true only for Recovery::Restored; every other recovery value gives false.
    return JsonObject(schema::kUpdate, {{"image", JsonText(image)},
                                        {"form", r.form},
                                        {"changed", r.changed},
                                        {"restoredFirst", r.recovered == update::Recovery::Restored},
                                        {"written", written},
                                        {"moved", moved},
                                        {"added", added},
                                        {"removed", removed},
                                        {"partitionBytesChanged", r.partitionBytes},
                                        {"bytesWritten", r.writtenBytes},
                                        {"journalBytes", r.journalBytes},
                                        {"oldLength", r.oldLength},
                                        {"newLength", r.newLength}});
}

void PrintSummary(const std::string& image, const update::UpdateReport& r)
{
    const std::string name = Printable(image);
    // An unchanged image gets this one line and no per-path lines, whatever else the report holds.
    if (!r.changed) {
        std::printf("%s: nothing to change; nothing was written\n", name.c_str());
        return;
    }
    std::printf("%s: updated (a %s): %llu bytes written, %llu saved in the journal first\n", name.c_str(), r.form,
                static_cast<ull>(r.writtenBytes), static_cast<ull>(r.journalBytes));
    for (const std::string& path : r.written)
        std::printf("  written: %s\n", Printable(path).c_str());
    for (const std::string& path : r.removed)
        std::printf("  removed: %s\n", Printable(path).c_str());
    if (r.layout) {
        for (const KeptMove& move : r.layout->moves)
            std::printf("  moved: %s (from 0x%llx to 0x%llx: %s)\n", Printable(move.path).c_str(),
                        static_cast<ull>(move.from.value_or(0)), static_cast<ull>(move.to), move.why.c_str());
    }
    // The length line appears only when the length changed: for example, 4096 bytes before and
    // 6144 after prints "grew: 6144 bytes (4096 before)".
    if (r.newLength != r.oldLength)
        std::printf("  the image %s: %llu bytes (%llu before)\n", r.newLength > r.oldLength ? "grew" : "shrank",
                    static_cast<ull>(r.newLength), static_cast<ull>(r.oldLength));
}

int RunUpdate(const UpdateOptions& options)
{
    update::UpdateRequest request;
    request.imagePath = options.image;
    // With --only no layout is searched for: system files come from DIR itself and file data from
    // DIR joined with extracted::kFiles.
    if (!options.only.empty()) {
        request.only = options.only;
        request.systemDir = options.directory;
        request.filesDir = MakeLister()->Join(options.directory, extracted::kFiles);
    } else {
        Result<LayoutPaths> found = FindExtractedLayout(options.directory, false, Files(), *MakeLister());
        // A missing or unusable layout ends the command here, before any terminal setup.
        if (!found)
            return Finish(found.failure());
        request.inputs = BuildInputsOf(*found);
    }
    Terminal& console = TheTerminal();
    // Interrupts are caught before the host exists, so a Ctrl-C during the update reaches it as a
    // cancel request rather than killing the process.
    console.CatchInterrupts();
    TerminalOptions terminal;
    terminal.quiet = options.quiet;
    // The progress bar is shown only when stderr is a terminal, so redirected stderr gets plain
    // messages without a bar.
    terminal.showProgress = !options.quiet && console.IsTerminal(Terminal::Stream::Error);
    TerminalHost host(terminal, Files(), console, stdin, stderr);
    std::unique_ptr<DirectoryLister> lister = MakeBuildLister();
    const Result<update::UpdateReport> report =
        update::UpdateImage(request, update::UpdateEnvironment{host, Files(), *lister, disc::OpenImageForm});
    if (!report) {
        // A cancel gets its own message and kExitCancelled instead of the general failure path
        // through Finish.
        if (IsCancelled(report.failure())) {
            std::fprintf(stderr, "vantrel: update cancelled; %s is as it was before\n",
                         Printable(options.image).c_str());
            return kExitCancelled;
        }
        return Finish(report.failure());
    }
    // Runs only on success and comes before the summary or JSON.
    ReportRecovery(options.image, report->recovered);
    if (options.json)
        PrintJson(stdout, Describe(options.image, *report));
    else if (!options.quiet)
        PrintSummary(options.image, *report);
    // The exit status also reflects whether standard output could be written, so a failed stdout
    // write is not reported as success.
    return Finish(StandardOutputWritten());
}

} // namespace

void AddUpdateCommand(CLI::App& app, int& exitStatus)
{
    // The options live in a shared_ptr so the callback lambda keeps them alive after this function
    // returns; CLI11 writes into them during parsing.
    auto options = std::make_shared<UpdateOptions>();
    CLI::App* command = app.add_subcommand(
        "update", "Make an image what build --keep-layout of DIR writes, writing only what differs, behind an undo "
                  "journal.");
    command->add_option("IMAGE", options->image, "Partition image, or a disc image that holds one.")->required();
    command
        ->add_option("DIR", options->directory,
                     "Folder in an extracted layout (with --only: the folder that holds just those files).")
        ->required();
    command->add_option("--only", options->only,
                        "Take just these paths from DIR, as list gives them (dir/name below files/, or "
                        "sys/main.dol, sys/boot.bin, sys/bi2.bin, sys/apploader.img); one DIR lacks leaves the image.");
    command->add_flag("-q,--quiet", options->quiet, "Print only errors.");
    command->add_flag("--json", options->json,
                      "Print what was written, moved, added and removed as JSON, even with --quiet.");
    // exitStatus is captured by reference, so it must outlive app.parse; the callback runs only
    // when "update" was the chosen subcommand.
    command->callback([options, &exitStatus] { exitStatus = RunUpdate(*options); });
}

} // namespace vantrel::cli
