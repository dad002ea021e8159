#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "AppendFile.h"
#include "BuildHost.h"
#include "DirectoryLister.h"
#include "Result.h"
#include "format/Fst.h"

namespace vantrel {

// One 12-byte FST record; stored and loaded by the format's codec.
using FstEntry = format::fst::Entry;

// The FST and name-table buffers of one build, at the format's capacities.
struct FstBuffers {
    uint8_t* fst = nullptr;
    uint8_t* names = nullptr;
};

// The sizing pass fills the tables and notes every directory and aliased
// file of the tree, for the output-file checks.
struct SizingPass {
    std::vector<FileIdentity>* seen = nullptr;
};

// The writing pass copies every file into the image and checks that the tree
// still gives the tables of the sizing pass (and the image already holds).
struct WritingPass {
    CopyContext* out = nullptr;
    BuildHost* progress = nullptr;
    uint32_t expectedEntries = 0;
    uint64_t expectedNamesSize = 0;
    uint32_t relocation = 0; // what relocation added to every file's dataOffset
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
    std::variant<SizingPass, WritingPass> pass;
};

// The context of a pass over `source` (whose identity is `sourceId`): the
// root entry in place, every count at its start.
FstScanContext SizingContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                             DirectoryLister& lister, BuildHost& host, SizingPass pass);
FstScanContext WritingContext(const std::string& source, FileIdentity sourceId, FstBuffers buffers,
                              DirectoryLister& lister, BuildHost& host, WritingPass pass);

enum class ScanEnd { Complete, Cancelled };

// Scans ctx.path into the FST and name table, and in the writing pass copies
// its files into the image. The entries added are ctx.fstSize's growth.
Result<ScanEnd> ScanDirectory(FstScanContext& ctx);

} // namespace vantrel
