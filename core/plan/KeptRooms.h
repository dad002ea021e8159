#pragma once
#include <cstdint>
#include <vector>

#include "core/plan/OldTable.h"

namespace vantrel::kept {

constexpr uint64_t kUnbounded = UINT64_MAX;

// Where the old layout's pieces and files lie, and so how far each of them
// may grow in place: up to where the next one starts.
class Rooms {
public:
    // `slots`: the old files with data, by their slots' starts (as
    // SortedFileSlots gives them); main.dol's old length is not recorded:
    // it is taken as the current one's (`dolSize`), up to the next start.
    Rooms(const OldTable& table, std::vector<uint32_t> slots, uint64_t dolOffset, uint64_t fstOffset, uint64_t fstSize,
          uint64_t dolSize);

    struct Room {
        uint64_t end; // where the next piece or file of the old layout starts; kUnbounded after the last
        bool shared;  // another file's slot starts where this one does
    };
    // The room of something at `start`. Something that had no bytes there
    // (an empty file) has no room where another's data lies, nor past the
    // end of the old data: no old room covers it.
    Room RoomAt(uint64_t start, bool hadBytes) const;
    // Where the old layout's partition data ended, and the end of its last
    // piece.
    uint64_t OldEnd() const;
    uint64_t LastEnd() const { return lastEnd_; }

private:
    using Slot = std::vector<uint32_t>::const_iterator;
    struct Stretch {
        uint64_t start, end;
        bool Holds(uint64_t at) const { return at >= start && at < end; }
    };
    uint64_t Start(uint32_t file) const;
    uint64_t End(uint32_t file) const;
    // The first file slot that starts after `at`.
    Slot After(uint64_t at) const;
    // Where the next file, main.dol or the FST starts after `at`.
    uint64_t NextStart(uint64_t at) const { return NextStart(at, After(at)); }
    uint64_t NextStart(uint64_t at, Slot nextFile) const;
    // Whether the data of something in the old layout holds the byte `at`.
    bool Covered(uint64_t at) const;

    const OldTable& table_;
    std::vector<uint32_t> files_; // by start
    Stretch fst_, dol_;
    mutable size_t last_ = 0; // the answer After gave last
    uint64_t lastEnd_ = 0;
};

} // namespace vantrel::kept
