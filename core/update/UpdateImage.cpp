/*
 * Updates an image in place to match its folder, writing only bytes that differ and journaling the
 * old ones first. Run recovers any leftover journal, opens the file behind a SavedImage that the
 * form reads through, checks the layout and seeds coverage_. It then finds changes_ by diffing a
 * full build, or for `only` by assembling a NewImage from image and named files. Journal saves and
 * commits every byte to be overwritten before Apply writes; failure is undone from the journal,
 * success removes it.
 */
#include "core/update/UpdateImage.h"

#include <algorithm>

#include "core/base/HexText.h"
#include "core/build/BuildOperation.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"
#include "core/plan/KeptLayout.h"
#include "core/plan/LayoutToKeep.h"
#include "core/read/DataInUse.h"
#include "core/read/ImageInspection.h"
#include "core/update/Differences.h"
#include "core/update/Journal.h"
#include "core/update/NewImage.h"
#include "core/update/OnlyTree.h"
#include "core/update/SavedImage.h"

namespace vantrel::update {

using namespace format;

namespace {

// Buffer size for copying into the journal and for ApplyOnly: 1 << 20 = 1048576 bytes per read and
// write.
constexpr size_t kChunk = 1 << 20;

// Fst and Names both map to "the FST", so when adjacent NamesWritten's check against the previous
// name keeps one entry. File gives an empty name because its caller takes a file's name from the
// tree's paths.
const char* PieceName(PieceKind kind)
{
    switch (kind) {
    case PieceKind::Header: return "the partition header";
    case PieceKind::Boot: return "sys/boot.bin";
    case PieceKind::Bi2: return "sys/bi2.bin";
    case PieceKind::Apploader: return "sys/apploader.img";
    case PieceKind::Dol: return "sys/main.dol";
    case PieceKind::Fst:
    case PieceKind::Names: return "the FST";
    case PieceKind::File: break;
    }
    return "";
}

// The paths of the pieces of `plan` whose slots the change writes, in
// offset order, each once.
std::vector<std::string> NamesWritten(const PartitionPlan& plan, const ChangeSet& changes, TreePaths& paths)
{
    std::vector<std::string> named;
    size_t s = 0;
    // Pieces and stretches are both walked in offset order. A piece is named when the first
    // stretch still ending after its start begins before its slot ends; e.g. a stretch [0x100,
    // 0x200) names a piece at 0x180 whose slot ends at 0x300.
    for (size_t i = 0; i < plan.PieceCount(); ++i) {
        const PlacedPiece piece = plan.Piece(i);
        while (s < changes.stretches.size() && changes.stretches[s].End() <= piece.offset)
            ++s;
        // With no stretch left, no later piece can be written.
        if (s == changes.stretches.size())
            break;
        if (changes.stretches[s].offset >= piece.SlotEnd())
            continue;
        std::string name = piece.kind == PieceKind::File ? paths.Relative(piece.entry) : PieceName(piece.kind);
        // Only the previous name is compared, so a repeat is dropped when it directly follows
        // itself.
        if (named.empty() || named.back() != name)
            named.push_back(std::move(name));
    }
    return named;
}

// The layout the image records (its own FST and boot.bin), kept for the
// tree a build of the folder makes; the plan's pieces are covered, and once
// the change is known, those it writes are named.
class ImageLayout : public LayoutPlanner {
public:
    ImageLayout(ImageReader& reader, Coverage& coverage, const ChangeSet* changes, std::vector<std::string>& written)
        : reader_(reader), coverage_(coverage), changes_(changes), written_(written)
    {}

    // Plans the build on the image's own layout, then adds every piece's slot to the shared
    // coverage so the diff or patch also spans the slots the new layout uses. Names are taken only
    // when a change set was given, i.e. on the applying build.
    Result<PlannedPartition> Plan(PlanInputs inputs, PlanServices& services) const override
    {
        Result<LayoutToKeep> old = LayoutOfImage(reader_);
        if (!old)
            return old.TakeFailure();
        Result<PlannedPartition> planned =
            PlanKeptLayout(std::move(*old), std::move(inputs), services.paths, services.sameData);
        if (!planned)
            return planned;
        const PartitionPlan& plan = planned->plan;
        for (size_t i = 0; i < plan.PieceCount(); ++i) {
            const PlacedPiece piece = plan.Piece(i);
            coverage_.Add(piece.offset, piece.slot);
        }
        if (changes_)
            written_ = NamesWritten(plan, *changes_, services.paths);
        return planned;
    }

    // The layout the image's FST and boot.bin record, checked as an
    // extraction's is.
    static Result<LayoutToKeep> LayoutOfImage(ImageReader& reader)
    {
        // The FST offset counts from the end of the partition header, so header::kSize is added,
        // as CheckLayout does for the data in use.
        std::vector<uint8_t> fst(static_cast<size_t>(reader.FstSize()));
        if (Status read = reader.ReadAt(header::kSize + reader.FstOffset(), fst.data(), fst.size()); !read)
            return read.TakeFailure();
        return LayoutToKeepOf(SplitFst(std::move(fst)), reader.Boot().data(), DataBoundOf(reader.Header().data()),
                              "the image's FST", "the image's boot.bin");
    }

private:
    ImageReader& reader_;
    Coverage& coverage_;
    const ChangeSet* changes_;
    std::vector<std::string>& written_;
};

// The update's host for the build it runs: its progress and its polls go
// to the update's host; it answers Yes and says nothing (its failure says
// why it stopped).
class QuietHost : public UnattendedHost {
public:
    explicit QuietHost(BuildHost& host) : host_(host) {}
    void OpenProgress(uint32_t entries, uint64_t bytes, const std::string& status) override
    {
        host_.OpenProgress(entries, bytes, status);
    }
    void SetProgressPos(int32_t position) override { host_.SetProgressPos(position); }
    void FileWritten(uint64_t bytes) override { host_.FileWritten(bytes); }
    void CloseProgress() override { host_.CloseProgress(); }
    Status Poll() override { return host_.Poll(); }
    void Copying() override { host_.Copying(); }

private:
    BuildHost& host_;
};

// Prefixes the image path to a failure and keeps its kind.
Failure Refused(const std::string& image, const Failure& why)
{
    return Fail(why.kind, image + ": " + why.text);
}

class Update {
public:
    Update(const UpdateRequest& request, UpdateEnvironment env) : in_(request), env_(env) {}
    Result<UpdateReport> Run();

private:
    Status CheckLayout();
    Status FolderChanges();
    Status OnlyChanges();
    Status BuildInto(OutputFile& output, const ChangeSet* changes);
    Status Journal();
    Status Apply();
    Status ApplyOnly(ChangeWriter& writer);
    void Name();

    // Held by reference; UpdateImage keeps the request alive for the whole Run.
    const UpdateRequest& in_;
    UpdateEnvironment env_;
    UpdateReport report_;
    std::unique_ptr<UpdateFile> file_;
    // The form reads the image through this, so once Journal saves a stretch its old bytes stay
    // readable while Apply overwrites the file.
    std::unique_ptr<SavedImage> saved_;
    std::unique_ptr<ImageForm> form_;
    // Every partition offset the diff must examine: the header, the data in use, and each planned
    // piece's slot.
    Coverage coverage_;
    ChangeSet changes_;
    std::vector<std::string> written_; // the tree's pieces the change writes
    std::unique_ptr<PartitionPlan> onlyPlan_;
    std::unique_ptr<OnlyTree> onlyTree_;
    std::unique_ptr<NewImage> newImage_;
    std::unique_ptr<JournalWriter> journal_;
};

// What the update relies on: a layout the format's rules call consistent.
Status Update::CheckLayout()
{
    // Any failed check refuses the update before a byte is written. Coverage then starts with the
    // header and every stretch in use, the latter shifted past the header.
    Result<ImageInspection> inspection = InspectLayout(form_->Reader());
    if (!inspection)
        return inspection.TakeFailure();
    for (const ImageCheck& check : inspection->checks) {
        if (!check.passed)
            return Fail(FailureKind::Corrupt,
                        "it is not consistent (" + check.name + ": " + check.detail + "); inspect says more");
    }
    coverage_.Add(0, header::kSize);
    for (const DataStretch& used : DataInUse(form_->Reader()))
        coverage_.Add(header::kSize + used.offset, used.length);
    return {};
}

Status Update::BuildInto(OutputFile& output, const ChangeSet* changes)
{
    QuietHost host(env_.host);
    const ImageLayout planner(form_->Reader(), coverage_, changes, written_);
    // Runs a full build of the folder, with the output deciding what happens to its bytes and
    // ImageLayout supplying the image's own layout.
    const BuildResult built =
        RunBuild(in_.inputs, BuildEnvironment{host, env_.files, env_.lister, &output, nullptr, &planner});
    report_.layout = built.kept;
    if (built.outcome == BuildOutcome::Created)
        return {};
    // Anything but Created or Cancelled becomes the build's own failure, or a generic refusal when
    // it gave none.
    if (built.outcome == BuildOutcome::Cancelled)
        return Cancelled();
    return built.failure ? *built.failure : Fail(FailureKind::Refused, "the build stopped");
}

Status Update::FolderChanges()
{
    // The build's output is compared against the partition as it stands, filling changes_. No
    // change set is passed, so nothing is named yet; names come from the applying build.
    DiffingOutput diffing(form_->Partition(), coverage_, changes_);
    changes_.oldLength = form_->Partition().Size();
    return BuildInto(diffing, nullptr);
}

Status Update::OnlyChanges()
{
    ImageReader& reader = form_->Reader();
    std::vector<std::string> treePaths;
    PieceSources sources{
        std::nullopt, std::nullopt, std::nullopt, reader.DolOffset(), reader.DolLength(), reader.ApploaderLength(), {}};
    std::optional<std::string> bootPath;
    for (const std::string& path : *in_.only) {
        const struct {
            const char* name;
            std::optional<std::string>* source;
        } pieces[] = {{"sys/bi2.bin", &sources.bi2},
                      {"sys/apploader.img", &sources.apploader},
                      {"sys/main.dol", &sources.dol},
                      {"sys/boot.bin", &bootPath}};
        const auto piece =
            std::find_if(std::begin(pieces), std::end(pieces), [&](const auto& p) { return path == p.name; });
        // A path that is none of the four pieces is a file of the tree.
        if (piece == std::end(pieces)) {
            treePaths.push_back(path);
            continue;
        }
        const std::string onDisk = env_.lister.Join(in_.systemDir, path);
        // A named piece must be a regular file in the folder, else the update is refused before
        // anything is written.
        if (env_.files.Kind(onDisk) != PathKind::Regular)
            return Fail(FailureKind::Refused, onDisk + " is not a regular file");
        *piece->source = onDisk;
        report_.written.push_back(path);
    }
    // The tree is the image's table with the listed paths taken from filesDir. Files it drops are
    // reported as removed.
    Result<OnlyTree> tree = MakeOnlyTree(reader.Table(), treePaths, in_.filesDir, env_.files, env_.lister);
    if (!tree)
        return tree.TakeFailure();
    onlyTree_ = std::make_unique<OnlyTree>(std::move(*tree));
    report_.removed = onlyTree_->removed;
    sources.files = std::move(onlyTree_->sources);

    PlanInputs inputs{onlyTree_->Tree(),  onlyTree_->rawNamesSize, onlyTree_->dataSize, reader.ApploaderLength(),
                      reader.DolLength(), reader.Header(),         reader.Boot()};
    // For each piece taken from the folder, its size in the plan becomes its file's length; an
    // open failure's text is carried into the Unreadable failure.
    for (const auto& [source, size] :
         {std::pair{&sources.apploader, &inputs.apploaderSize}, std::pair{&sources.dol, &inputs.dolSize}}) {
        if (!*source)
            continue;
        Result<std::unique_ptr<InputFile>> file = env_.files.OpenRead(**source);
        Result<uint64_t> length = file ? (*file)->Length() : Result<uint64_t>(file.failure());
        if (!length)
            return Fail(FailureKind::Unreadable, **source + ": " + length.failure().text);
        *size = *length;
    }
    if (bootPath) {
        Result<std::unique_ptr<InputFile>> file = env_.files.OpenRead(*bootPath);
        if (!file)
            return Fail(FailureKind::Unreadable, *bootPath + ": " + file.failure().text);
        // Zeroed first so bytes ReadFully leaves unfilled are zero rather than the image's old
        // boot.bin.
        std::fill(inputs.boot.begin(), inputs.boot.end(), uint8_t{0});
        if (Result<size_t> read = ReadFully(**file, inputs.boot.data(), inputs.boot.size()); !read)
            return Fail(FailureKind::Unreadable, *bootPath + ": " + read.failure().text);
    }
    // Planned against the image's own FST and boot.bin, as ImageLayout does for folder builds.
    Result<LayoutToKeep> old = ImageLayout::LayoutOfImage(reader);
    if (!old)
        return old.TakeFailure();
    SizedTree sized = onlyTree_->Tree();
    TreePaths paths(sized);
    // Files that shared a slot keep sharing it while both are the image's
    // own bytes there; one taken from the folder moves.
    Result<PlannedPartition> planned =
        PlanKeptLayout(std::move(*old), std::move(inputs), paths, [&](uint32_t a, uint32_t b) -> Result<bool> {
            const FileSources& from = sources.files;
            return from.InImage(a) && from.InImage(b) && from.ImageOffset(a) == from.ImageOffset(b);
        });
    if (!planned)
        return planned.TakeFailure();
    report_.layout = planned->kept;
    onlyPlan_ = std::make_unique<PartitionPlan>(std::move(planned->plan));
    // Each slot of the new plan joins the coverage, as in ImageLayout::Plan, so the differences
    // span moved files too.
    for (size_t i = 0; i < onlyPlan_->PieceCount(); ++i) {
        const PlacedPiece piece = onlyPlan_->Piece(i);
        coverage_.Add(piece.offset, piece.slot);
    }
    Result<std::unique_ptr<NewImage>> image =
        NewImage::Make(*onlyPlan_, std::move(sources), form_->Partition(), env_.files);
    if (!image)
        return image.TakeFailure();
    newImage_ = std::move(*image);
    // The change is every stretch within coverage where the assembled image differs from the
    // partition.
    Result<ChangeSet> changes = newImage_->Differences(coverage_);
    if (!changes)
        return changes.TakeFailure();
    changes_ = std::move(*changes);
    written_ = NamesWritten(*onlyPlan_, changes_, paths);
    return {};
}

// The report names the pieces the change wrote, each once.
void Update::Name()
{
    // Moves names out of written_ into the report, skipping any already there, such as a piece
    // OnlyChanges recorded.
    for (std::string& name : written_) {
        if (std::find(report_.written.begin(), report_.written.end(), name) == report_.written.end())
            report_.written.push_back(std::move(name));
    }
}

// What stood where the change writes is saved and made durable first.
Status Update::Journal()
{
    // Only bytes below the old file size are saved: a stretch at 900 of length 300 in a 1000-byte
    // file saves 100, one at 1200 saves none.
    const std::vector<FileStretch> footprint = form_->Footprint(changes_);
    const uint64_t oldSize = saved_->Size();
    uint64_t saving = 0;
    for (const FileStretch& s : footprint)
        saving += s.offset >= oldSize ? 0 : std::min(s.length, oldSize - s.offset);
    const std::string path = JournalPath(env_.files, in_.imagePath);
    // Room for the journal, and for what the image grows by.
    const uint64_t newSize = form_->NewFileLength(changes_);
    // Journal bytes plus what the file grows by plus a 1 << 16 = 65536-byte margin. When the free
    // space cannot be told, no check is made.
    const uint64_t needed = saving + (newSize > oldSize ? newSize - oldSize : 0) + (1 << 16);
    if (const std::optional<uint64_t> free = env_.files.FreeSpace(env_.files.ParentDirectory(path));
        free && *free < needed)
        return Fail(FailureKind::Unwritable,
                    "too little room beside it for the journal of the update: " + std::to_string(needed) +
                        " bytes needed, " + std::to_string(*free) + " free");
    const std::optional<FileIdentity> identity = env_.files.Identity(in_.imagePath);
    Result<std::unique_ptr<JournalWriter>> journal =
        JournalWriter::Create(env_.files, path, identity.value_or(FileIdentity{}), oldSize);
    if (!journal)
        return Fail(journal.failure().kind, "cannot make the journal " + path + ": " + journal.failure().text);
    journal_ = std::move(*journal);
    std::vector<uint8_t> buffer(kChunk);
    // Each stretch, clipped to the old size, is copied in chunks of at most kChunk. Every chunk's
    // place in the journal is registered with saved_ so the form reads it from there from now on.
    for (const FileStretch& s : footprint) {
        const uint64_t end = std::min(s.offset + s.length, oldSize);
        for (uint64_t at = s.offset; at < end;) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(end - at, kChunk));
            // Read from the file directly: nothing has been written yet, so it still holds the old
            // bytes.
            if (Status read = file_->ReadAt(at, buffer.data(), size); !read)
                return Fail(FailureKind::Unreadable,
                            "cannot read the image at " + Hex(at) + ": " + read.failure().text);
            Result<uint64_t> kept = journal_->Add(at, buffer.data(), size);
            if (!kept)
                return Fail(kept.failure().kind, "cannot write the journal " + path + ": " + kept.failure().text);
            saved_->Saved(at, size, journal_->File(), *kept);
            at += size;
        }
    }
    report_.journalBytes = journal_->SavedBytes();
    // The journal must be durable before Apply writes anything, so a crash mid-write can be
    // undone.
    if (Status committed = journal_->Commit(); !committed)
        return Fail(committed.failure().kind,
                    "cannot make the journal " + path + " durable: " + committed.failure().text);
    return {};
}

Status Update::ApplyOnly(ChangeWriter& writer)
{
    std::vector<uint8_t> buffer(kChunk);
    // Copies each changed stretch from the assembled image to the writer in chunks, polling the
    // host after each chunk so a cancel stops between chunks.
    for (const Stretch& s : changes_.stretches) {
        for (uint64_t at = s.offset; at < s.End();) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(s.End() - at, kChunk));
            if (Status read = newImage_->Read(at, buffer.data(), size); !read)
                return read;
            if (Status written = writer.Write(at, {buffer.data(), size}); !written)
                return written;
            at += size;
            if (Status go = env_.host.Poll(); !go)
                return go;
        }
    }
    return writer.Finish();
}

Status Update::Apply()
{
    const std::unique_ptr<ChangeWriter> writer = form_->Writer(changes_, *file_);
    Status applied;
    // With `only`, the bytes come from NewImage. Otherwise the folder is built a second time
    // through PatchingOutput, which writes the changes; passing changes_ lets ImageLayout name the
    // written pieces.
    if (in_.only) {
        applied = ApplyOnly(*writer);
    } else {
        PatchingOutput patching(form_->Partition(), coverage_, changes_, *writer);
        applied = BuildInto(patching, &changes_);
    }
    // The file is synced only when every write succeeded.
    if (applied)
        applied = file_->Sync();
    return applied;
}

Result<UpdateReport> Update::Run()
{
    const std::string& image = in_.imagePath;
    // A journal left by an earlier command is put back before the image is opened.
    Result<Recovery> recovered = RecoverImage(env_.files, image);
    if (!recovered)
        return Refused(image, recovered.failure());
    report_.recovered = *recovered;
    Result<std::unique_ptr<UpdateFile>> file = env_.files.OpenForUpdate(image);
    if (!file)
        return Refused(image, Fail(file.failure().kind, "cannot update it: " + file.failure().text));
    file_ = std::move(*file);
    Result<uint64_t> size = file_->Size();
    if (!size)
        return Refused(image, size.failure());
    // Made before the form is opened so every read the form makes goes through the saved image.
    saved_ = std::make_unique<SavedImage>(*file_, *size);
    Result<std::unique_ptr<ImageForm>> form = env_.openForm(*saved_);
    if (!form)
        return Refused(image, form.failure());
    form_ = std::move(*form);
    report_.form = form_->Name();
    // Both lengths start at the old size and stay so when nothing changes.
    report_.oldLength = report_.newLength = *size;
    if (Status checked = CheckLayout(); !checked)
        return Refused(image, checked.failure());

    if (Status found = in_.only ? OnlyChanges() : FolderChanges(); !found)
        return found.TakeFailure();
    // An empty change returns with changed false and no journal made.
    if (changes_.Empty())
        return report_;
    // The form may refuse a change it cannot hold, still before anything is written.
    if (Status holds = form_->Check(changes_); !holds)
        return Refused(image, holds.failure());
    report_.stretches = changes_.stretches.size();
    report_.partitionBytes = changes_.Bytes();
    report_.newLength = form_->NewFileLength(changes_);
    // Counts the footprint in full, past the old end too, so it can exceed journalBytes.
    for (const FileStretch& s : form_->Footprint(changes_))
        report_.writtenBytes += s.length;

    // Resetting the writer first closes the journal before its file is removed.
    if (Status journaled = Journal(); !journaled) {
        // Nothing of the image was written: the journal goes.
        journal_.reset();
        (void)env_.files.Remove(JournalPath(env_.files, image));
        return Refused(image, journaled.failure());
    }
    Status applied = Apply();
    // The path is taken before the reset destroys the writer.
    const std::string journalPath = journal_->Path();
    journal_.reset();
    if (!applied) {
        // Put back as it was: the journal says how. When even that fails,
        // the journal stays for the next command.
        if (Status back = PutImageBack(env_.files, journalPath, *file_); !back)
            return Fail(applied.failure().kind, image + ": " + applied.failure().text +
                                                    "; it could not be put back as it was (" + back.failure().text +
                                                    "): the next command that opens it will");
        (void)env_.files.Remove(journalPath);
        (void)env_.files.SyncDirectory(env_.files.ParentDirectory(journalPath));
        // After a successful putback a cancel is returned as it is, without the "as it was" note.
        if (IsCancelled(applied.failure()))
            return applied.TakeFailure();
        return Fail(applied.failure().kind, image + ": " + applied.failure().text + "; it is as it was before");
    }
    // Names go into the report only on success.
    Name();
    // The image is updated, but a journal left beside it would be put back by the next command, so
    // its removal failing is reported as a failure.
    if (Status removed = env_.files.Remove(journalPath); !removed)
        return Fail(FailureKind::Unwritable, image + ": updated, but its journal " + journalPath +
                                                 " could not be removed (" + removed.failure().text +
                                                 "): remove it before any other command opens the image");
    if (Status synced = env_.files.SyncDirectory(env_.files.ParentDirectory(journalPath)); !synced)
        return Fail(FailureKind::Unwritable,
                    image + ": updated, but the journal's removal is not durable: " + synced.failure().text);
    // Set only once the journal's removal is durable.
    report_.changed = true;
    return report_;
}

} // namespace

Result<UpdateReport> UpdateImage(const UpdateRequest& request, UpdateEnvironment env)
{
    // The Update lives only for this call, so the request it holds by reference stays valid.
    return Update(request, env).Run();
}

} // namespace vantrel::update
