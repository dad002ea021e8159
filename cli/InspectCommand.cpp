/*
 * Implements the inspect subcommand. It opens an image and inspects it, as a disc around a
 * partition image when the file is a disc image and as a partition image otherwise. The result is
 * built into a single JSON description, and the text output is printed from that same JSON, so
 * both forms report the same values. The exit status is 0 only when the image is consistent and
 * standard output was written; an inconsistent image gives 1.
 */
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Json.h"
#include "core/format/Apploader.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"
#include "core/read/ImageInspection.h"
#include "disc/DiscChecks.h"

namespace vantrel::cli {

namespace {

using ull = unsigned long long;

// Gaps that inspect names one by one; list names every one.
constexpr size_t kGapsShown = 16;

uint64_t Clusters(uint64_t bytes)
{
    // Only whole clusters are counted and a remainder is dropped: two and a half clusters' worth
    // of bytes gives 2.
    return bytes / format::partition::kClusterSize;
}

const char* SourceName(LengthSource source)
{
    // Any source other than Header is reported as layout.
    return source == LengthSource::Header ? "header" : "layout";
}

// Everything inspect reports, once; the text and the JSON are two prints of it.
Json DescribeDisc(const disc::DiscPartitionSource* disc)
{
    // Null marks a partition image; PrintText checks is_null to leave out the disc lines.
    if (!disc)
        return nullptr;
    const disc::DiscInfo& d = disc->Info();
    // dataOffset is made a file offset by adding the partition offset. signatureBroken is true
    // exactly for a hashed disc.
    return Json{{"kind", disc::KindName(d.kind)},
                {"partitionOffset", d.partitionOffset},
                {"dataOffset", d.partitionOffset + d.dataOffset},
                {"clusters", d.clusters},
                {"partitionImageSize", disc->Size()},
                {"signatureBroken", d.kind == disc::DiscKind::Hashed}};
}

Json Describe(const std::string& path, ImageReader& reader, const ImageInspection& r, uint64_t fileSize,
              const disc::DiscPartitionSource* disc)
{
    const PartitionLayout& l = r.layout;
    // The header's data-size field is read from the stored header bytes and reported beside the
    // layout's own cluster count, so the two can be compared.
    const uint64_t fieldBytes = format::header::kDataSize.GetBytes(reader.Header().data());
    auto list = [](const std::vector<ImageCheck>& from) {
        Json checks = Json::array();
        for (const ImageCheck& check : from)
            checks.push_back({{"name", check.name}, {"passed", check.passed}, {"detail", JsonText(check.detail)}});
        return checks;
    };
    Json gaps = Json::array();
    // Only the first kGapsShown gaps are listed, while count and bytes below still cover every
    // gap.
    for (size_t i = 0; i < std::min(r.gaps.size(), kGapsShown); ++i)
        gaps.push_back({{"offset", r.gaps[i].offset}, {"size", r.gaps[i].length}});
    Json notes = Json::array();
    for (const std::string& note : r.notes)
        notes.push_back(JsonText(note));
    return JsonObject(
        schema::kInspect,
        {
            {"image", JsonText(path)},
            {"imageSize", fileSize},
            {"gameId", JsonText(reader.GameId())},
            {"title", JsonText(reader.Title())},
            {"disc", DescribeDisc(disc)},
            {"layout",
             {{"apploaderOffset", format::apploader::kOffset},
              {"apploaderSize", l.apploaderSize},
              {"apploaderSizeFrom", SourceName(reader.ApploaderLengthSource())},
              {"dolOffset", reader.DolOffset()},
              {"dolSize", l.dolSize},
              {"dolSizeFrom", SourceName(reader.DolLengthSource())},
              {"fstOffset", reader.FstOffset()},
              {"fstSize", reader.FstSize()},
              {"fstEntriesSize", l.fstSize},
              {"namesSize", l.namesSize},
              {"dataStart", l.dataStart},
              {"totalSize", l.totalSize},
              {"clusters", Clusters(l.clusterBytes)},
              {"dataSizeFieldBytes", fieldBytes},
              {"dataSizeFieldClusters", Clusters(fieldBytes)},
              {"estimateKiB", l.estimateKiB}}},
            {"counts",
             {{"entries", r.entries}, {"files", r.files}, {"directories", r.directories}, {"dataBytes", r.fileBytes}}},
            {"checks", list(r.checks)},
            {"placement", list(r.placement)},
            {"laidOutAsVantrel", r.LaidOutAsBuilt()},
            {"gaps", {{"count", r.gaps.size()}, {"bytes", r.GapBytes()}, {"first", gaps}}},
            {"notes", notes},
            {"consistent", r.Consistent()},
        });
}

void PrintText(const Json& d)
{
    // n and text read values back in the form Describe stored them, and text passes each string
    // through Printable before printing.
    auto n = [](const Json& value) { return static_cast<ull>(value.get<uint64_t>()); };
    auto text = [](const Json& value) { return Printable(value.get<std::string>()); };
    // from turns the two SourceName values back into phrases.
    auto from = [](const Json& value) { return value == "header" ? "its header" : "the layout"; };
    const Json& l = d["layout"];
    const Json& c = d["counts"];
    std::printf("%s: %llu bytes\n", text(d["image"]).c_str(), n(d["imageSize"]));
    std::printf("  game ID \"%s\", title \"%s\"\n", text(d["gameId"]).c_str(), text(d["title"]).c_str());
    if (const Json& disc = d["disc"]; !disc.is_null()) {
        std::printf("  a %s disc: data partition at 0x%llx, its data at 0x%llx", text(disc["kind"]).c_str(),
                    n(disc["partitionOffset"]), n(disc["dataOffset"]));
        // The cluster count is shown only for a hashed disc, the same case that prints the
        // signature line.
        if (disc["signatureBroken"].get<bool>())
            std::printf(", %llu clusters with hashes", n(disc["clusters"]));
        std::printf("; the partition image it holds is %llu bytes\n", n(disc["partitionImageSize"]));
        if (disc["signatureBroken"].get<bool>())
            std::printf("  not signed: the TMD's content hash was rewritten, its signature no longer matches\n");
    }
    std::printf("layout (partition-data offsets):\n");
    std::printf("  apploader    0x%llx, 0x%llx bytes (length from %s)\n", n(l["apploaderOffset"]),
                n(l["apploaderSize"]), from(l["apploaderSizeFrom"]));
    std::printf("  main.dol     0x%llx, 0x%llx bytes (length from %s)\n", n(l["dolOffset"]), n(l["dolSize"]),
                from(l["dolSizeFrom"]));
    std::printf("  FST          0x%llx, 0x%llx bytes (entries 0x%llx, name table 0x%llx)\n", n(l["fstOffset"]),
                n(l["fstSize"]), n(l["fstEntriesSize"]), n(l["namesSize"]));
    std::printf("  data start   0x%llx\n", n(l["dataStart"]));
    std::printf("  total size   0x%llx\n", n(l["totalSize"]));
    std::printf("  clusters     %llu (the %s field at 0x%llx says 0x%llx bytes, %llu clusters)\n", n(l["clusters"]),
                format::header::kDataSize.name, static_cast<ull>(format::header::kDataSize.offset),
                n(l["dataSizeFieldBytes"]), n(l["dataSizeFieldClusters"]));
    std::printf("  estimate     %llu KiB\n", n(l["estimateKiB"]));
    std::printf("counts: %llu entries, %llu files, %llu directories (root included), %llu data bytes\n",
                n(c["entries"]), n(c["files"]), n(c["directories"]), n(c["dataBytes"]));
    // A passed check prints ok. A failed one prints the given mark (FAIL for the format's checks,
    // no for placement), then its detail after a colon.
    auto checks = [&](const Json& list, const char* failed) {
        for (const Json& check : list) {
            const bool passed = check["passed"].get<bool>();
            std::printf("  %-4s %s%s%s\n", passed ? "ok" : failed, text(check["name"]).c_str(), passed ? "" : ": ",
                        text(check["detail"]).c_str());
        }
    };
    std::printf("checks (the format's rules):\n");
    checks(d["checks"], "FAIL");
    std::printf("placement (the rules Vantrel lays out by; another layout is no fault):\n");
    checks(d["placement"], "no");
    std::printf("laid out as Vantrel lays out: %s\n", d["laidOutAsVantrel"].get<bool>() ? "yes" : "no");
    const Json& gaps = d["gaps"];
    std::printf("gaps: %llu unused rooms, %llu bytes in all\n", n(gaps["count"]), n(gaps["bytes"]));
    for (const Json& gap : gaps["first"])
        std::printf("  0x%llx, 0x%llx bytes\n", n(gap["offset"]), n(gap["size"]));
    // When more gaps exist than were listed, the rest are counted: 20 gaps with 16 shown prints
    // "and 4 more".
    if (n(gaps["count"]) > gaps["first"].size())
        std::printf("  ... and %llu more (vantrel list shows every one)\n",
                    n(gaps["count"]) - static_cast<ull>(gaps["first"].size()));
    for (const Json& note : d["notes"])
        std::printf("note: %s\n", text(note).c_str());
    std::printf("%s\n", d["consistent"].get<bool>() ? "consistent" : "NOT consistent");
}

int RunInspect(const std::string& path, bool json)
{
    Result<OpenedImage> opened = OpenImage(path);
    if (!opened)
        return ImageFailed(path, opened.failure());
    OpenedImage& image = *opened;
    // A disc is inspected through the whole file, its partition view and the reader together; a
    // partition image needs only the reader.
    Result<ImageInspection> inspection =
        image.disc ? disc::InspectDisc(*image.file, *image.disc, *image.reader) : InspectImage(*image.reader);
    if (!inspection)
        return ImageFailed(path, inspection.failure());
    // image.file->Size() is the size of the whole file, so for a disc imageSize is the disc's
    // size, while partitionImageSize is the partition's.
    const Json description = Describe(path, *image.reader, *inspection, image.file->Size(), image.disc.get());
    if (json)
        PrintJson(stdout, description);
    else
        PrintText(description);
    // A failure to write the report takes precedence over the consistency result.
    if (Status printed = StandardOutputWritten(); !printed)
        return Finish(printed);
    return inspection->Consistent() ? kExitOk : kExitFailed;
}

} // namespace

void AddInspectCommand(CLI::App& app, int& exitStatus)
{
    // The option values live in shared_ptrs so that the callback, which runs after this function
    // returns, still owns them.
    auto image = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "inspect", "Print an image's layout, counts, gaps and checks: the format's, which decide consistency "
                   "(exit 1 when not consistent), and Vantrel's placement, a fact.");
    command->add_option("IMAGE", *image, "Partition image, or a disc image that holds one.")->required();
    command->add_flag("--json", *json, "Print the same as JSON.");
    command->callback([image, json, &exitStatus] { exitStatus = RunInspect(*image, *json); });
}

} // namespace vantrel::cli
