/*
 * Builds the FST and its name table by walking a source tree twice with the same code: a sizing
 * pass fills the tables, and a writing pass copies each file and checks every entry against those
 * tables. ScanDirectory and the local AddDirectory, AddFile and AddEntry do the walk, and at each
 * step they call the ScanPass for listing, file sizes, storing or checking. ScanContext must run
 * first to place the root entry at index 0. FstScanContext carries the per-level path, parent
 * index and ancestor identities alongside the buffers and counters shared by every level. The
 * writing pass compares against the buffers the sizing pass left, so they must be kept between the
 * passes.
 */
#include "core/build/FstBuilder.h"

#include <algorithm>
#include <cstring>

#include "core/format/Field.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

// --- the sizing pass --------------------------------------------------------

Result<std::unique_ptr<DirectoryListing>> SizingPass::List(FstScanContext& ctx)
{
    // The sizing pass takes its sizes from this measured listing; the writing pass lists
    // unmeasured.
    return ctx.lister->Open(ctx.path);
}

uint64_t SizingPass::FileSize(const FstScanContext&, const DirectoryEntry& entry)
{
    return entry.size;
}

// Stores the entry and its name, refusing a tree that would overrun either
// buffer.
Status SizingPass::AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name)
{
    // The +1 is the terminating NUL copied with each name.
    const uint64_t nameBytes = name.size() + 1;
    // Both limits are checked before anything is written, so a refused entry leaves the buffers
    // and counters as they were; the shared AddEntry advances the counters only after this
    // succeeds.
    if (ctx.fstSize + fst::kEntrySize > fst::kCapacity)
        return Fail(FailureKind::Refused, messages::TooManyEntries());
    if (ctx.namesSize + nameBytes > fst::kNameTableCapacity)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    fst::StoreEntry(ctx.fst + ctx.fstSize, entry);
    std::memcpy(ctx.names + ctx.namesSize, name.c_str(), nameBytes);
    return {};
}

void SizingPass::DirectoryAdded(const DirectoryEntry& entry)
{
    // Without a `seen` list nothing is noted.
    if (seen_)
        seen_->push_back(entry.identity);
}

Status SizingPass::FileAdded(FstScanContext&, DirectoryListing&, const DirectoryEntry& entry, uint64_t, uint64_t)
{
    // Only files the listing marks as aliased are noted; other files are not.
    if (entry.aliased && seen_)
        seen_->push_back(entry.identity);
    return {};
}

Status SizingPass::FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string&)
{
    // The entry count now is one past the directory's last descendant. A directory at index 3
    // holding two files finishes at count 6, so its nextIndex is 6.
    uint8_t* at = ctx.fst + uint64_t{index} * fst::kEntrySize;
    FstEntry dir = fst::LoadEntry(at);
    dir.SetNextIndex(ctx.EntryCount());
    fst::StoreEntry(at, dir);
    return {};
}

// --- the writing pass -------------------------------------------------------

void WritingPass::DirectoryStarted(const FstScanContext& ctx)
{
    // Progress is counted in entries reached so far.
    progress_.SetProgressPos(static_cast<int32_t>(ctx.EntryCount()));
}

Result<std::unique_ptr<DirectoryListing>> WritingPass::List(FstScanContext& ctx)
{
    return ctx.lister->OpenUnmeasured(ctx.path);
}

// A file the listing did not measure takes the size stored for it, and its
// read checks that size both ways; past the end of the table it is 0, and
// the entry is refused as new anyway.
uint64_t WritingPass::FileSize(const FstScanContext& ctx, const DirectoryEntry& entry)
{
    if (entry.measured)
        return entry.size;
    if (ctx.EntryCount() >= expected_.entries)
        return 0;
    // Entries come in the same order as in the sizing pass, so the stored entry at the current end
    // is the one this file is about to take.
    return fst::LoadEntry(ctx.fst + ctx.fstSize).size;
}

// Does the tree still give what the sizing pass stored?
bool WritingPass::SameAsSized(const FstScanContext& ctx, const FstEntry& entry, const std::string& name) const
{
    const uint64_t nameBytes = name.size() + 1;
    // Fails when the walk gives more entries than were sized, when the names would overrun the
    // sized table, or when the name bytes at this offset differ.
    if (ctx.EntryCount() >= expected_.entries || ctx.namesSize + nameBytes > expected_.namesSize ||
        std::memcmp(ctx.names + ctx.namesSize, name.c_str(), nameBytes) != 0)
        return false;
    const FstEntry stored = fst::LoadEntry(ctx.fst + ctx.fstSize);
    FstEntry expected = entry;
    // The walk passes 0 as a directory's nextIndex, so the stored one is taken here and compared
    // later in FinishDirectory. With a relocation, the stored offset must equal the walked offset
    // plus it; without one, the offset is not compared.
    if (entry.IsDirectory())
        expected.SetNextIndex(stored.NextIndex()); // checked when it is finished
    else if (expected_.relocation)
        expected.dataOffset += *expected_.relocation;
    else
        expected.dataOffset = stored.dataOffset;
    return stored == expected;
}

Status WritingPass::AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name)
{
    if (!SameAsSized(ctx, entry, name))
        return Fail(FailureKind::Changed, messages::TreeChanged(ctx.lister->Join(ctx.path, name)));
    return {};
}

Status WritingPass::FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry,
                              uint64_t size, uint64_t slot)
{
    // Exactly the length stored, whoever measured it: a file that gives a
    // byte more than its listing said has changed, as one that gives less.
    const std::string path = ctx.lister->Join(ctx.path, entry.name);
    // The copy is held to `size`, the length stored in the table, whether or not the listing
    // measured the file.
    if (Status copied =
            AppendOpened(out_, listing.OpenFile(*out_.files, path, entry), path, slot, size, Measured::Exactly);
        !copied)
        return copied;
    progress_.FileWritten(slot);
    return {};
}

Status WritingPass::DirectoryEnded(FstScanContext& ctx, DirectoryListing& listing)
{
    if (listing.Unchanged())
        return {};
    return Fail(FailureKind::Changed, messages::TreeChanged(ctx.path));
}

Status WritingPass::FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string& path)
{
    // The entry count matches the stored nextIndex only when the directory's subtree gave exactly
    // as many entries as it did when sized.
    if (fst::LoadEntry(ctx.fst + uint64_t{index} * fst::kEntrySize).NextIndex() == ctx.EntryCount())
        return {};
    return Fail(FailureKind::Changed, messages::TreeChanged(path));
}

// --- the walk both passes share -----------------------------------------------

namespace {

// Adds the next entry with its name through the pass. A directory's
// nextIndex is not known yet here; see ScanPass::FinishDirectory.
Status AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name)
{
    // The name is checked before the pass sees it, so both passes refuse the same names with the
    // same message.
    if (const std::optional<std::string> problem = fst::NameProblem(name))
        return Fail(FailureKind::Refused, messages::UnstorableName(ctx.lister->Join(ctx.path, name), *problem));
    if (Status added = ctx.pass->AddEntry(ctx, entry, name); !added)
        return added;
    // The counters move only once the pass has accepted the entry.
    ctx.fstSize += fst::kEntrySize;
    ctx.namesSize += name.size() + 1;
    return {};
}

Status AddDirectory(FstScanContext& ctx, const DirectoryEntry& entry)
{
    std::string childPath = ctx.lister->Join(ctx.path, entry.name);
    // `scanning` holds the directories from the source down to here; meeting one of them again
    // would recurse without end.
    if (std::find(ctx.scanning.begin(), ctx.scanning.end(), entry.identity) != ctx.scanning.end())
        return Fail(FailureKind::Refused, messages::DirectoryLoop(childPath));

    // Taken before the add, this is the directory's own index.
    const uint32_t index = ctx.EntryCount();
    // Its name goes at the current end of the name table and its parent is the directory being
    // scanned; nextIndex is left at 0 until FinishDirectory.
    const FstEntry dir = FstEntry::Directory(static_cast<uint32_t>(ctx.namesSize), ctx.dirIndex, 0);
    if (Status added = AddEntry(ctx, dir, entry.name); !added)
        return added;
    ctx.pass->DirectoryAdded(entry);

    // The parent's path and index are restored before the result is checked, so a failure below
    // also leaves the context as the caller had it.
    std::string parentPath = std::exchange(ctx.path, childPath);
    const uint32_t parentIndex = std::exchange(ctx.dirIndex, index);
    ctx.scanning.push_back(entry.identity);
    Status below = ScanDirectory(ctx);
    ctx.scanning.pop_back();
    ctx.path = std::move(parentPath);
    ctx.dirIndex = parentIndex;

    if (!below)
        return below;
    // ctx.path is the parent's again, so the child's path is passed in.
    return ctx.pass->FinishDirectory(ctx, index, childPath);
}

Status AddFile(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry)
{
    const uint64_t size = ctx.pass->FileSize(ctx, entry);
    // A file that is too large is refused before its entry takes any room.
    if (size > fst::kMaxFileSize)
        return Fail(FailureKind::Refused, messages::FileTooLarge(ctx.lister->Join(ctx.path, entry.name)));

    // The file's offset is the running data size, packed for the entry.
    const FstEntry file{fst::kFileType, static_cast<uint32_t>(ctx.namesSize), PackOffset(ctx.dataSize),
                        static_cast<uint32_t>(size)};
    if (Status added = AddEntry(ctx, file, entry.name); !added)
        return added;
    // Each file takes an aligned slot, so the next file starts on an aligned offset.
    const uint64_t slot = RoundUp(size, fst::kSlotAlign);
    ctx.dataSize += slot;
    if (Status done = ctx.pass->FileAdded(ctx, listing, entry, size, slot); !done)
        return done;
    // The host is polled after every file, so a cancel request is seen between files.
    return ctx.host->Poll();
}

} // namespace

FstScanContext ScanContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                           DirectoryLister& lister, BuildHost& host, ScanPass& pass)
{
    FstScanContext ctx;
    ctx.path = source;
    ctx.scanning.push_back(sourceId);
    ctx.fst = buffers.fst;
    ctx.names = buffers.names;
    ctx.lister = &lister;
    ctx.host = &host;
    ctx.pass = &pass;
    // The root: a directory with name offset 0 and parentIndex 0; its
    // nextIndex, the entry count, is stored once the sizing pass is done.
    ctx.fst[0] = fst::kDirectoryType;
    // The root takes one entry but no name bytes, so the first child's name starts at offset 0.
    ctx.fstSize = fst::kEntrySize;
    return ctx;
}

Status ScanDirectory(FstScanContext& ctx)
{
    // The pass is told before the poll, so progress moves even when the poll cancels.
    ctx.pass->DirectoryStarted(ctx);
    if (Status go = ctx.host->Poll(); !go)
        return go;

    Result<std::unique_ptr<DirectoryListing>> listing = ctx.pass->List(ctx);
    if (!listing)
        return listing.TakeFailure();

    DirectoryEntry entry;
    for (;;) {
        Result<Listed> next = (*listing)->Next(entry);
        if (!next)
            return next.TakeFailure();
        // At the end of the listing the pass gets the whole listing, so it can check that the
        // directory held still.
        if (*next == Listed::End)
            return ctx.pass->DirectoryEnded(ctx, **listing);
        Status added;
        if (entry.isDirectory) {
            // Only directories are tested for "." and ".."; a file never is.
            if (entry.name == "." || entry.name == "..")
                continue;
            added = AddDirectory(ctx, entry);
        } else {
            added = AddFile(ctx, **listing, entry);
        }
        if (!added)
            return added;
    }
}

} // namespace vantrel
