#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "core/ImageFormat.h"
#include "core/ImageInspection.h"
#include "disc/DiscReader.h"

namespace vantrel::cli {

namespace {

using ull = unsigned long long;

const char* SourceText(LengthSource source)
{
    return source == LengthSource::Header ? "its header" : "the layout";
}

// A JSON string: quotes, backslashes and every byte outside printable ASCII
// escaped (bytes from 0x80 as the code points of the same number).
std::string Json(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

uint64_t Clusters(uint64_t bytes)
{
    return bytes / format::kClusterSize;
}

void PrintText(const std::string& path, ImageReader& reader, const ImageInspection& r,
               uint64_t fileSize, const disc::DiscPartitionSource* disc)
{
    const PartitionLayout& l = r.layout;
    const uint64_t fieldBytes = uint64_t{reader.DataSizeField()} * 4;
    std::printf("%s: %llu bytes\n", Printable(path).c_str(), static_cast<ull>(fileSize));
    std::printf("  game ID \"%s\", title \"%s\"\n", Printable(reader.GameId()).c_str(),
                Printable(reader.Title()).c_str());
    if (disc) {
        const disc::DiscInfo& d = disc->Info();
        std::printf("  a %s disc: data partition at 0x%llx, its data at 0x%llx", disc::KindName(d.kind),
                    static_cast<ull>(d.partitionOffset), static_cast<ull>(d.partitionOffset + d.dataOffset));
        if (d.kind == disc::DiscKind::Hashed)
            std::printf(", %llu clusters with hashes", static_cast<ull>(d.clusters));
        std::printf("; the partition image it holds is %llu bytes\n", static_cast<ull>(disc->Size()));
    }
    std::printf("layout (partition-data offsets):\n");
    std::printf("  apploader    0x%llx, 0x%llx bytes (length from %s)\n", static_cast<ull>(format::kApploaderOffset),
                static_cast<ull>(l.apploaderSize), SourceText(reader.ApploaderLengthSource()));
    std::printf("  main.dol     0x%llx, 0x%llx bytes (length from %s)\n", static_cast<ull>(reader.DolOffset()),
                static_cast<ull>(l.dolSize), SourceText(reader.DolLengthSource()));
    std::printf("  FST          0x%llx, 0x%llx bytes (entries 0x%llx, name table 0x%llx)\n",
                static_cast<ull>(reader.FstOffset()), static_cast<ull>(reader.FstSize()),
                static_cast<ull>(l.fstSize), static_cast<ull>(l.namesSize));
    std::printf("  data start   0x%llx\n", static_cast<ull>(l.dataStart));
    std::printf("  total size   0x%llx\n", static_cast<ull>(l.totalSize));
    std::printf("  clusters     %llu (the data-size field at 0x2BC says 0x%llx bytes, %llu clusters)\n",
                static_cast<ull>(Clusters(l.clusterBytes)), static_cast<ull>(fieldBytes),
                static_cast<ull>(Clusters(fieldBytes)));
    std::printf("  estimate     %llu KiB\n", static_cast<ull>(l.estimateKiB));
    std::printf("counts: %u entries, %u files, %u directories (root included), %llu data bytes\n", r.entries,
                r.files, r.directories, static_cast<ull>(r.fileBytes));
    std::printf("checks:\n");
    for (const ImageCheck& check : r.checks) {
        std::printf("  %-4s %s%s%s\n", check.passed ? "ok" : "FAIL", check.name.c_str(),
                    check.passed ? "" : ": ", Printable(check.detail).c_str());
    }
    std::printf("%s\n", r.Consistent() ? "consistent" : "NOT consistent");
}

void PrintJson(const std::string& path, ImageReader& reader, const ImageInspection& r,
               uint64_t fileSize, const disc::DiscPartitionSource* disc)
{
    const PartitionLayout& l = r.layout;
    const uint64_t fieldBytes = uint64_t{reader.DataSizeField()} * 4;
    std::printf("{\n  \"image\": %s,\n  \"imageSize\": %llu,\n", Json(path).c_str(),
                static_cast<ull>(fileSize));
    std::printf("  \"gameId\": %s,\n  \"title\": %s,\n", Json(reader.GameId()).c_str(), Json(reader.Title()).c_str());
    if (disc) {
        const disc::DiscInfo& d = disc->Info();
        std::printf("  \"disc\": {\"kind\": %s, \"partitionOffset\": %llu, \"dataOffset\": %llu, \"clusters\": %llu, "
                    "\"partitionImageSize\": %llu},\n",
                    Json(disc::KindName(d.kind)).c_str(), static_cast<ull>(d.partitionOffset),
                    static_cast<ull>(d.partitionOffset + d.dataOffset), static_cast<ull>(d.clusters),
                    static_cast<ull>(disc->Size()));
    } else {
        std::printf("  \"disc\": null,\n");
    }
    std::printf("  \"layout\": {\"apploaderOffset\": %llu, \"apploaderSize\": %llu, \"apploaderSizeFrom\": %s, "
                "\"dolOffset\": %llu, \"dolSize\": %llu, \"dolSizeFrom\": %s, \"fstOffset\": %llu, "
                "\"fstSize\": %llu, \"fstEntriesSize\": %llu, \"namesSize\": %llu, \"dataStart\": %llu, "
                "\"totalSize\": %llu, \"clusters\": %llu, \"dataSizeFieldBytes\": %llu, "
                "\"dataSizeFieldClusters\": %llu, \"estimateKiB\": %llu},\n",
                static_cast<ull>(format::kApploaderOffset), static_cast<ull>(l.apploaderSize),
                Json(reader.ApploaderLengthSource() == LengthSource::Header ? "header" : "layout").c_str(),
                static_cast<ull>(reader.DolOffset()), static_cast<ull>(l.dolSize),
                Json(reader.DolLengthSource() == LengthSource::Header ? "header" : "layout").c_str(),
                static_cast<ull>(reader.FstOffset()), static_cast<ull>(reader.FstSize()),
                static_cast<ull>(l.fstSize), static_cast<ull>(l.namesSize), static_cast<ull>(l.dataStart),
                static_cast<ull>(l.totalSize), static_cast<ull>(Clusters(l.clusterBytes)),
                static_cast<ull>(fieldBytes), static_cast<ull>(Clusters(fieldBytes)),
                static_cast<ull>(l.estimateKiB));
    std::printf("  \"counts\": {\"entries\": %u, \"files\": %u, \"directories\": %u, \"dataBytes\": %llu},\n",
                r.entries, r.files, r.directories, static_cast<ull>(r.fileBytes));
    std::printf("  \"checks\": [");
    for (size_t i = 0; i < r.checks.size(); ++i) {
        const ImageCheck& check = r.checks[i];
        std::printf("%s\n    {\"name\": %s, \"passed\": %s, \"detail\": %s}", i == 0 ? "" : ",",
                    Json(check.name).c_str(), check.passed ? "true" : "false", Json(check.detail).c_str());
    }
    std::printf("\n  ],\n  \"consistent\": %s\n}\n", r.Consistent() ? "true" : "false");
}

int RunInspect(const std::string& path, bool json)
{
    OpenedImage image;
    if (!OpenImage(path, image))
        return kExitFailed;
    ImageInspection inspection;
    std::string error;
    if (!InspectImage(*image.reader, inspection, error) ||
        (image.disc && !disc::CheckDisc(*image.file, *image.disc, *image.reader, inspection.checks, error))) {
        std::fprintf(stderr, "vantrel: %s: %s\n", Printable(path).c_str(), Printable(error).c_str());
        return kExitFailed;
    }
    if (json)
        PrintJson(path, *image.reader, inspection, image.file->Size(), image.disc.get());
    else
        PrintText(path, *image.reader, inspection, image.file->Size(), image.disc.get());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return kExitFailed;
    return inspection.Consistent() ? kExitOk : kExitFailed;
}

} // namespace

void AddInspectCommand(CLI::App& app, int& exitStatus)
{
    auto image = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "inspect", "Print an image's layout, counts and consistency checks (exit 1 when not consistent)");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one")->required();
    command->add_flag("--json", *json, "Print the same as JSON");
    command->callback([image, json, &exitStatus] { exitStatus = RunInspect(*image, *json); });
}

} // namespace vantrel::cli
