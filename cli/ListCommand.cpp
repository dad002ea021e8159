/*
 * Implements the "list" command. It opens a partition image, or a disc image holding one, and
 * walks its FST from entry 1 upward, printing each directory and file. It then prints the
 * stretches between data in use and their total. Output is either fixed-width text lines or, with
 * --json, one object streamed through JsonPrinter, so each entry is printed as it comes rather
 * than held. AddListCommand registers the command with CLI11, and its callback runs RunList and
 * stores the exit status for the caller.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "core/format/PartitionHeader.h"
#include "core/read/DataInUse.h"

namespace vantrel::cli {

namespace {

using ull = unsigned long long;

// One line per entry, like a tar listing: type, image file offset, size,
// path; then the unused rooms of the layout, in offset order, and their
// total. With `json`, the same as one object, each entry and gap printed as
// it comes.
int RunList(const std::string& path, bool json)
{
    Result<OpenedImage> opened = OpenImage(path);
    if (!opened)
        return ImageFailed(path, opened.failure());
    OpenedImage& image = *opened;
    const FstTable& table = image.reader->Table();
    // Holds a printer only with --json; whether it is set decides the form of every line printed
    // below.
    std::optional<JsonPrinter> out;
    if (json) {
        out.emplace(stdout, schema::kList);
        out->Field("image", JsonText(path));
        out->Field("form", image.FormName());
        out->OpenArray("entries");
    }
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const std::string name = table.PathOf(i);
        if (table.Entry(i).IsDirectory()) {
            if (out)
                out->Element({{"type", "directory"}, {"path", JsonText(name)}});
            else
                std::printf("d %12s %12s  %s/\n", "-", "-", Printable(name).c_str());
            continue;
        }
        // The range is where the file lies in the partition as the reader sees it; FileOffset
        // turns its start into a position in the image file, which is the offset the help text
        // promises.
        const ImageRange range = image.reader->FileRange(i);
        const uint64_t offset = image.FileOffset(range.offset);
        if (out)
            out->Element({{"type", "file"}, {"path", JsonText(name)}, {"offset", offset}, {"size", range.length}});
        else
            std::printf("- 0x%010llx %12llu  %s\n", static_cast<ull>(offset), static_cast<ull>(range.length),
                        Printable(name).c_str());
    }
    uint64_t gapBytes = 0;
    const std::vector<DataStretch> gaps = GapsBetween(DataInUse(*image.reader));
    // The entries array is closed before the gaps array opens, since JsonPrinter keeps at most one
    // array open at a time.
    if (out) {
        out->CloseArray();
        out->OpenArray("gaps");
    }
    for (const DataStretch& gap : gaps) {
        // A gap's offset counts from the end of the partition header, so the header size is added
        // before mapping: a gap at 0x100 maps from format::header::kSize + 0x100.
        const uint64_t offset = image.FileOffset(format::header::kSize + gap.offset);
        if (out)
            out->Element({{"offset", offset}, {"size", gap.length}});
        else
            std::printf("g 0x%010llx %12llu  (gap)\n", static_cast<ull>(offset), static_cast<ull>(gap.length));
        gapBytes += gap.length;
    }
    if (out) {
        out->CloseArray();
        out->Field("gapCount", gaps.size());
        out->Field("gapBytes", gapBytes);
        out->Close();
    } else {
        std::printf("g %12s %12llu  (%zu gaps in all)\n", "-", static_cast<ull>(gapBytes), gaps.size());
    }
    return Finish(StandardOutputWritten());
}

} // namespace

void AddListCommand(CLI::App& app, int& exitStatus)
{
    // Shared pointers keep the parsed values alive after this function returns; CLI11 writes into
    // them when parsing, and the callback reads them later, while exitStatus is captured by
    // reference and must outlive the app.
    auto image = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command =
        app.add_subcommand("list", "List an image's directories and files: type, offset in the image file, size, path "
                                   "(a file of a hashed disc continues past its cluster's hash areas); then the "
                                   "layout's gaps (g) and their total.");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one.")->required();
    command->add_flag("--json", *json, "Print the same as JSON.");
    command->callback([image, json, &exitStatus] { exitStatus = RunList(*image, *json); });
}

} // namespace vantrel::cli
