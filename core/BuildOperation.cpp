#include "BuildOperation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "AppendFile.h"
#include "ByteOrder.h"
#include "FstBuilder.h"
#include "ImageFormat.h"
#include "Messages.h"
#include "ZeroedBuffer.h"

namespace vantrel {

using namespace format;

namespace {

// Chunk of every copy into the image. Larger than the format's 0x8000 cluster
// for fewer system calls; allocated once per build.
constexpr size_t kCopyBufferSize = 1 << 20;

// The five working buffers of one build, zero-filled at their fixed sizes.
struct WorkingBuffers {
    ZeroedBuffer fst{kFstCapacity};
    ZeroedBuffer names{kNameTableCapacity};
    ZeroedBuffer header{kHeaderSize};
    ZeroedBuffer boot{kBootSize};
    std::vector<uint8_t> copy = std::vector<uint8_t>(kCopyBufferSize);
};

std::optional<uint64_t> MeasureFile(FileSystem& files, const std::string& path)
{
    std::unique_ptr<InputFile> file = files.OpenRead(path);
    if (!file)
        return std::nullopt;
    return file->Length();
}

enum class ReadStatus { Ok, CannotOpen, ReadFailed };

// Reads up to `size` bytes of the file's start into `buffer`; a shorter file
// leaves the rest as it was (zero).
ReadStatus ReadPrefix(FileSystem& files, const std::string& path, uint8_t* buffer, size_t size)
{
    std::unique_ptr<InputFile> file = files.OpenRead(path);
    if (!file)
        return ReadStatus::CannotOpen;
    size_t filled = 0;
    while (filled < size) {
        size_t got = 0;
        if (!file->Read(buffer + filled, size - filled, got))
            return ReadStatus::ReadFailed;
        if (got == 0)
            break;
        filled += got;
    }
    return ReadStatus::Ok;
}

class Build {
public:
    Build(const BuildInputs& inputs, BuildEnvironment env) : in_(inputs), env_(env) {}

    BuildResult Run();

private:
    BuildOutcome Refuse(const std::string& message)
    {
        env_.host.ShowMessage(message);
        return BuildOutcome::Failed;
    }
    bool SizingPass(std::string& failure, bool& cancelled);
    std::optional<std::string> ReadInputs();
    std::optional<std::string> CheckOutput(const std::string& outPath);
    std::optional<std::string> WriteSystemArea(CopyContext& copy);
    BuildOutcome StopWriting(std::unique_ptr<OutputFile> out, const std::string& failure);

    FstScanContext PassContext(bool verify);

    const BuildInputs& in_;
    BuildEnvironment env_;
    std::optional<WorkingBuffers> buffers_;
    FileIdentity sourceIdentity_;
    // The source's directories and the files of the tree that other paths
    // lead to as well: an output that is one of these would overwrite the tree.
    std::vector<FileIdentity> treeIdentities_;
    uint64_t rawNamesSize_ = 0;
    BuildResult result_;
};

FstScanContext Build::PassContext(bool verify)
{
    FstScanContext ctx;
    ctx.path = in_.sourceDir;
    ctx.dirIndex = 0;
    ctx.fst = buffers_->fst.data();
    ctx.fst[0] = kDirectoryType;
    ctx.fstSize = kFstEntrySize;
    ctx.names = buffers_->names.data();
    ctx.namesSize = 0;
    ctx.dataSize = 0;
    ctx.lister = &env_.lister;
    ctx.host = &env_.host;
    ctx.scanning.push_back(sourceIdentity_);
    ctx.verify = verify;
    if (verify) {
        ctx.expectedEntries = result_.entryCount;
        ctx.expectedNamesSize = rawNamesSize_;
        ctx.relocation = PackOffset(result_.layout.dataStart);
    }
    return ctx;
}

// Fills the FST and name table and totals the data. False when the pass did
// not complete: a cancel, or a tree the build refuses (`failure` says why).
bool Build::SizingPass(std::string& failure, bool& cancelled)
{
    std::optional<FileIdentity> source = env_.lister.Identity(in_.sourceDir);
    if (!source) {
        failure = messages::CannotListDirectory(in_.sourceDir);
        return false;
    }
    sourceIdentity_ = *source;
    treeIdentities_.push_back(*source);

    FstScanContext ctx = PassContext(false);
    ctx.seen = &treeIdentities_;
    const int32_t below = ScanDirectory(ctx);
    if (below == kScanCancelled) {
        cancelled = true;
        return false;
    }
    if (below < 0) {
        failure = ctx.failure;
        return false;
    }
    result_.entryCount = static_cast<uint32_t>(below) + 1;
    PutBE32(ctx.fst + 8, result_.entryCount);
    rawNamesSize_ = ctx.namesSize;
    result_.layout.fstSize = ctx.fstSize;
    result_.layout.namesSize = ctx.namesSize;
    result_.layout.dataSize = ctx.dataSize;
    return true;
}

// Measures the apploader and main.dol, computes the layout, reads and patches
// the partition header and boot.bin, and relocates the FST. The messages and
// their order are those the user knows; bi2.bin is opened last, here rather
// than only when it is copied, so that a missing bi2.bin stops the build
// before the output file exists.
std::optional<std::string> Build::ReadInputs()
{
    const std::optional<uint64_t> apploaderSize = MeasureFile(env_.files, in_.apploaderPath);
    if (!apploaderSize)
        return messages::kCannotOpenApploader;
    const std::optional<uint64_t> dolSize = MeasureFile(env_.files, in_.dolPath);
    if (!dolSize)
        return messages::kCannotOpenDol;

    PartitionLayout& layout = result_.layout;
    layout = ComputeLayout(*apploaderSize, *dolSize, layout.fstSize, layout.namesSize, layout.dataSize);
    if (!LayoutFitsFields(layout))
        return messages::kLayoutTooLarge;

    if (in_.partitionPath.empty()) {
        Result<std::vector<uint8_t>> composed = ComposeHeaderFromFiles(env_.files, *in_.headerPieces);
        if (!composed)
            return composed.failure().text;
        std::copy(composed->begin(), composed->end(), buffers_->header.data());
    } else {
        switch (ReadPrefix(env_.files, in_.partitionPath, buffers_->header.data(), kHeaderSize)) {
        case ReadStatus::CannotOpen: return messages::kCannotOpenPartition;
        case ReadStatus::ReadFailed: return messages::CannotReadFile(in_.partitionPath);
        case ReadStatus::Ok: break;
        }
    }
    PatchPartitionHeader(buffers_->header.data(), layout);

    switch (ReadPrefix(env_.files, in_.bootPath, buffers_->boot.data(), kBootSize)) {
    case ReadStatus::CannotOpen: return messages::kCannotOpenBoot;
    case ReadStatus::ReadFailed: return messages::CannotReadFile(in_.bootPath);
    case ReadStatus::Ok: break;
    }
    PatchBootBin(buffers_->boot.data(), layout);

    if (!env_.files.OpenRead(in_.bi2Path))
        return messages::UnableToOpen(in_.bi2Path);

    RelocateFileEntries(buffers_->fst.data(), layout);
    return std::nullopt;
}

// The image must not overwrite an input, nor land in the tree it is made of.
std::optional<std::string> Build::CheckOutput(const std::string& outPath)
{
    auto inTree = [this](const std::optional<FileIdentity>& id) {
        return id && std::find(treeIdentities_.begin(), treeIdentities_.end(), *id) != treeIdentities_.end();
    };
    const std::optional<FileIdentity> out = env_.files.Identity(outPath);
    if (out) {
        std::vector<const std::string*> inputs{&in_.partitionPath, &in_.bootPath, &in_.bi2Path,
                                               &in_.apploaderPath, &in_.dolPath};
        if (const std::optional<HeaderPiecePaths>& pieces = in_.headerPieces)
            inputs.insert(inputs.end(), {&pieces->ticket, &pieces->tmd, &pieces->cert, &pieces->h3});
        for (const std::string* input : inputs) {
            if (!input->empty() && env_.files.Identity(*input) == out)
                return messages::OutputIsInput(outPath);
        }
    }
    if (inTree(out) || inTree(env_.files.Identity(env_.files.ParentDirectory(outPath))))
        return messages::OutputInsideSource(outPath);
    return std::nullopt;
}

// Everything in front of the data area: header, boot.bin, bi2.bin, apploader,
// main.dol, FST and name table, with their zero gaps.
std::optional<std::string> Build::WriteSystemArea(CopyContext& copy)
{
    const PartitionLayout& layout = result_.layout;
    OutputFile& out = *copy.out;
    if (!out.Write(buffers_->header.data(), kHeaderSize) || !out.Write(buffers_->boot.data(), kBootSize) ||
        !out.Flush())
        return messages::CannotWriteOutput(copy.outPath);

    struct Piece {
        const std::string& path;
        uint64_t length;
        uint64_t required;
        uint64_t padAfter;
    };
    const Piece pieces[] = {
        {in_.bi2Path, kBi2Size, 0, 0},
        {in_.apploaderPath, layout.apploaderSize, layout.apploaderSize, layout.apploaderPad},
        {in_.dolPath, layout.dolSize, layout.dolSize, layout.dolPad},
    };
    for (const Piece& piece : pieces) {
        const AppendStatus status = AppendFile(copy, piece.path, piece.length, piece.required);
        if (status != AppendStatus::Ok)
            return AppendFailureMessage(copy, status, piece.path);
        if (!AppendZeros(copy, piece.padAfter))
            return messages::CannotWriteOutput(copy.outPath);
    }
    if (!out.Write(buffers_->fst.data(), layout.fstSize) ||
        !out.Write(buffers_->names.data(), layout.namesSize) || !AppendZeros(copy, layout.fstPad))
        return messages::CannotWriteOutput(copy.outPath);
    return std::nullopt;
}

// An image that cannot be completed is not left behind looking like one; only
// a regular file is removed, never a device or whatever else was named.
BuildOutcome Build::StopWriting(std::unique_ptr<OutputFile> out, const std::string& failure)
{
    out->Close();
    out.reset();
    buffers_.reset();
    env_.host.CloseProgress();
    env_.host.ShowMessage(failure);
    const std::string& path = result_.outputPath;
    if (env_.files.IsRegularFile(path) && env_.files.Remove(path))
        env_.host.ShowMessage(messages::kCreationFailedRemoved);
    else
        env_.host.ShowMessage(messages::kCreationFailed);
    return BuildOutcome::Failed;
}

BuildResult Build::Run()
{
    for (const std::string* field : {&in_.partitionPath, &in_.dolPath, &in_.apploaderPath, &in_.sourceDir,
                                     &in_.bi2Path, &in_.bootPath}) {
        if (field->empty() && !(field == &in_.partitionPath && in_.headerPieces)) {
            result_.outcome = Refuse(messages::kIncorrectData);
            return result_;
        }
    }
    buffers_.emplace();

    std::string failure;
    bool cancelled = false;
    if (!SizingPass(failure, cancelled)) {
        buffers_.reset();
        if (cancelled) {
            env_.host.ShowMessage(messages::kOperationCancelled);
            result_.outcome = BuildOutcome::Cancelled;
        } else {
            result_.outcome = Refuse(failure);
        }
        return result_;
    }
    if (std::optional<std::string> problem = ReadInputs()) {
        buffers_.reset();
        result_.outcome = Refuse(*problem);
        return result_;
    }

    std::optional<std::string> outPath;
    if (env_.host.AskYesNo(messages::Estimate(result_.layout.estimateKiB)))
        outPath = env_.host.ChooseOutput();
    if (!outPath) {
        buffers_.reset();
        env_.host.ShowMessage(messages::kOperationCancelled);
        result_.outcome = BuildOutcome::Declined;
        return result_;
    }
    result_.outputPath = *outPath;
    if (std::optional<std::string> problem = CheckOutput(*outPath)) {
        buffers_.reset();
        result_.outcome = Refuse(*problem);
        return result_;
    }

    std::unique_ptr<OutputFile> out = env_.files.Create(*outPath);
    if (!out) {
        buffers_.reset();
        result_.outcome = Refuse(messages::CannotCreateOutput(*outPath));
        return result_;
    }
    CopyContext copy{&env_.files, out.get(), *outPath, &buffers_->copy};
    if (std::optional<std::string> problem = WriteSystemArea(copy)) {
        result_.outcome = StopWriting(std::move(out), *problem);
        return result_;
    }

    env_.host.OpenProgress(result_.entryCount, result_.layout.dataSize, messages::kStatusText);
    FstScanContext ctx = PassContext(true);
    ctx.out = &copy;
    ctx.progress = &env_.host;
    const int32_t below = ScanDirectory(ctx);
    if (below >= 0 && static_cast<uint32_t>(below) + 1 != result_.entryCount)
        ctx.failure = messages::TreeChanged(in_.sourceDir);
    else if (below != kScanFailed && !out->Close())
        ctx.failure = messages::CannotWriteOutput(*outPath);
    if (!ctx.failure.empty()) {
        result_.outcome = StopWriting(std::move(out), ctx.failure);
        return result_;
    }

    out.reset();
    buffers_.reset();
    env_.host.CloseProgress();
    if (below == kScanCancelled) {
        env_.host.ShowMessage(messages::kCreationCancelled);
        result_.outcome = BuildOutcome::Cancelled;
    } else {
        env_.host.ShowMessage(messages::kCreated);
        result_.outcome = BuildOutcome::Created;
    }
    return result_;
}

} // namespace

BuildResult RunBuild(const BuildInputs& inputs, BuildEnvironment env) noexcept
{
    // Nothing may escape into the caller: in the Windows program that is a
    // window procedure, which an exception must never cross. The working
    // buffers are taken before any file is created, so a failed allocation
    // leaves nothing behind.
    try {
        return Build(inputs, env).Run();
    } catch (const std::bad_alloc&) {
        env.host.ShowMessage(messages::kOutOfMemory);
    }
    return BuildResult{};
}

} // namespace vantrel
