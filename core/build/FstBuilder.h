#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/build/BuildHost.h"
#include "core/format/Fst.h"
#include "core/system/DirectoryLister.h"

namespace vantrel {

// One 12-byte FST record; stored and loaded by the format's codec.
using FstEntry = format::fst::Entry;

// The FST and name-table buffers of one build, at the format's capacities.
struct FstBuffers {
    uint8_t* fst = nullptr;
    uint8_t* names = nullptr;
};

struct FstScanContext;

// What one pass over the tree does at each entry. ScanDirectory walks the
// tree the same way in both passes and leaves the rest to its pass.
class ScanPass {
public:
    virtual ~ScanPass() = default;
    // At the start of ctx.path, before the poll.
    virtual void DirectoryStarted(const FstScanContext& /*ctx*/) {}
    // Lists ctx.path as this pass needs it.
    virtual Result<std::unique_ptr<DirectoryListing>> List(FstScanContext& ctx) = 0;
    // The length of the file `entry`, whose entry is the next one.
    virtual uint64_t FileSize(const FstScanContext& ctx, const DirectoryEntry& entry) = 0;
    // Puts the next entry and its name (in ctx.path) in place, or checks
    // them against the tables.
    virtual Status AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name) = 0;
    // After a directory's entry is added, before its contents.
    virtual void DirectoryAdded(const DirectoryEntry& /*entry*/) {}
    // After a file's entry is added: `size` bytes in a slot of `slot`.
    virtual Status FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry, uint64_t size,
                             uint64_t slot) = 0;
    // Gives the directory at `index` its nextIndex, now the entry count, or
    // checks it.
    virtual Status FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string& path) = 0;
    // After the last entry of ctx.path.
    virtual Status DirectoryEnded(FstScanContext& /*ctx*/, DirectoryListing& /*listing*/) { return {}; }
};

// Fills the tables and notes every directory and aliased file of the tree
// in `seen`, for the output-file checks.
class SizingPass : public ScanPass {
public:
    explicit SizingPass(std::vector<FileIdentity>* seen = nullptr) : seen_(seen) {}

    Result<std::unique_ptr<DirectoryListing>> List(FstScanContext& ctx) override;
    uint64_t FileSize(const FstScanContext& ctx, const DirectoryEntry& entry) override;
    Status AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name) override;
    void DirectoryAdded(const DirectoryEntry& entry) override;
    Status FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry, uint64_t size,
                     uint64_t slot) override;
    Status FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string& path) override;

private:
    std::vector<FileIdentity>* seen_;
};

// Where the writing pass hands every file it reaches: the writer of the
// build's plan.
class FileSink {
public:
    virtual ~FileSink() = default;
    // The walk has reached file `entry` of the tree, of `size` bytes at
    // `path`, the one `listing` gave last.
    virtual Status Reached(uint32_t entry, uint64_t size, const std::string& path, DirectoryListing& listing,
                           const DirectoryEntry& listed) = 0;
};

// Hands every file to the plan's writer and checks that the tree still
// gives the tables of the sizing pass (in which the plan placed every
// file).
class WritingPass : public ScanPass {
public:
    struct Expected {
        uint32_t entries = 0;
        uint64_t namesSize = 0;
    };
    WritingPass(BuildHost& progress, Expected expected, FileSink& files)
        : progress_(progress), expected_(expected), files_(files)
    {}

    void DirectoryStarted(const FstScanContext& ctx) override;
    Result<std::unique_ptr<DirectoryListing>> List(FstScanContext& ctx) override;
    uint64_t FileSize(const FstScanContext& ctx, const DirectoryEntry& entry) override;
    Status AddEntry(FstScanContext& ctx, const FstEntry& entry, const std::string& name) override;
    Status FileAdded(FstScanContext& ctx, DirectoryListing& listing, const DirectoryEntry& entry, uint64_t size,
                     uint64_t slot) override;
    Status FinishDirectory(FstScanContext& ctx, uint32_t index, const std::string& path) override;
    // The files of the directory were copied as it was listed: a directory
    // that changed meanwhile (a file opened ahead and then deleted, renamed
    // over or replaced; a file added) stops the build.
    Status DirectoryEnded(FstScanContext& ctx, DirectoryListing& listing) override;

private:
    bool SameAsSized(const FstScanContext& ctx, const FstEntry& entry, const std::string& name) const;

    BuildHost& progress_;
    Expected expected_;
    FileSink& files_;
};

// What one call of ScanDirectory works on. `path`, `dirIndex` and `scanning`
// belong to the call and the calls above it; the rest is shared by every
// level of one pass.
struct FstScanContext {
    std::string path;
    uint32_t dirIndex = 0;
    // Directories on the path from the source down to the current one.
    std::vector<FileIdentity> scanning;

    uint8_t* fst = nullptr;
    uint64_t fstSize = 0;
    uint8_t* names = nullptr;
    uint64_t namesSize = 0;
    uint64_t dataSize = 0;

    DirectoryLister* lister = nullptr;
    BuildHost* host = nullptr; // polled in both passes
    ScanPass* pass = nullptr;

    uint32_t EntryCount() const { return static_cast<uint32_t>(fstSize / format::fst::kEntrySize); }
};

// The context of `pass` over `source` (whose identity is `sourceId`): the
// root entry in place, every count at its start.
FstScanContext ScanContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                           DirectoryLister& lister, BuildHost& host, ScanPass& pass);

// Scans ctx.path into the FST and name table, and in the writing pass copies
// its files into the image. The entries added are ctx.fstSize's growth. A
// cancel request at a poll ends it with Cancelled().
Status ScanDirectory(FstScanContext& ctx);

} // namespace vantrel
