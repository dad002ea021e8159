/*
 * Keeps an in-memory file system that tracks, for each path, the bytes as they read now, the bytes
 * the last sync made durable, and a log of unsynced writes and resizes. File handles from
 * OpenRead, OpenForUpdate and CreateNew refer straight into a node in the map, and most of their
 * calls pass through Gate, which fails once the machine is down. Sync and SyncDirectory go through
 * SyncPoint, which counts syncs and brings the machine down at the chosen one. AfterCrash rebuilds
 * what a power cut would leave: it replays the log over the durable bytes, keeping each resize and
 * each 512-byte piece of a write by coin flip. It settles an undurable creation or removal the
 * same way.
 */
#include "CrashFileSystem.h"

#include <algorithm>
#include <cstring>

namespace vantrel::testing {

namespace {

// This is the failure every gated call returns once the machine is down.
Failure Gone()
{
    return Fail(FailureKind::Unwritable, "the machine went down");
}

class CrashInput : public InputFile {
public:
    CrashInput(CrashFileSystem& fs, const std::vector<uint8_t>& bytes) : fs_(fs), bytes_(bytes) {}
    Result<size_t> Read(uint8_t* buffer, size_t capacity) override
    {
        // The cursor moves only when the read succeeds, so a read that fails after a crash leaves
        // it where it was.
        Result<size_t> got = ReadAt(at_, buffer, capacity);
        if (got)
            at_ += *got;
        return got;
    }
    Result<uint64_t> Length() override { return uint64_t{bytes_.size()}; }
    Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity) override
    {
        if (Status up = fs_.Gate(); !up)
            return up.TakeFailure();
        // Reading at or past the end gives zero bytes, which means end of file rather than a
        // failure.
        if (offset >= bytes_.size())
            return size_t{0};
        // With 100 bytes, offset 90 and capacity 64, this copies 10 bytes.
        const size_t got = static_cast<size_t>(std::min<uint64_t>(capacity, bytes_.size() - offset));
        std::memcpy(buffer, bytes_.data() + offset, got);
        return got;
    }

private:
    CrashFileSystem& fs_;
    const std::vector<uint8_t>& bytes_;
    uint64_t at_ = 0;
};

class CrashUpdate : public UpdateFile {
public:
    CrashUpdate(CrashFileSystem& fs, CrashFileSystem::Node& node) : fs_(fs), node_(node) {}
    Result<uint64_t> Size() override
    {
        if (Status up = fs_.Gate(); !up)
            return up.TakeFailure();
        return uint64_t{node_.now.size()};
    }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status up = fs_.Gate(); !up)
            return up;
        // The offset is checked before the subtraction, so the subtraction cannot wrap. With 100
        // bytes, offset 96 and size 8, the read needs 8 bytes but only 4 remain, so it fails as
        // Corrupt.
        if (offset > node_.now.size() || size > node_.now.size() - offset)
            return Fail(FailureKind::Corrupt, "it ends before " + std::to_string(offset + size));
        std::memcpy(buffer, node_.now.data() + offset, size);
        return {};
    }
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
        if (Status up = fs_.Gate(); !up)
            return up;
        // A write past the end grows the file, and resize fills any gap with zeros.
        if (offset + size > node_.now.size())
            node_.now.resize(static_cast<size_t>(offset + size));
        std::memcpy(node_.now.data() + offset, data, size);
        // The current bytes change at once, while the log keeps the write for AfterCrash until the
        // next Sync.
        node_.unsynced.push_back({false, offset, std::vector<uint8_t>(data, data + size)});
        return {};
    }
    Status SetSize(uint64_t size) override
    {
        if (Status up = fs_.Gate(); !up)
            return up;
        node_.now.resize(static_cast<size_t>(size));
        // For a resize, the offset field holds the new length.
        node_.unsynced.push_back({true, size, {}});
        return {};
    }
    // A file sync is a sync point, so it may be the call that brings the machine down.
    Status Sync() override { return fs_.Sync(node_); }

private:
    CrashFileSystem& fs_;
    CrashFileSystem::Node& node_;
};

} // namespace

CrashFileSystem::CrashFileSystem(const Files& files)
{
    for (const auto& [path, bytes] : files) {
        Node& node = nodes_[path];
        node.id = nextId_++;
        // Files given at construction start with no unsynced changes, so a crash leaves them as
        // they are.
        node.exists = node.durablyExists = true;
        node.now = node.durable = bytes;
    }
}

Status CrashFileSystem::Gate()
{
    return down_ ? Status(Gone()) : Status();
}

Status CrashFileSystem::SyncPoint()
{
    if (Status up = Gate(); !up)
        return up;
    ++syncs_;
    // A count of 0 never crashes. With CrashAtSync(2), the first sync leaves 1 and succeeds, and
    // the second reaches 0 and fails before its effect is applied.
    if (syncsLeft_ > 0 && --syncsLeft_ == 0) {
        down_ = true;
        return Gone();
    }
    return {};
}

Status CrashFileSystem::Sync(Node& node)
{
    if (Status point = SyncPoint(); !point)
        return point;
    // The durable bytes take the current ones, so the log is emptied.
    node.durable = node.now;
    node.unsynced.clear();
    return {};
}

Status CrashFileSystem::SyncDirectory(const std::string& directory)
{
    if (Status point = SyncPoint(); !point)
        return point;
    // Only paths whose parent matches the string exactly have their existence made durable, and
    // their contents are left as they are.
    for (auto& [path, node] : nodes_) {
        if (ParentDirectory(path) == directory)
            node.durablyExists = node.exists;
    }
    return {};
}

CrashFileSystem::Files CrashFileSystem::AfterCrash(uint32_t seed) const
{
    // The generator is seeded and the map iterates in path order, so one seed always gives the
    // same result.
    std::mt19937 random(seed);
    const auto coin = [&] { return (random() & 1) != 0; };
    Files files;
    for (const auto& [path, node] : nodes_) {
        // A creation or removal not made durable may or may not have reached
        // the disk.
        const bool exists = node.exists == node.durablyExists ? node.exists : coin();
        if (!exists)
            continue;
        // The log is replayed in the order the changes were made, on top of the last synced bytes.
        std::vector<uint8_t> bytes = node.durable;
        for (const Change& change : node.unsynced) {
            if (change.resize) {
                if (coin())
                    bytes.resize(static_cast<size_t>(change.offset));
                continue;
            }
            // Each sector of a write is kept or dropped on its own, and the last one may be short.
            // A 1300-byte write has sectors of 512, 512 and 276 bytes.
            for (size_t at = 0; at < change.bytes.size(); at += 512) {
                if (!coin())
                    continue;
                const size_t size = std::min<size_t>(512, change.bytes.size() - at);
                // A kept sector past the current end grows the file with zeros.
                if (change.offset + at + size > bytes.size())
                    bytes.resize(static_cast<size_t>(change.offset + at + size));
                std::memcpy(bytes.data() + change.offset + at, change.bytes.data() + at, size);
            }
        }
        files[path] = std::move(bytes);
    }
    return files;
}

CrashFileSystem::Files CrashFileSystem::Now() const
{
    Files files;
    for (const auto& [path, node] : nodes_) {
        if (node.exists)
            files[path] = node.now;
    }
    return files;
}

Result<std::unique_ptr<InputFile>> CrashFileSystem::OpenRead(const std::string& path)
{
    if (Status up = Gate(); !up)
        return up.TakeFailure();
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.exists)
        return Fail(FailureKind::Unreadable, "No such file or directory");
    // The handle reads the node's current bytes, not its durable ones.
    return std::unique_ptr<InputFile>(std::make_unique<CrashInput>(*this, it->second.now));
}

Result<std::unique_ptr<OutputFile>> CrashFileSystem::Create(const std::string&)
{
    return Fail(FailureKind::Unwritable, "not in this file system");
}

Result<std::unique_ptr<OutputFile>> CrashFileSystem::CreateBeside(const std::string&, std::string&)
{
    return Fail(FailureKind::Unwritable, "not in this file system");
}

Status CrashFileSystem::Replace(const std::string&, const std::string&)
{
    return Fail(FailureKind::Unwritable, "not in this file system");
}

std::optional<FileIdentity> CrashFileSystem::Identity(const std::string& path)
{
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.exists)
        return std::nullopt;
    // A file keeps its identity across a crash, as its inode does: here it
    // is its path's.
    return FileIdentity{7, std::hash<std::string>()(path)};
}

std::string CrashFileSystem::ParentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // For example, "/w/a.img" gives "/w" and "a.img" gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

PathKind CrashFileSystem::Kind(const std::string& path)
{
    auto it = nodes_.find(path);
    return it != nodes_.end() && it->second.exists ? PathKind::Regular : PathKind::Missing;
}

Status CrashFileSystem::Remove(const std::string& path)
{
    if (Status up = Gate(); !up)
        return up;
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.exists)
        return Fail(FailureKind::Unwritable, "No such file or directory");
    // Only the live flag is cleared. Until SyncDirectory runs on the parent, AfterCrash may bring
    // the file back.
    it->second.exists = false;
    return {};
}

Result<std::unique_ptr<UpdateFile>> CrashFileSystem::OpenForUpdate(const std::string& path)
{
    if (Status up = Gate(); !up)
        return up.TakeFailure();
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.exists)
        return Fail(FailureKind::Unwritable, "No such file or directory");
    return std::unique_ptr<UpdateFile>(std::make_unique<CrashUpdate>(*this, it->second));
}

Result<std::unique_ptr<UpdateFile>> CrashFileSystem::CreateNew(const std::string& path)
{
    if (Status up = Gate(); !up)
        return up.TakeFailure();
    // For a path not seen before, operator[] inserts an empty node.
    Node& node = nodes_[path];
    if (node.exists)
        return Fail(FailureKind::Unwritable, "File exists");
    // The durable state of any earlier file of that name is kept, so a crash before a sync may
    // bring back its old bytes or its absence.
    node = Node{nextId_++, true, node.durablyExists, {}, node.durable, {}};
    // A file created anew is empty, whatever a removed one of its name held.
    node.unsynced.push_back({true, 0, {}});
    return std::unique_ptr<UpdateFile>(std::make_unique<CrashUpdate>(*this, node));
}

std::string CrashFileSystem::Beside(const std::string& path, const std::string& suffix)
{
    const size_t slash = path.rfind('/');
    // Without a slash, npos + 1 wraps to 0 and the whole path becomes the name. For example,
    // "/w/a.img" with ".vantrel-journal" gives "/w/.a.img.vantrel-journal".
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
}

} // namespace vantrel::testing
