#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "core/format/PartitionHeader.h"
#include "core/read/DataInUse.h"

namespace vantrel::cli {

namespace {

// One line per entry, like a tar listing: type, image file offset, size, path.
int RunList(const std::string& path)
{
    Result<OpenedImage> opened = OpenImage(path);
    if (!opened)
        return ImageFailed(path, opened.failure());
    OpenedImage& image = *opened;
    const FstTable& table = image.reader->Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const std::string name = Printable(table.PathOf(i));
        if (table.Entry(i).IsDirectory()) {
            std::printf("d %12s %12s  %s/\n", "-", "-", name.c_str());
        } else {
            const ImageRange range = image.reader->FileRange(i);
            std::printf("- 0x%010llx %12llu  %s\n", static_cast<unsigned long long>(image.FileOffset(range.offset)),
                        static_cast<unsigned long long>(range.length), name.c_str());
        }
    }
    // The unused rooms of the layout, in offset order, and their total.
    uint64_t gapBytes = 0;
    const std::vector<DataStretch> gaps = GapsBetween(DataInUse(*image.reader));
    for (const DataStretch& gap : gaps) {
        std::printf("g 0x%010llx %12llu  (gap)\n",
                    static_cast<unsigned long long>(image.FileOffset(format::header::kSize + gap.offset)),
                    static_cast<unsigned long long>(gap.length));
        gapBytes += gap.length;
    }
    std::printf("g %12s %12llu  (%zu gaps in all)\n", "-", static_cast<unsigned long long>(gapBytes), gaps.size());
    return Finish(StandardOutputWritten());
}

} // namespace

void AddListCommand(CLI::App& app, int& exitStatus)
{
    auto image = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("list", "List an image's directories and files: type, offset in the image file, size, path "
                                   "(a file of a hashed disc continues past its cluster's hash areas); then the "
                                   "layout's gaps (g) and their total.");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one.")->required();
    command->callback([image, &exitStatus] { exitStatus = RunList(*image); });
}

} // namespace vantrel::cli
