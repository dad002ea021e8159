#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "AppendFile.h"
#include "BuildHost.h"
#include "DirectoryLister.h"

namespace vantrel {

// One 12-byte FST record, as stored (big-endian) in the FST buffer.
struct FstEntry {
    uint8_t type = 0;        // 0 file, 1 directory
    uint32_t nameOffset = 0; // 24 bits
    uint32_t dataOffset = 0; // file: slot offset / 4; directory: parentIndex
    uint32_t size = 0;       // file: exact length; directory: nextIndex

    void Store(uint8_t* at) const;
    static FstEntry Load(const uint8_t* at);
    friend bool operator==(const FstEntry&, const FstEntry&) = default;
};

constexpr int32_t kScanCancelled = -1;
// A scan that had to stop for a reason other than a cancel; the context's
// `failure` says why.
constexpr int32_t kScanFailed = -2;

// What one call of ScanDirectory works on. `path` and `dirIndex` belong to the
// call; everything else is shared by every level of one pass.
struct FstScanContext {
    std::string path;
    int32_t dirIndex = 0;

    uint8_t* fst = nullptr;
    uint64_t fstSize = 0;
    uint8_t* names = nullptr;
    uint64_t namesSize = 0;
    uint64_t dataSize = 0;

    DirectoryLister* lister = nullptr;
    BuildHost* host = nullptr;          // polled in both passes
    CopyContext* out = nullptr;         // writing pass only
    BuildHost* progress = nullptr;      // writing pass only

    // The writing pass checks the tree against the tables of the sizing pass
    // instead of rebuilding them: the entry count they hold and the offset
    // that relocation added to every file entry.
    bool verify = false;
    uint32_t expectedEntries = 0;
    uint64_t expectedNamesSize = 0;
    uint32_t relocation = 0;

    // Directories on the path from the source down to the current one, and
    // (sizing pass) every directory and aliased file seen, for the output-file
    // checks.
    std::vector<FileIdentity> scanning;
    std::vector<FileIdentity>* seen = nullptr;

    std::string failure; // set with kScanFailed
};

// Scans ctx.path into the FST and name table. Returns the number of entries
// added below it, kScanCancelled or kScanFailed.
int32_t ScanDirectory(FstScanContext& ctx);

} // namespace vantrel
