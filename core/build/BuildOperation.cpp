#include "core/build/BuildOperation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "core/base/ZeroedBuffer.h"
#include "core/build/AppendFile.h"
#include "core/build/FstBuilder.h"
#include "core/build/ImageOutput.h"
#include "core/build/PlanWriter.h"
#include "core/build/SystemFileChecks.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"
#include "core/plan/LayoutPlanner.h"

namespace vantrel {

using namespace format;

namespace {

// Chunk of every copy into the image. Larger than the format's 0x8000 cluster
// for fewer system calls; allocated once per build.
constexpr size_t kCopyBufferSize = 1 << 20;

// The working buffers of one build: the tables at their fixed sizes,
// zero-filled, and the plan once it is made. The copy buffer is taken when
// it is first needed: a plan that compares no files needs none.
struct WorkingBuffers {
    ZeroedBuffer fst{fst::kCapacity};
    ZeroedBuffer names{fst::kNameTableCapacity};
    std::vector<uint8_t> copy;
    std::optional<TreePaths> paths;
    std::optional<PlannedPartition> planned;

    FstBuffers Tables() const { return {fst.data(), names.data()}; }
    std::vector<uint8_t>* CopyBuffer()
    {
        if (copy.empty())
            copy.resize(kCopyBufferSize);
        return &copy;
    }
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

// The first `size` bytes of the file; a shorter file leaves the rest zero.
Result<std::vector<uint8_t>> ReadPrefix(FileSystem& files, const std::string& path, size_t size, const char* cannotOpen)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::CannotOpenInput(cannotOpen, path, file.failure().text));
    std::vector<uint8_t> bytes(size);
    if (Result<size_t> read = ReadFully(**file, bytes.data(), size); !read)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, read.failure().text));
    return bytes;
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
        result_.failure = failure;
        return Stop(BuildOutcome::Failed, MessageKind::Failure, failure.text);
    }
    Status SizingPass();
    Result<PlanInputs> ReadInputs();
    Status Plan();
    PartitionPlan& ThePlan() { return buffers_->planned->plan; }
    SizedTree Sized() const { return {buffers_->fst.data(), buffers_->names.data(), result_.entryCount}; }
    // The path of an entry of the tree.
    std::string PathOf(uint32_t entry);
    Status CheckOutput(const std::string& outPath);
    // The output file: the one given, or the one the user chooses.
    Result<OutputFile*> OpenOutput(bool goOn);
    Status Walk(WritingPass& pass);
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

// Measures the apploader and main.dol and reads the partition header and
// boot.bin, in the order whose messages the user knows.
Result<PlanInputs> Build::ReadInputs()
{
    PlanInputs inputs;
    inputs.tree = Sized();
    inputs.rawNamesSize = rawNamesSize_;
    inputs.dataSize = result_.layout.dataSize;
    const Result<uint64_t> apploaderSize = MeasureFile(env_.files, in_.apploaderPath, messages::kCannotOpenApploader);
    if (!apploaderSize)
        return apploaderSize.failure();
    const Result<uint64_t> dolSize = MeasureFile(env_.files, in_.dolPath, messages::kCannotOpenDol);
    if (!dolSize)
        return dolSize.failure();
    if (Status loadable = CheckSystemFiles(env_.files, in_.apploaderPath, *apploaderSize, in_.dolPath, *dolSize);
        !loadable)
        return loadable.TakeFailure();
    inputs.apploaderSize = *apploaderSize;
    inputs.dolSize = *dolSize;

    Result<std::vector<uint8_t>> header =
        in_.partitionPath.empty()
            ? ComposeHeaderFromFiles(env_.files, *in_.headerPieces)
            : ReadPrefix(env_.files, in_.partitionPath, header::kSize, messages::kCannotOpenPartition);
    if (!header)
        return header.TakeFailure();
    Result<std::vector<uint8_t>> boot = ReadPrefix(env_.files, in_.bootPath, boot::kSize, messages::kCannotOpenBoot);
    if (!boot)
        return boot.TakeFailure();
    inputs.header = std::move(*header);
    inputs.boot = std::move(*boot);
    return inputs;
}

// Plans the image in the layout the inputs ask for. bi2.bin is opened last,
// here rather than only when it is copied, so that a missing bi2.bin stops
// the build before the output file exists.
Status Build::Plan()
{
    Result<PlanInputs> inputs = ReadInputs();
    if (!inputs)
        return inputs.TakeFailure();
    buffers_->paths.emplace(Sized());
    PlanServices services{env_.files, *buffers_->paths, [&](uint32_t a, uint32_t b) {
                              CopyContext compare{&env_.files, nullptr, "", buffers_->CopyBuffer(), Noun()};
                              return SameContents(compare, PathOf(a), PathOf(b));
                          }};
    const std::unique_ptr<LayoutPlanner> asked = env_.planner ? nullptr : PlannerFor(in_);
    Result<PlannedPartition> planned = (env_.planner ? *env_.planner : *asked).Plan(std::move(*inputs), services);
    if (!planned)
        return planned.TakeFailure();
    result_.layout = planned->plan.layout;
    result_.kept = planned->kept;
    buffers_->planned = std::move(*planned);

    if (Result<std::unique_ptr<InputFile>> bi2 = env_.files.OpenRead(in_.bi2Path); !bi2)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(in_.bi2Path, bi2.failure().text));
    return {};
}

std::string Build::PathOf(uint32_t entry)
{
    return buffers_->paths->Of(entry, in_.sourceDir, [this](const std::string& dir, std::string_view name) {
        return env_.lister.Join(dir, std::string(name));
    });
}

// The image must not overwrite an input, nor land in the tree it is made of.
Status Build::CheckOutput(const std::string& outPath)
{
    auto inTree = [this](const std::optional<FileIdentity>& id) {
        return id && std::find(treeIdentities_.begin(), treeIdentities_.end(), *id) != treeIdentities_.end();
    };
    const std::optional<FileIdentity> out = env_.files.Identity(outPath);
    if (out) {
        std::vector<const std::string*> inputs{&in_.partitionPath, &in_.bootPath, &in_.bi2Path,
                                               &in_.apploaderPath, &in_.dolPath,  &in_.keptFstPath};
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

Status Build::Walk(WritingPass& pass)
{
    FstScanContext ctx = ScanContext(in_.sourceDir, sourceIdentity_, buffers_->Tables(), env_.lister, env_.host, pass);
    if (Status scan = ScanDirectory(ctx); !scan)
        return scan;
    if (ctx.EntryCount() != result_.entryCount)
        return Fail(FailureKind::Changed, messages::TreeChanged(in_.sourceDir));
    return {};
}

// The plan front to back: everything in front of the first file, then the
// writing pass, which checks the tree against the sizing pass as it hands
// the plan's writer every file; then the image in its place (a cancelled
// build's partial image too).
Status Build::WriteAll(OutputFile& out)
{
    CopyContext copy{&env_.files, &out, result_.outputPath, buffers_->CopyBuffer(), Noun(), &env_.host};
    PlanWriter writer(copy, env_.host, ThePlan(), PieceFiles{in_.bi2Path, in_.apploaderPath, in_.dolPath},
                      [this](uint32_t entry) { return PathOf(entry); });
    if (Status written = writer.Start(); !written)
        return written;
    env_.host.OpenProgress(result_.entryCount, result_.layout.dataSize, messages::kStatusText);
    WritingPass pass(env_.host, WritingPass::Expected{result_.entryCount, rawNamesSize_}, writer);
    Status scan = Walk(pass);
    if (scan)
        scan = writer.Finish();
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
    result_.failure = failure;
    const std::string temp = image_ ? image_->TempPath() : std::string();
    const Result<bool> removed = image_ ? image_->Discard() : Result<bool>(false);
    image_.reset();
    buffers_.reset();
    env_.host.CloseProgress();
    env_.host.ShowMessage(MessageKind::Failure, failure.text);
    env_.host.ShowMessage(MessageKind::Failed,
                          removed ? messages::CreationFailed(*removed, Noun())
                                  : messages::CreationFailedNotRemoved(temp, removed.failure().text, Noun()));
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
    if (const Status planned = Plan(); !planned)
        return Refuse(planned.failure());

    static const PlainImageForm plain;
    const PartitionPlan& plan = ThePlan();
    Result<std::unique_ptr<PlannedOutput>> planned =
        (env_.form ? *env_.form : plain).Plan(plan.layout, plan.header.data(), plan.boot.data());
    if (!planned)
        return Refuse(planned.failure());
    planned_ = std::move(*planned);
    result_.planned = planned_;
    const bool goOn = env_.host.AskYesNo(messages::Estimate(result_.layout.estimateKiB, planned_->Note()));
    buffers_->CopyBuffer(); // taken before the output exists, as every buffer of the writing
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
    BuildResult failed;
    failed.failure = Fail(FailureKind::OutOfMemory, messages::kOutOfMemory);
    return failed;
}

} // namespace vantrel
