#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Where something stood and stands: a file, main.dol or the FST. `from` is
// empty for what is new.
struct KeptMove {
    std::string path;
    std::optional<uint64_t> from;
    uint64_t to = 0;
    uint64_t size = 0;
    std::string why; // empty when it kept its place
};

// What a kept layout changed, file by file. Every file of the tree is
// counted once: kept, moved or new.
struct KeptLayoutReport {
    uint32_t kept = 0;           // files at their old offsets
    uint32_t moved = 0;          // files of the old layout placed anew
    uint32_t added = 0;          // files the old FST does not list
    uint32_t gone = 0;           // files of the old FST that the tree no longer holds
    std::vector<KeptMove> moves; // the files that moved
    KeptMove dol, fst;
    // Paths that were a file in the old layout and are a directory now, or
    // the other way round: the old entry is gone (a file's room left as
    // zeros), the new one is new.
    struct KindChange {
        std::string path;
        bool nowDirectory = false;
    };
    std::vector<KindChange> kindChanges;
    uint64_t oldEnd = 0; // where the old layout's partition data ended
    uint64_t newEnd = 0; // where the new one's does
};

} // namespace vantrel
