#pragma once
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel::testing {

// A file system in memory that keeps what a power cut would leave of each
// file: what was synced, and every write, change of length, creation and
// removal since, which a crash keeps or drops (a write sector by sector).
// The machine "goes down" at the chosen sync: that sync and every call after
// it fail, as on a machine that is no more.
class CrashFileSystem : public FileSystem {
public:
    using Files = std::map<std::string, std::vector<uint8_t>>;

    // Files that are all durable.
    explicit CrashFileSystem(const Files& files = {});

    std::optional<uint64_t> freeSpace; // unknown unless set

    // The machine goes down at the `n`-th sync from now (1 for the next);
    // 0 never.
    void CrashAtSync(int n) { syncsLeft_ = n; }
    bool Down() const { return down_; }
    int Syncs() const { return syncs_; }
    // What a crash now leaves, unsynced changes kept or dropped by `seed`.
    Files AfterCrash(uint32_t seed) const;
    // Every file as it reads now.
    Files Now() const;

    Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> Create(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) override;
    Status Replace(const std::string& from, const std::string& to) override;
    std::optional<FileIdentity> Identity(const std::string& path) override;
    std::string ParentDirectory(const std::string& path) override;
    PathKind Kind(const std::string& path) override;
    std::optional<uint64_t> FreeSpace(const std::string&) override { return freeSpace; }
    Status Remove(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> OpenForUpdate(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> CreateNew(const std::string& path) override;
    std::string Beside(const std::string& path, const std::string& suffix) override;
    Status SyncDirectory(const std::string& directory) override;

    struct Change {
        bool resize = false;
        uint64_t offset = 0; // a write's, or the new length
        std::vector<uint8_t> bytes;
    };
    struct Node {
        uint64_t id = 0;
        bool exists = false, durablyExists = false;
        std::vector<uint8_t> now, durable;
        std::vector<Change> unsynced;
    };
    // For the files it hands out.
    Status Gate();
    Status Sync(Node& node);

private:
    // A sync: where the machine may go down.
    Status SyncPoint();

    std::map<std::string, Node> nodes_;
    uint64_t nextId_ = 1;
    int syncsLeft_ = 0;
    int syncs_ = 0;
    bool down_ = false;
};

// Paths joined with '/', and no listing: what an update by --only asks.
class JoiningLister : public DirectoryLister {
public:
    Result<std::unique_ptr<DirectoryListing>> Open(const std::string& directory) override
    {
        return Fail(FailureKind::Unreadable, "no listing: " + directory);
    }
    std::optional<FileIdentity> Identity(const std::string&) override { return std::nullopt; }
    std::string Join(const std::string& directory, const std::string& name) override { return directory + "/" + name; }
};

} // namespace vantrel::testing
