#pragma once
#include <cstdint>
#include <vector>

#include "core/base/Result.h"
#include "core/format/FstTable.h"

namespace vantrel {

// The data stretch of one file: its exact length, and its entry.
struct FileSlot {
    uint64_t start;
    uint32_t size;
    uint32_t index;
    uint64_t End() const { return start + size; }
};

// The slot of file `entry` of the table.
FileSlot SlotOf(const FstTable& table, uint32_t entry);

// The entries of every file with data, by their slots' starts (then ends,
// then entries): four bytes a file, the slots read through the table.
// Sorts only when the table does not list them in that order.
std::vector<uint32_t> SortedFileSlots(const FstTable& table);

// Whether the files' data stretches (their exact lengths, `sorted` as
// SortedFileSlots gives them) lie apart: two may touch, and two may be the
// same stretch (one slot shared by duplicate files, as other tools write
// them), but none may partly overlap or lie inside another. The failure
// names the first pair found, by their data offsets.
Status CheckSlotsApart(const FstTable& table, const std::vector<uint32_t>& sorted);
Status CheckFileSlotsApart(const FstTable& table);

} // namespace vantrel
