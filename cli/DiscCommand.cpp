#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Interrupt.h"
#include "ProgressBar.h"
#include "disc/DiscImage.h"
#include "core/format/PartitionHeader.h"
#include "disc/DiscReader.h"
#include "DiscBuildOutput.h"
#include "PositionalFile.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::cli {

namespace {

struct DiscOptions {
    std::string image;
    std::string output = "disc.iso";
    bool hashed = false;
    bool pad = false;
    bool force = false;
    bool quiet = false;
};

int Refuse(const std::string& text)
{
    std::fprintf(stderr, "vantrel: %s\n", Printable(text).c_str());
    return kExitFailed;
}

int RunDisc(const DiscOptions& options)
{
    OpenedImage image;
    if (!OpenImage(options.image, image))
        return kExitFailed;
    if (image.disc)
        return Refuse(options.image + ": is a disc image already; give the partition image it holds");
    const disc::DiscKind kind = options.hashed ? disc::DiscKind::Hashed : disc::DiscKind::Plain;
    Result<disc::DiscPlan> plan = disc::PlanDisc(*image.reader, kind, options.pad);
    if (!plan)
        return Refuse(options.image + ": " + plan.failure().text);

    struct stat in, out;
    if (::stat(options.output.c_str(), &out) == 0) {
        if (::stat(options.image.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return Refuse(options.output + ": is the partition image itself");
        if (!S_ISREG(out.st_mode))
            return Refuse(options.output + ": is not a regular file; a disc image is written as one");
        if (!options.force)
            return Refuse(options.output + ": exists already (--force replaces it)");
    }
    // The disc is written into a file of its own beside the output and put
    // in its place once complete; on any failure or a cancel it goes.
    PosixFileSystem files;
    if (Status room = CheckDiscSpace(files, options.output, *plan); !room)
        return Refuse(room.failure().text);
    std::string tempPath;
    Result<std::unique_ptr<PositionalFile>> file = CreatePositionalBeside(files, options.output, tempPath);
    if (!file)
        return Refuse(options.output + ": cannot create the disc image beside it: " + file.failure().text);

    InstallInterruptHandler();
    const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO);
    ProgressBar bar(stderr);
    uint64_t shown = 0;
    if (showProgress)
        bar.Start(plan->dataBytes, false);
    const Result<bool> written =
        disc::WriteDisc(*image.reader, *plan, **file, [&](uint64_t done, uint64_t) {
            if (showProgress) {
                bar.BytesDone(done - shown);
                shown = done;
            }
            return !InterruptRequested();
        });
    if (showProgress)
        bar.Finish();
    if (!written || !*written) {
        (*file)->Close();
        files.Remove(tempPath);
        if (!written)
            return Refuse(options.output + ": " + written.failure().text + "; nothing was written");
        std::fprintf(stderr, "vantrel: disc image cancelled; nothing was written\n");
        return kExitCancelled;
    }
    Status placed = (*file)->Close() ? files.Replace(tempPath, options.output)
                                     : Status(Fail(FailureKind::Unwritable, (*file)->Reason()));
    if (!placed) {
        files.Remove(tempPath);
        return Refuse(options.output + ": cannot put the disc image in place: " + placed.failure().text);
    }
    if (!options.quiet) {
        const disc::DiscPlan& p = *plan;
        std::printf("%s: %llu bytes, a %s disc of game \"%s\"%s\n", Printable(options.output).c_str(),
                    static_cast<unsigned long long>(p.fileSize), disc::KindName(p.kind),
                    Printable(image.reader->GameId()).c_str(),
                    p.fileSize > p.discSize ? ", padded to the disc's size" : "");
        std::printf("  data partition at 0x%llx, its data at 0x%llx: %llu bytes in %llu clusters%s\n",
                    static_cast<unsigned long long>(p.partitionOffset),
                    static_cast<unsigned long long>(p.partitionOffset + format::header::kSize),
                    static_cast<unsigned long long>(p.dataBytes), static_cast<unsigned long long>(p.clusters),
                    p.kind == disc::DiscKind::Hashed ? ", each with its H0-H2 hashes; H3 table in the header"
                                                     : ", stored without hashes");
    }
    return kExitOk;
}

} // namespace

void AddDiscCommand(CLI::App& app, int& exitStatus)
{
    auto options = std::make_shared<DiscOptions>();
    CLI::App* command = app.add_subcommand(
        "disc", "Wrap a partition image into a whole disc image that the emulator and the disc tools open");
    command->add_option("IMAGE", options->image, "Partition image (what build writes)")->required();
    command->add_option("-o,--output", options->output, "Disc image to write (default: disc.iso)");
    command->add_flag("--hashed,--hashes", options->hashed,
                      "Store the data in clusters with H0-H3 hashes, as the disc tools expect "
                      "(default: plain, as the emulator reads it)");
    command->add_flag("--pad", options->pad, "Pad the disc to the size of the disc it needs (sparse)");
    command->add_flag("-f,--force", options->force, "Replace an existing output file");
    command->add_flag("-q,--quiet", options->quiet, "Print only errors");
    command->callback([options, &exitStatus] { exitStatus = RunDisc(*options); });
}

} // namespace vantrel::cli
