#include "FstBuilder.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "ImageFormat.h"
#include "Messages.h"
#include "PartitionLayout.h"

namespace vantrel {

using namespace format;

void FstEntry::Store(uint8_t* at) const
{
    PutBE32(at, nameOffset & 0xFFFFFF);
    at[0] = type;
    PutBE32(at + 4, dataOffset);
    PutBE32(at + 8, size);
}

FstEntry FstEntry::Load(const uint8_t* at)
{
    FstEntry e;
    e.type = at[0];
    e.nameOffset = GetBE32(at) & 0xFFFFFF;
    e.dataOffset = GetBE32(at + 4);
    e.size = GetBE32(at + 8);
    return e;
}

namespace {

int32_t Fail(FstScanContext& ctx, std::string message)
{
    ctx.failure = std::move(message);
    return kScanFailed;
}

// Adds entry `index` with its name. The sizing pass stores both, refusing a
// tree that would overrun either buffer. The writing pass only checks that
// the tree still gives what the sizing pass stored (and the image already
// holds): same entry, same name at the same offset. A directory's nextIndex
// is not known yet here; see FinishDirectory.
bool AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name,
              const std::string& parentPath)
{
    const uint64_t index = ctx.fstSize / kFstEntrySize;
    const uint64_t nameBytes = name.size() + 1;
    if (!ctx.verify) {
        if (ctx.fstSize + kFstEntrySize > kFstCapacity) {
            ctx.failure = messages::kTooManyEntries;
            return false;
        }
        if (ctx.namesSize + nameBytes > kNameTableCapacity) {
            ctx.failure = messages::kNamesTooLong;
            return false;
        }
        entry.Store(ctx.fst + ctx.fstSize);
        std::memcpy(ctx.names + ctx.namesSize, name.c_str(), nameBytes);
    } else {
        bool same = index < ctx.expectedEntries && ctx.namesSize + nameBytes <= ctx.expectedNamesSize &&
                    std::memcmp(ctx.names + ctx.namesSize, name.c_str(), nameBytes) == 0;
        if (same) {
            FstEntry expected = entry;
            if (entry.type == kFileType)
                expected.dataOffset += ctx.relocation;
            else
                expected.size = FstEntry::Load(ctx.fst + ctx.fstSize).size;
            same = FstEntry::Load(ctx.fst + ctx.fstSize) == expected;
        }
        if (!same) {
            ctx.failure = messages::TreeChanged(ctx.lister->Join(parentPath, name));
            return false;
        }
    }
    ctx.fstSize += kFstEntrySize;
    ctx.namesSize += nameBytes;
    return true;
}

bool FinishDirectory(FstScanContext& ctx, uint64_t index, uint32_t nextIndex, const std::string& path)
{
    uint8_t* field = ctx.fst + index * kFstEntrySize + 8;
    if (!ctx.verify) {
        PutBE32(field, nextIndex);
        return true;
    }
    if (GetBE32(field) == nextIndex)
        return true;
    ctx.failure = messages::TreeChanged(path);
    return false;
}

int32_t AddDirectory(FstScanContext& ctx, const DirectoryEntry& entry)
{
    std::string childPath = ctx.lister->Join(ctx.path, entry.name);
    if (std::find(ctx.scanning.begin(), ctx.scanning.end(), entry.identity) != ctx.scanning.end())
        return Fail(ctx, messages::DirectoryLoop(childPath));

    const uint64_t index = ctx.fstSize / kFstEntrySize;
    FstEntry dir;
    dir.type = kDirectoryType;
    dir.nameOffset = static_cast<uint32_t>(ctx.namesSize);
    dir.dataOffset = static_cast<uint32_t>(ctx.dirIndex);
    if (!AddEntry(ctx, dir, entry.name, ctx.path))
        return kScanFailed;

    std::string parentPath = std::move(ctx.path);
    const int32_t parentIndex = ctx.dirIndex;
    ctx.path = childPath;
    ctx.dirIndex = static_cast<int32_t>(index);
    ctx.scanning.push_back(entry.identity);
    if (ctx.seen)
        ctx.seen->push_back(entry.identity);
    const int32_t below = ScanDirectory(ctx);
    ctx.scanning.pop_back();
    ctx.path = std::move(parentPath);
    ctx.dirIndex = parentIndex;

    if (below < 0)
        return below;
    if (!FinishDirectory(ctx, index, static_cast<uint32_t>(index + 1 + below), childPath))
        return kScanFailed;
    return 1 + below;
}

int32_t AddFile(FstScanContext& ctx, const DirectoryEntry& entry)
{
    if (entry.size > kMaxFileSize)
        return Fail(ctx, messages::FileTooLarge(ctx.lister->Join(ctx.path, entry.name)));

    FstEntry file;
    file.type = kFileType;
    file.nameOffset = static_cast<uint32_t>(ctx.namesSize);
    file.dataOffset = PackOffset(ctx.dataSize);
    file.size = static_cast<uint32_t>(entry.size);
    if (!AddEntry(ctx, file, entry.name, ctx.path))
        return kScanFailed;
    if (entry.aliased && ctx.seen)
        ctx.seen->push_back(entry.identity);

    const uint64_t slot = RoundUp(entry.size, kSlotAlign);
    ctx.dataSize += slot;
    if (ctx.out) {
        const std::string filePath = ctx.lister->Join(ctx.path, entry.name);
        const AppendStatus status = AppendFile(*ctx.out, filePath, slot, entry.size);
        if (status != AppendStatus::Ok)
            return Fail(ctx, AppendFailureMessage(*ctx.out, status, filePath));
        if (ctx.progress)
            ctx.progress->FileWritten(slot);
    }
    if (ctx.host->Poll() == PollResult::Cancel)
        return kScanCancelled;
    return 1;
}

} // namespace

int32_t ScanDirectory(FstScanContext& ctx)
{
    if (ctx.progress)
        ctx.progress->SetProgressPos(static_cast<int32_t>(ctx.fstSize / kFstEntrySize));
    if (ctx.host->Poll() == PollResult::Cancel)
        return kScanCancelled;

    std::string problem;
    std::unique_ptr<DirectoryListing> listing = ctx.lister->Open(ctx.path, problem);
    if (!listing)
        return Fail(ctx, problem);

    int32_t count = 0;
    DirectoryEntry entry;
    for (;;) {
        const ListStatus status = listing->Next(entry, problem);
        if (status == ListStatus::End)
            return count;
        if (status == ListStatus::Failed)
            return Fail(ctx, problem);
        int32_t added;
        if (entry.isDirectory) {
            if (entry.name == "." || entry.name == "..")
                continue;
            added = AddDirectory(ctx, entry);
        } else {
            added = AddFile(ctx, entry);
        }
        if (added < 0)
            return added;
        count += added;
    }
}

} // namespace vantrel
