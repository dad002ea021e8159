/*
 * Implements the disc subcommand. It opens a partition image, plans a whole disc around it, and
 * copies the image's bytes from offset 0 to its end into an ImageOutput whose file places them by
 * the plan, then commits it as the output. A refusal prints "vantrel: why" and exits 1. A cancel
 * discards the temporary file and exits 130. On success it prints a text summary or, with --json,
 * the same facts as JSON, and the exit status then depends only on whether standard output was
 * written.
 */
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "core/build/ImageOutput.h"
#include "core/format/PartitionHeader.h"
#include "disc/DiscForm.h"
#include "disc/DiscPartition.h"

namespace vantrel::cli {

namespace {

// The options as the command line fills them; output defaults to disc.iso and every flag to false.
struct DiscOptions {
    std::string image;
    std::string output = "disc.iso";
    bool hashed = false;
    bool pad = false;
    bool force = false;
    bool quiet = false;
    bool json = false;
};

int Refuse(const std::string& text)
{
    // Printable keeps a path or reason in the message from sending control bytes to the terminal.
    std::fprintf(stderr, "vantrel: %s\n", Printable(text).c_str());
    return kExitFailed;
}

void PrintSummary(const DiscOptions& options, const disc::DiscPlan& p, const std::string& gameId)
{
    // The padded note appears only when the file is longer than the disc's data end (fileSize
    // greater than discSize).
    std::printf("%s: %llu bytes, a %s disc of game \"%s\"%s\n", Printable(options.output).c_str(),
                static_cast<unsigned long long>(p.fileSize), disc::KindName(p.kind), Printable(gameId).c_str(),
                p.fileSize > p.discSize ? ", padded to the disc's size" : "");
    // The partition's data begins one partition header, format::header::kSize bytes, after the
    // partition offset.
    std::printf("  data partition at 0x%llx, its data at 0x%llx: %llu bytes in %llu clusters%s\n",
                static_cast<unsigned long long>(p.partitionOffset),
                static_cast<unsigned long long>(p.partitionOffset + format::header::kSize),
                static_cast<unsigned long long>(p.dataBytes), static_cast<unsigned long long>(p.clusters),
                p.kind == disc::DiscKind::Hashed ? ", each with its H0-H2 hashes; H3 table in the header"
                                                 : ", stored without hashes");
}

Json Describe(const DiscOptions& options, const disc::DiscPlan& p, const std::string& gameId)
{
    // The same facts as PrintSummary, with discSize reported as discDataEnd and padded computed
    // the same way.
    return JsonObject(schema::kDisc, {{"image", JsonText(options.image)},
                                      {"output", JsonText(options.output)},
                                      {"bytes", p.fileSize},
                                      {"kind", disc::KindName(p.kind)},
                                      {"gameId", JsonText(gameId)},
                                      {"partitionOffset", p.partitionOffset},
                                      {"dataOffset", p.partitionOffset + format::header::kSize},
                                      {"dataBytes", p.dataBytes},
                                      {"clusters", p.clusters},
                                      {"discDataEnd", p.discSize},
                                      {"padded", p.fileSize > p.discSize}});
}

int RunDisc(const DiscOptions& options)
{
    Result<OpenedImage> opened = OpenImage(options.image);
    if (!opened)
        return ImageFailed(options.image, opened.failure());
    OpenedImage& image = *opened;
    // A disc image already holds a partition, so it is refused rather than wrapped in a second
    // disc.
    if (image.disc)
        return Refuse(options.image + ": is a disc image already; give the partition image it holds");
    ImageReader& reader = *image.reader;
    Result<std::unique_ptr<disc::PlannedDisc>> planned =
        disc::PlanDiscAround(reader, options.hashed ? disc::DiscKind::Hashed : disc::DiscKind::Plain, options.pad);
    if (!planned)
        return Refuse(options.image + ": " + planned.failure().text);
    const disc::DiscPlan& plan = (*planned)->Plan();

    FileSystem& files = Files();
    const std::optional<FileIdentity> out = files.Identity(options.output);
    // Identity compares the files themselves, so another path to the image is also caught. While
    // the output does not exist, out is empty and the comparison is skipped.
    if (out && out == files.Identity(options.image))
        return Refuse(options.output + ": is the partition image itself");
    // Only an existing regular file needs --force; a path of another kind is not refused here.
    if (files.Kind(options.output) == PathKind::Regular && !options.force)
        return Refuse(options.output + ": exists already (--force replaces it)");
    // The disc is written into a file of its own beside the output and put
    // in its place once complete; on any failure or a cancel it goes.
    Result<std::unique_ptr<ImageOutput>> output = ImageOutput::Open(files, options.output, **planned);
    if (!output)
        return Refuse(output.failure().text);
    ImageOutput& disc = **output;

    Terminal& console = TheTerminal();
    console.CatchInterrupts();
    // Progress is drawn only on a terminal's standard error and never with --quiet.
    const bool showProgress = !options.quiet && console.IsTerminal(Terminal::Stream::Error);
    ProgressBar bar(stderr);
    if (showProgress)
        bar.Start(reader.ImageSize(), false);
    // The whole partition image is read in chunks. Each chunk first checks for an interrupt, so
    // Ctrl-C stops between chunks with a Cancelled failure and the partial file is discarded
    // below.
    Status written = reader.ReadRange({0, reader.ImageSize()}, [&](std::span<const uint8_t> chunk) {
        if (console.InterruptRequested())
            return Status(Cancelled());
        Status chunkWritten = disc.File().Write(chunk.data(), chunk.size());
        if (chunkWritten && showProgress)
            bar.BytesDone(chunk.size());
        return chunkWritten;
    });
    if (showProgress)
        bar.Finish();
    // Commit runs only after every chunk was written; a failed write or commit leaves written
    // holding the failure.
    if (written)
        written = disc.Commit();
    if (!written) {
        // The temporary path is taken before Discard, so the message can still name the file if it
        // cannot be removed.
        const std::string temp = disc.TempPath();
        const Result<bool> removed = disc.Discard();
        const std::string left =
            removed ? "nothing was written"
                    : "the incomplete file " + temp + " could not be removed: " + removed.failure().text;
        // A cancel gets its own message and status 130 rather than the general refusal.
        if (IsCancelled(written.failure())) {
            std::fprintf(stderr, "vantrel: disc image cancelled; %s\n", Printable(left).c_str());
            return kExitCancelled;
        }
        return Refuse(options.output + ": " + written.failure().text + "; " + left);
    }
    // The json check comes first, so JSON is printed even with --quiet.
    if (options.json)
        PrintJson(stdout, Describe(options, plan, reader.GameId()));
    else if (!options.quiet)
        PrintSummary(options, plan, reader.GameId());
    // Buffered output that cannot be written turns the success into a failure message with status
    // 1.
    return Finish(StandardOutputWritten());
}

} // namespace

void AddDiscCommand(CLI::App& app, int& exitStatus)
{
    // The options live in a shared_ptr so that the callback, which runs after parsing and after
    // this function returns, still owns them.
    auto options = std::make_shared<DiscOptions>();
    CLI::App* command = app.add_subcommand(
        "disc", "Wrap a partition image into a whole disc image that the emulator and the disc tools open.");
    command->add_option("IMAGE", options->image, "Partition image (what build writes).")->required();
    command->add_option("-o,--output", options->output, "Disc image to write (default: disc.iso).");
    command->add_flag("--hashed,--hashes", options->hashed,
                      "Store the data in clusters with H0-H3 hashes, as the disc tools expect "
                      "(default: plain, as the emulator reads it).");
    command->add_flag("--pad", options->pad, "Pad the disc to the size of the disc it needs (sparse).");
    command->add_flag("-f,--force", options->force, "Replace an existing output file.");
    command->add_flag("-q,--quiet", options->quiet, "Print only errors.");
    command->add_flag("--json", options->json, "Print the summary as JSON, even with --quiet.");
    command->callback([options, &exitStatus] { exitStatus = RunDisc(*options); });
}

} // namespace vantrel::cli
