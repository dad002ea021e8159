/*
 * Builds the FST and its name table from a directory tree in two passes of the same recursive
 * scan, which differ by the pass held in the FstScanContext. The sizing pass stores each entry and
 * name into the buffers, refusing a tree that would overrun them, and sets each directory's
 * nextIndex once everything below it is added. The writing pass walks the tree again, checks every
 * entry, name and directory end against what was stored, and copies each file's data out.
 * ScanDirectory, AddDirectory and AddFile recurse through the one context, which carries the
 * current path and parent index, the directories being scanned, and running table, name and data
 * sizes.
 */
#include "FstBuilder.h"

#include <algorithm>
#include <cstring>

#include "Messages.h"
#include "format/Field.h"

namespace vantrel {

using namespace format;

namespace {

uint32_t EntryCount(const FstScanContext& ctx)
{
    // Entries added so far; fstSize only ever grows by whole entries.
    return static_cast<uint32_t>(ctx.fstSize / fst::kEntrySize);
}

// The writing pass: does the tree still give what the sizing pass stored?
bool SameAsSized(const FstScanContext& ctx, const WritingPass& writing, const FstEntry& entry,
                 const std::string& name)
{
    const uint64_t nameBytes = name.size() + 1;
    // Fails on an entry past the sizing pass's count, or a name that overruns or differs from the
    // stored one; comparing the terminating zero too keeps "ab" from matching a stored "abc".
    if (EntryCount(ctx) >= writing.expectedEntries || ctx.namesSize + nameBytes > writing.expectedNamesSize ||
        std::memcmp(ctx.names + ctx.namesSize, name.c_str(), nameBytes) != 0)
        return false;
    const FstEntry stored = fst::LoadEntry(ctx.fst + ctx.fstSize);
    FstEntry expected = entry;
    // A directory's size field holds its nextIndex, stored by the sizing pass, so it is taken from
    // the store rather than compared.
    if (entry.IsDirectory())
        expected.size = stored.size; // its nextIndex is checked when it is finished
    else
        expected.dataOffset += writing.relocation;
    return stored == expected;
}

// Adds the next entry with its name. The sizing pass stores both, refusing a
// tree that would overrun either buffer; the writing pass checks them against
// what the sizing pass stored. A directory's nextIndex is not known yet here;
// see FinishDirectory.
Status AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name)
{
    const uint64_t nameBytes = name.size() + 1;
    // Checked in both passes, before anything is stored or compared.
    if (const std::string problem = fst::NameProblem(name); !problem.empty())
        return Fail(FailureKind::Refused, messages::UnstorableName(ctx.lister->Join(ctx.path, name), problem));
    if (const WritingPass* writing = std::get_if<WritingPass>(&ctx.pass)) {
        if (!SameAsSized(ctx, *writing, entry, name))
            return Fail(FailureKind::Changed, messages::TreeChanged(ctx.lister->Join(ctx.path, name)));
    } else {
        if (ctx.fstSize + fst::kEntrySize > fst::kCapacity)
            return Fail(FailureKind::Refused, messages::TooManyEntries());
        if (ctx.namesSize + nameBytes > fst::kNameTableCapacity)
            return Fail(FailureKind::Refused, messages::NamesTooLong());
        fst::StoreEntry(ctx.fst + ctx.fstSize, entry);
        std::memcpy(ctx.names + ctx.namesSize, name.c_str(), nameBytes);
    }
    // Both passes advance by the same amounts, so the writing pass steps through the stored
    // entries and names in the order they were stored.
    ctx.fstSize += fst::kEntrySize;
    ctx.namesSize += nameBytes;
    return {};
}

// A directory's nextIndex is the first entry after everything below it.
Status FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string& path)
{
    // Widened before multiplying so a large index cannot overflow 32 bits.
    uint8_t* at = ctx.fst + uint64_t{index} * fst::kEntrySize;
    FstEntry dir = fst::LoadEntry(at);
    if (std::holds_alternative<SizingPass>(ctx.pass)) {
        // The count now is the index just past the last entry below; a directory at index 3
        // holding two files gets 6.
        dir.size = EntryCount(ctx);
        fst::StoreEntry(at, dir);
        return {};
    }
    // In the writing pass a different count means entries appeared or vanished below this
    // directory.
    if (dir.size == EntryCount(ctx))
        return {};
    return Fail(FailureKind::Changed, messages::TreeChanged(path));
}

Result<ScanEnd> AddDirectory(FstScanContext& ctx, const DirectoryEntry& entry)
{
    std::string childPath = ctx.lister->Join(ctx.path, entry.name);
    // The scanning list holds the source and each directory on the current path; meeting one again
    // means a link leads back up, which would recurse without end.
    if (std::find(ctx.scanning.begin(), ctx.scanning.end(), entry.identity) != ctx.scanning.end())
        return Fail(FailureKind::Refused, messages::DirectoryLoop(childPath));

    const uint32_t index = EntryCount(ctx);
    // Parent is the directory being scanned; size stays 0 until FinishDirectory.
    const FstEntry dir{fst::kDirectoryType, static_cast<uint32_t>(ctx.namesSize), ctx.dirIndex, 0};
    if (Status added = AddEntry(ctx, dir, entry.name); !added)
        return added.TakeFailure();
    if (const SizingPass* sizing = std::get_if<SizingPass>(&ctx.pass); sizing && sizing->seen)
        sizing->seen->push_back(entry.identity);

    // The parent's path and index are restored whatever the recursion returns, before its result
    // is looked at.
    std::string parentPath = std::exchange(ctx.path, childPath);
    const uint32_t parentIndex = std::exchange(ctx.dirIndex, index);
    ctx.scanning.push_back(entry.identity);
    Result<ScanEnd> below = ScanDirectory(ctx);
    ctx.scanning.pop_back();
    ctx.path = std::move(parentPath);
    ctx.dirIndex = parentIndex;

    // On failure or cancellation this directory is left unfinished.
    if (!below || *below == ScanEnd::Cancelled)
        return below;
    if (Status finished = FinishDirectory(ctx, index, childPath); !finished)
        return finished.TakeFailure();
    return ScanEnd::Complete;
}

// The size the sizing pass stored for the entry the writing pass is at; 0
// past the end of the table, where the entry is refused as new anyway.
uint64_t StoredSize(const FstScanContext& ctx, const WritingPass& writing)
{
    // Guards the load below from reading past the stored entries.
    if (EntryCount(ctx) >= writing.expectedEntries)
        return 0;
    return fst::LoadEntry(ctx.fst + ctx.fstSize).size;
}

Result<ScanEnd> AddFile(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry)
{
    const WritingPass* writing = std::get_if<WritingPass>(&ctx.pass);
    // A file the writing pass's listing did not measure takes the size stored
    // for it, and its read checks that size both ways.
    const bool unmeasured = writing && !entry.measured;
    const uint64_t size = unmeasured ? StoredSize(ctx, *writing) : entry.size;
    // Refused before the size is narrowed to 32 bits in the entry.
    if (size > fst::kMaxFileSize)
        return Fail(FailureKind::Refused, messages::FileTooLarge(ctx.lister->Join(ctx.path, entry.name)));

    const FstEntry file{fst::kFileType, static_cast<uint32_t>(ctx.namesSize), PackOffset(ctx.dataSize),
                        static_cast<uint32_t>(size)};
    if (Status added = AddEntry(ctx, file, entry.name); !added)
        return added.TakeFailure();

    // The next file's data starts after this slot; a zero-byte file takes no space.
    const uint64_t slot = RoundUp(size, fst::kSlotAlign);
    ctx.dataSize += slot;
    if (writing) {
        const std::string path = ctx.lister->Join(ctx.path, entry.name);
        if (Status copied = AppendOpened(*writing->out, listing.OpenFile(*writing->out->files, path, entry), path,
                                         slot, size, unmeasured ? Measured::Exactly : Measured::Shorter);
            !copied)
            return copied.TakeFailure();
        if (writing->progress)
            writing->progress->FileWritten(slot);
    } else if (entry.aliased && std::get<SizingPass>(ctx.pass).seen) {
        std::get<SizingPass>(ctx.pass).seen->push_back(entry.identity);
    }
    // Polled after each file so a long build can be cancelled between files.
    if (ctx.host->Poll() == PollResult::Cancel)
        return ScanEnd::Cancelled;
    return ScanEnd::Complete;
}

FstScanContext PassContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                           DirectoryLister& lister, BuildHost& host)
{
    FstScanContext ctx;
    ctx.path = source;
    // The source is in the scanning list so a link back to it counts as a loop.
    ctx.scanning.push_back(sourceId);
    ctx.fst = buffers.fst;
    ctx.names = buffers.names;
    ctx.lister = &lister;
    ctx.host = &host;
    // The root: a directory with name offset 0 and parentIndex 0; its
    // nextIndex, the entry count, is stored once the sizing pass is done.
    ctx.fst[0] = fst::kDirectoryType;
    ctx.fstSize = fst::kEntrySize;
    return ctx;
}

} // namespace

FstScanContext SizingContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                             DirectoryLister& lister, BuildHost& host, SizingPass pass)
{
    FstScanContext ctx = PassContext(source, sourceId, buffers, lister, host);
    ctx.pass = pass;
    return ctx;
}

FstScanContext WritingContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                              DirectoryLister& lister, BuildHost& host, WritingPass pass)
{
    FstScanContext ctx = PassContext(source, sourceId, buffers, lister, host);
    ctx.pass = pass;
    return ctx;
}

Result<ScanEnd> ScanDirectory(FstScanContext& ctx)
{
    const WritingPass* writing = std::get_if<WritingPass>(&ctx.pass);
    // Progress counts entries added so far.
    if (writing && writing->progress)
        writing->progress->SetProgressPos(static_cast<int32_t>(EntryCount(ctx)));
    if (ctx.host->Poll() == PollResult::Cancel)
        return ScanEnd::Cancelled;

    Result<std::unique_ptr<DirectoryListing>> listing =
        writing ? ctx.lister->OpenUnmeasured(ctx.path) : ctx.lister->Open(ctx.path);
    if (!listing)
        return listing.TakeFailure();

    DirectoryEntry entry;
    for (;;) {
        Result<Listed> next = (*listing)->Next(entry);
        if (!next)
            return next.TakeFailure();
        if (*next == Listed::End)
            return ScanEnd::Complete;
        Result<ScanEnd> added = ScanEnd::Complete;
        if (entry.isDirectory) {
            // Skipped so neither the directory itself nor its parent is added as a child.
            if (entry.name == "." || entry.name == "..")
                continue;
            added = AddDirectory(ctx, entry);
        } else {
            added = AddFile(ctx, **listing, entry);
        }
        // The first failure or cancellation ends the whole scan, passed back up through every
        // level.
        if (!added || *added == ScanEnd::Cancelled)
            return added;
    }
}

} // namespace vantrel
