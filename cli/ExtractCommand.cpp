/*
 * Implements the extract subcommand. It opens a partition image, or a disc image holding one,
 * checks that it can be extracted and opens the target directory. For a disc image it also reads
 * the disc header and region data, to be written as extra pieces. ExtractImage then writes
 * everything, polling for an interrupt between files. A cancel names the last file written under
 * DIR and exits 130; any other failure exits 1.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <vector>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "Platform.h"
#include "core/base/PathJoin.h"
#include "core/build/ExtractedLayout.h"
#include "core/format/Disc.h"
#include "core/messages/Messages.h"
#include "core/read/ImageExtractor.h"

namespace vantrel::cli {

namespace {

// A disc's own pieces, as the field's extracted layouts hold them:
// disc/header.bin (the disc header) and disc/region.bin (the region data).
Result<ExtraFiles> DiscPieces(ImageSource& disc)
{
    using namespace format::disc;
    using namespace extracted;
    // kDisc names the folder the pieces go in. Each tuple gives a piece's file name, its offset on
    // the disc and its size: the header from offset 0, the region data from kRegionData.
    ExtraFiles pieces{kDisc, {}};
    for (const auto& [name, offset, size] : {std::tuple{kDiscHeader, uint64_t{0}, kDiscHeaderSize},
                                             std::tuple{kDiscRegion, kRegionData, kRegionDataSize}}) {
        // One failed read fails the whole set, and the message names which piece could not be
        // read.
        std::vector<uint8_t> bytes(size);
        if (Status read = disc.ReadAt(offset, bytes.data(), bytes.size()); !read)
            return Fail(FailureKind::Unreadable,
                        "cannot read the disc's " + std::string(name) + ": " + read.failure().text);
        pieces.files.emplace_back(name, std::move(bytes));
    }
    return pieces;
}

struct ExtractOptions {
    std::string image;
    std::string directory;
    bool force = false;
    bool quiet = false;
    bool json = false;
};

int RunExtract(const ExtractOptions& options)
{
    Result<OpenedImage> opened = OpenImage(options.image);
    if (!opened)
        return ImageFailed(options.image, opened.failure());
    OpenedImage& image = *opened;
    if (Status extractable = CheckExtractable(*image.reader); !extractable)
        return ImageFailed(options.image, extractable.failure());
    // The target opens with --force taken into account; a Refused failure gets the hint that
    // --force extracts over it.
    Result<std::unique_ptr<ExtractTarget>> target = OpenExtractTarget(options.directory, options.force, options.image);
    if (!target) {
        const Failure& failure = target.failure();
        std::fprintf(stderr, "vantrel: %s%s\n", Printable(failure.text).c_str(),
                     failure.kind == FailureKind::Refused ? " (--force extracts over it)" : "");
        return kExitFailed;
    }
    std::optional<ExtraFiles> discPieces;
    // Only a disc image has disc pieces; for a partition image the pointer passed below is null.
    if (image.disc) {
        Result<ExtraFiles> pieces = DiscPieces(*image.file);
        if (!pieces)
            return ImageFailed(options.image, pieces.failure());
        discPieces = std::move(*pieces);
    }
    // Ctrl-C, SIGTERM or SIGHUP (a console's close on Windows) end the
    // extraction before the next file: the one being written is completed.
    Terminal& console = TheTerminal();
    console.CatchInterrupts();
    ExtractCounts counts;
    if (Status extracted = ExtractImage(*image.reader, **target, counts, discPieces ? &*discPieces : nullptr,
                                        [&console] { return console.InterruptRequested(); });
        !extracted) {
        (*target)->RemoveTopIfUnused();
        if (IsCancelled(extracted.failure())) {
            // lastWritten uses '/' separators. Where the backslash separates paths they are
            // swapped, so files/a/b.bin becomes files\a\b.bin, then joined under DIR to name the
            // full path.
            std::string last = counts.lastWritten;
            if (!last.empty()) {
                const char separator = BackslashSeparates() ? '\\' : '/';
                std::replace(last.begin(), last.end(), '/', separator);
                last = JoinPath(options.directory, last, separator);
            }
            std::fprintf(stderr, "vantrel: %s\n", Printable(messages::ExtractionCancelled(last)).c_str());
            return kExitCancelled;
        }
        std::fprintf(stderr, "vantrel: extraction stopped: %s\n", Printable(extracted.failure().text).c_str());
        return kExitFailed;
    }
    // The header note is printed only without --quiet. In the JSON, note is null when there is
    // none, and headerPieces is true exactly when the note is empty.
    if (!options.quiet && !counts.headerNote.empty())
        std::fprintf(stderr, "vantrel: note: %s\n", Printable(counts.headerNote).c_str());
    if (options.json) {
        PrintJson(stdout, JsonObject(schema::kExtract,
                                     {{"image", JsonText(options.image)},
                                      {"form", image.FormName()},
                                      {"directory", JsonText(options.directory)},
                                      {"files", counts.files},
                                      {"directories", counts.directories},
                                      {"bytes", counts.bytes},
                                      {"headerPieces", counts.headerNote.empty()},
                                      {"note", counts.headerNote.empty() ? Json(nullptr)
                                                                         : Json(JsonText(counts.headerNote))}}));
    } else if (!options.quiet) {
        std::printf("%s: %u files and %u directories under files/, %llu bytes written in all\n",
                    Printable(options.directory).c_str(), counts.files, counts.directories,
                    static_cast<unsigned long long>(counts.bytes));
    }
    return Finish(StandardOutputWritten());
}

} // namespace

void AddExtractCommand(CLI::App& app, int& exitStatus)
{
    // A shared_ptr keeps the options alive for the callback, which runs after this function
    // returns.
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* command = app.add_subcommand(
        "extract",
        "Write an image's pieces and files into DIR, in the layout that build reads and wit and Dolphin write.");
    command->add_option("IMAGE", options->image, "Partition image, or a disc image that holds one.")->required();
    command->add_option("DIR", options->directory, "Directory to create (or an empty one).")->required();
    command->add_flag("-f,--force", options->force,
                      "Extract into a directory that is not empty, replacing files in the way.");
    command->add_flag("-q,--quiet", options->quiet, "Print only errors.");
    command->add_flag("--json", options->json, "Print what was written as JSON, even with --quiet.");
    command->callback([options, &exitStatus] { exitStatus = RunExtract(*options); });
}

} // namespace vantrel::cli
