#include "core/build/BuildOperation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "core/base/ZeroedBuffer.h"
#include "core/build/AppendFile.h"
#include "core/build/FstBuilder.h"
#include "core/build/ImageOutput.h"
#include "core/build/KeptWriter.h"
#include "core/build/SystemFileChecks.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

namespace {

// Chunk of every copy into the image. Larger than the format's 0x8000 cluster
// for fewer system calls; allocated once per build.
constexpr size_t kCopyBufferSize = 1 << 20;

// The working buffers of one build, zero-filled at their fixed sizes.
struct WorkingBuffers {
    ZeroedBuffer fst{fst::kCapacity};
    ZeroedBuffer names{fst::kNameTableCapacity};
    ZeroedBuffer header{header::kSize};
    ZeroedBuffer boot{boot::kSize};
    std::vector<uint8_t> copy = std::vector<uint8_t>(kCopyBufferSize);
    // A kept layout: its plan, and the paths of the sizing pass's entries.
    std::optional<KeptPlan> kept;
    std::optional<TreePaths> paths;

    FstBuffers Tables() const { return {fst.data(), names.data()}; }
};

Result<uint64_t> MeasureFile(FileSystem& files, const std::string& path, const char* cannotOpen)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::CannotOpenInput(cannotOpen, path, file.failure().text));
    Result<uint64_t> length = (*file)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, messages::CannotOpenInput(cannotOpen, path, length.failure().text));
    return *length;
}

// Reads up to `size` bytes of the file's start into `buffer`; a shorter file
// leaves the rest as it was (zero).
Status ReadPrefix(FileSystem& files, const std::string& path, uint8_t* buffer, size_t size, const char* cannotOpen)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::CannotOpenInput(cannotOpen, path, file.failure().text));
    if (Result<size_t> read = ReadFully(**file, buffer, size); !read)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, read.failure().text));
    return {};
}

class Build {
public:
    Build(const BuildInputs& inputs, BuildEnvironment env) : in_(inputs), env_(env) {}

    BuildResult Run()
    {
        result_.outcome = Execute();
        return result_;
    }

private:
    BuildOutcome Execute();
    // Ends a build before its image exists: the buffers go, the message shows.
    BuildOutcome Stop(BuildOutcome outcome, MessageKind kind, const std::string& message)
    {
        buffers_.reset();
        env_.host.ShowMessage(kind, message);
        return outcome;
    }
    BuildOutcome Refuse(const Failure& failure)
    {
        return Stop(BuildOutcome::Failed, MessageKind::Failure, failure.text);
    }
    Status SizingPass();
    Status ReadInputs();
    Status PlanKept(uint64_t apploaderSize, uint64_t dolSize);
    SizedTree Sized() const { return {buffers_->fst.data(), buffers_->names.data(), result_.entryCount}; }
    // The path of an entry of the sizing pass's tables.
    std::string PathOf(uint32_t entry);
    Status CheckOutput(const std::string& outPath);
    // The output file: the one given, or the one the user chooses.
    Result<OutputFile*> OpenOutput(bool goOn);
    Status WriteSystemArea(CopyContext& copy);
    Status WritingPass(CopyContext& copy);
    Status Walk(vantrel::WritingPass& pass);
    Status WriteAll(OutputFile& out);
    BuildOutcome StopWriting(const Failure& failure);
    const char* Noun() const { return planned_ ? planned_->Noun() : messages::kPartitionFile; }

    const BuildInputs& in_;
    BuildEnvironment env_;
    std::optional<WorkingBuffers> buffers_;
    std::shared_ptr<const PlannedOutput> planned_;
    std::unique_ptr<ImageOutput> image_;  // the file the build writes, when it made one
    std::unique_ptr<OutputFile> wrapper_; // the form's writer into a given output
    FileIdentity sourceIdentity_;
    // The source's directories and the files of the tree that other paths
    // lead to as well: an output that is one of these would overwrite the tree.
    std::vector<FileIdentity> treeIdentities_;
    uint64_t rawNamesSize_ = 0;
    BuildResult result_;
};

// Fills the FST and name table and totals the data.
Status Build::SizingPass()
{
    std::optional<FileIdentity> source = env_.lister.Identity(in_.sourceDir);
    if (!source) {
        // The listing says why: missing, not a directory, a loop of links.
        Result<std::unique_ptr<DirectoryListing>> listing = env_.lister.Open(in_.sourceDir);
        return listing ? Fail(FailureKind::Unreadable, messages::CannotListDirectory(in_.sourceDir))
                       : listing.TakeFailure();
    }
    sourceIdentity_ = *source;
    treeIdentities_.push_back(*source);

    vantrel::SizingPass pass(&treeIdentities_);
    FstScanContext ctx = ScanContext(in_.sourceDir, sourceIdentity_, buffers_->Tables(), env_.lister, env_.host, pass);
    if (Status scan = ScanDirectory(ctx); !scan)
        return scan;
    result_.entryCount = static_cast<uint32_t>(ctx.fstSize / fst::kEntrySize);
    fst::kEntryCount.Put(ctx.fst, result_.entryCount);
    rawNamesSize_ = ctx.namesSize;
    result_.layout.fstSize = ctx.fstSize;
    result_.layout.namesSize = ctx.namesSize;
    result_.layout.dataSize = ctx.dataSize;
    return {};
}

// Measures the apploader and main.dol, computes the layout (or plans the
// kept one), reads and patches the partition header and boot.bin, and
// relocates the FST. The messages and their order are those the user knows;
// bi2.bin is opened last, here rather than only when it is copied, so that a
// missing bi2.bin stops the build before the output file exists.
Status Build::ReadInputs()
{
    const Result<uint64_t> apploaderSize = MeasureFile(env_.files, in_.apploaderPath, messages::kCannotOpenApploader);
    if (!apploaderSize)
        return apploaderSize.failure();
    const Result<uint64_t> dolSize = MeasureFile(env_.files, in_.dolPath, messages::kCannotOpenDol);
    if (!dolSize)
        return dolSize.failure();
    if (Status loadable = CheckSystemFiles(env_.files, in_.apploaderPath, *apploaderSize, in_.dolPath, *dolSize);
        !loadable)
        return loadable;

    PartitionLayout& layout = result_.layout;
    const bool keep = !in_.keptFstPath.empty();
    if (!keep) {
        layout = ComputeLayout(*apploaderSize, *dolSize, layout.fstSize, layout.namesSize, layout.dataSize);
        if (!LayoutFitsFields(layout))
            return Fail(FailureKind::Refused, messages::LayoutTooLarge());
    }

    if (in_.partitionPath.empty()) {
        Result<std::vector<uint8_t>> composed = ComposeHeaderFromFiles(env_.files, *in_.headerPieces);
        if (!composed)
            return composed.TakeFailure();
        std::copy(composed->begin(), composed->end(), buffers_->header.data());
    } else if (Status read = ReadPrefix(env_.files, in_.partitionPath, buffers_->header.data(), header::kSize,
                                        messages::kCannotOpenPartition);
               !read) {
        return read;
    }
    if (Status read =
            ReadPrefix(env_.files, in_.bootPath, buffers_->boot.data(), boot::kSize, messages::kCannotOpenBoot);
        !read)
        return read;
    if (keep) {
        if (Status planned = PlanKept(*apploaderSize, *dolSize); !planned)
            return planned;
    }
    PatchPartitionHeader(buffers_->header.data(), layout);
    PatchBootBin(buffers_->boot.data(), layout);

    if (Result<std::unique_ptr<InputFile>> bi2 = env_.files.OpenRead(in_.bi2Path); !bi2)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(in_.bi2Path, bi2.failure().text));

    if (!keep)
        RelocateFileEntries(buffers_->fst.data(), layout);
    return {};
}

std::string Build::PathOf(uint32_t entry)
{
    return buffers_->paths->Of(entry, in_.sourceDir, [this](const std::string& dir, std::string_view name) {
        return env_.lister.Join(dir, std::string(name));
    });
}

// The layout of the FST and boot.bin the inputs name (boot.bin as read, not
// yet patched), with the tree of the sizing pass in it.
Status Build::PlanKept(uint64_t apploaderSize, uint64_t dolSize)
{
    Result<LayoutToKeep> old = LoadLayoutToKeep(env_.files, in_.keptFstPath, in_.bootPath, buffers_->boot.data(),
                                                DataBoundOf(buffers_->header.data()));
    if (!old)
        return old.TakeFailure();
    buffers_->paths.emplace(Sized());
    CopyContext compare{&env_.files, nullptr, "", &buffers_->copy, Noun()};
    Result<KeptPlan> plan =
        PlanKeptLayout(std::move(*old), Sized(), *buffers_->paths, apploaderSize, dolSize,
                       [&](uint32_t a, uint32_t b) { return SameContents(compare, PathOf(a), PathOf(b)); });
    if (!plan)
        return plan.TakeFailure();
    result_.layout = plan->layout;
    result_.kept = std::make_shared<const KeptLayoutReport>(std::move(plan->report));
    buffers_->kept = std::move(*plan);
    return {};
}

// The image must not overwrite an input, nor land in the tree it is made of.
Status Build::CheckOutput(const std::string& outPath)
{
    auto inTree = [this](const std::optional<FileIdentity>& id) {
        return id && std::find(treeIdentities_.begin(), treeIdentities_.end(), *id) != treeIdentities_.end();
    };
    const std::optional<FileIdentity> out = env_.files.Identity(outPath);
    if (out) {
        std::vector<const std::string*> inputs{&in_.partitionPath, &in_.bootPath, &in_.bi2Path, &in_.apploaderPath,
                                               &in_.dolPath};
        if (const std::optional<HeaderPiecePaths>& pieces = in_.headerPieces)
            inputs.insert(inputs.end(), {&pieces->ticket, &pieces->tmd, &pieces->cert, &pieces->h3});
        for (const std::string* input : inputs) {
            if (!input->empty() && env_.files.Identity(*input) == out)
                return Fail(FailureKind::Refused, messages::OutputIsInput(outPath, Noun()));
        }
    }
    if (inTree(out) || inTree(env_.files.Identity(env_.files.ParentDirectory(outPath))))
        return Fail(FailureKind::Refused, messages::OutputInsideSource(outPath, Noun()));
    return {};
}

// Everything in front of the data area: header, boot.bin, bi2.bin, apploader,
// main.dol, FST and name table, with their zero gaps.
Status Build::WriteSystemArea(CopyContext& copy)
{
    const PartitionLayout& layout = result_.layout;
    Status written = WriteImage(copy, buffers_->header.data(), header::kSize);
    if (written)
        written = WriteImage(copy, buffers_->boot.data(), boot::kSize);
    if (written) {
        if (Status flushed = copy.out->Flush(); !flushed)
            written = Fail(FailureKind::Unwritable,
                           messages::CannotWriteOutput(copy.outPath, flushed.failure().text, copy.what));
    }
    if (!written)
        return written;

    // bi2.bin gives its first 0x2000 bytes; the apploader and main.dol are
    // copied whole, at the lengths the layout was computed from. A kept
    // layout places what follows the apploader itself.
    struct Piece {
        const std::string& path;
        uint64_t length;
        Measured measured;
        uint64_t padAfter;
    };
    const Piece pieces[] = {
        {in_.bi2Path, bi2::kSize, Measured::No, 0},
        {in_.apploaderPath, layout.apploaderSize, Measured::Exactly, layout.apploaderPad},
        {in_.dolPath, layout.dolSize, Measured::Exactly, layout.dolPad},
    };
    const bool kept = buffers_->kept.has_value();
    for (const Piece& piece : std::span(pieces, kept ? 2 : 3)) {
        if (Status appended = AppendFile(copy, piece.path, piece.length, piece.length, piece.measured); !appended)
            return appended;
        if (Status padded = AppendZeros(copy, piece.padAfter); !padded)
            return padded;
    }
    if (kept)
        return {};
    if (Status fstWritten = WriteImage(copy, buffers_->fst.data(), layout.fstSize); !fstWritten)
        return fstWritten;
    if (Status namesWritten = WriteImage(copy, buffers_->names.data(), layout.namesSize); !namesWritten)
        return namesWritten;
    return AppendZeros(copy, layout.fstPad);
}

// Copies every file behind the FST (or, in a kept layout, writes what
// follows the apploader), checking the tree against the sizing pass.
Status Build::WritingPass(CopyContext& copy)
{
    const PartitionLayout& layout = result_.layout;
    env_.host.OpenProgress(result_.entryCount, layout.dataSize, messages::kStatusText);
    KeptPlan* kept = buffers_->kept ? &*buffers_->kept : nullptr;
    vantrel::WritingPass::Expected expected{result_.entryCount, rawNamesSize_, std::nullopt};
    if (!kept) {
        expected.relocation = PackOffset(layout.dataStart);
        vantrel::WritingPass pass(copy, env_.host, expected);
        return Walk(pass);
    }
    KeptWriter writer(
        copy, env_.host, *kept, in_.dolPath, [this](uint32_t entry) { return PathOf(entry); },
        apploader::kOffset + layout.apploaderSize);
    if (Status started = writer.Start(); !started)
        return started;
    KeptWritingPass pass(copy, env_.host, expected, writer);
    if (Status walked = Walk(pass); !walked)
        return walked;
    return writer.Finish();
}

Status Build::Walk(vantrel::WritingPass& pass)
{
    FstScanContext ctx = ScanContext(in_.sourceDir, sourceIdentity_, buffers_->Tables(), env_.lister, env_.host, pass);
    if (Status scan = ScanDirectory(ctx); !scan)
        return scan;
    if (ctx.EntryCount() != result_.entryCount)
        return Fail(FailureKind::Changed, messages::TreeChanged(in_.sourceDir));
    return {};
}

// Everything from the header to the last file, then the image in its place
// (a cancelled build's partial image too).
Status Build::WriteAll(OutputFile& out)
{
    CopyContext copy{&env_.files, &out, result_.outputPath, &buffers_->copy, Noun(), &env_.host};
    if (Status written = WriteSystemArea(copy); !written)
        return written;
    Status scan = WritingPass(copy);
    if (!scan && !IsCancelled(scan.failure()))
        return scan;
    if (image_) {
        if (Status committed = image_->Commit(); !committed)
            return committed;
    } else if (Status closed = out.Close(); !closed) {
        return Fail(FailureKind::Unwritable,
                    messages::CannotWriteOutput(result_.outputPath, closed.failure().text, Noun()));
    }
    return scan;
}

// An image that cannot be completed is not left behind looking like one: what
// the build wrote beside the chosen name goes, and whatever was at that name
// stays as it was. A device or pipe written directly keeps what it got.
BuildOutcome Build::StopWriting(const Failure& failure)
{
    const bool removed = image_ && image_->Discard();
    image_.reset();
    buffers_.reset();
    env_.host.CloseProgress();
    env_.host.ShowMessage(MessageKind::Failure, failure.text);
    env_.host.ShowMessage(MessageKind::Failed, messages::CreationFailed(removed, Noun()));
    return BuildOutcome::Failed;
}

Result<OutputFile*> Build::OpenOutput(bool goOn)
{
    if (env_.output) {
        if (!goOn)
            return Cancelled();
        wrapper_ = planned_->Wrap(*env_.output);
        return wrapper_ ? wrapper_.get() : env_.output;
    }
    std::optional<std::string> outPath;
    if (goOn)
        outPath = env_.host.ChooseOutput();
    if (!outPath)
        return Cancelled();
    result_.outputPath = *outPath;
    if (Status checked = CheckOutput(*outPath); !checked)
        return checked.TakeFailure();
    Result<std::unique_ptr<ImageOutput>> opened = ImageOutput::Open(env_.files, *outPath, *planned_);
    if (!opened)
        return opened.TakeFailure();
    image_ = std::move(*opened);
    return &image_->File();
}

BuildOutcome Build::Execute()
{
    if (FirstMissingInput(in_))
        return Stop(BuildOutcome::Failed, MessageKind::Failure, messages::kIncorrectData);
    buffers_.emplace();

    if (const Status sized = SizingPass(); !sized) {
        if (IsCancelled(sized.failure()))
            return Stop(BuildOutcome::Cancelled, MessageKind::Cancelled, messages::kOperationCancelled);
        return Refuse(sized.failure());
    }
    if (const Status read = ReadInputs(); !read)
        return Refuse(read.failure());

    static const PlainImageForm plain;
    Result<std::unique_ptr<PlannedOutput>> planned =
        (env_.form ? *env_.form : plain).Plan(result_.layout, buffers_->header.data(), buffers_->boot.data());
    if (!planned)
        return Refuse(planned.failure());
    planned_ = std::move(*planned);
    result_.planned = planned_;
    const bool goOn = env_.host.AskYesNo(messages::Estimate(result_.layout.estimateKiB, planned_->Note()));
    Result<OutputFile*> out = OpenOutput(goOn);
    if (!out) {
        if (IsCancelled(out.failure()))
            return Stop(BuildOutcome::Declined, MessageKind::Cancelled, messages::kOperationCancelled);
        return Refuse(out.failure());
    }

    Status written = Fail(FailureKind::OutOfMemory, messages::kOutOfMemory);
    try {
        written = WriteAll(**out);
    } catch (const std::bad_alloc&) {
        // Past this point an image exists: it takes the failure path.
    }
    if (!written && !IsCancelled(written.failure()))
        return StopWriting(written.failure());

    const char* noun = Noun();
    image_.reset();
    wrapper_.reset();
    buffers_.reset();
    env_.host.CloseProgress();
    if (!written) {
        env_.host.ShowMessage(MessageKind::Cancelled, messages::CreationCancelled(noun));
        return BuildOutcome::Cancelled;
    }
    env_.host.ShowMessage(MessageKind::Created, messages::Created(noun));
    return BuildOutcome::Created;
}

} // namespace

std::optional<BuildInput> FirstMissingInput(const BuildInputs& in)
{
    std::vector<std::pair<const std::string*, BuildInput>> named;
    if (in.partitionPath.empty() && in.headerPieces)
        named = {{&in.headerPieces->ticket, BuildInput::Ticket},
                 {&in.headerPieces->tmd, BuildInput::Tmd},
                 {&in.headerPieces->cert, BuildInput::Cert}};
    else
        named = {{&in.partitionPath, BuildInput::Partition}};
    named.insert(named.end(), {{&in.dolPath, BuildInput::Dol},
                               {&in.apploaderPath, BuildInput::Apploader},
                               {&in.sourceDir, BuildInput::Source},
                               {&in.bi2Path, BuildInput::Bi2},
                               {&in.bootPath, BuildInput::Boot}});
    for (const auto& [path, input] : named) {
        if (path->empty())
            return input;
    }
    return std::nullopt;
}

BuildResult RunBuild(const BuildInputs& inputs, BuildEnvironment env) noexcept
{
    // Nothing may escape into the caller: in the Windows program that is a
    // window procedure, which an exception must never cross. The working
    // buffers are taken before any file is created, so a failed allocation
    // leaves nothing behind.
    try {
        return Build(inputs, env).Run();
    } catch (const std::bad_alloc&) {
        env.host.ShowMessage(MessageKind::Failure, messages::kOutOfMemory);
    }
    return BuildResult{};
}

} // namespace vantrel
