#pragma once
#include <cstdint>
#include <vector>

#include "core/FstTable.h"
#include "core/Result.h"

namespace vantrel {

// The data stretch of one file: its exact length, and its entry.
struct FileSlot {
    uint64_t start;
    uint32_t size;
    uint32_t index;
    uint64_t End() const { return start + size; }
};

// The stretches of every file with data, by start (then end, then entry).
// Sorts only when the table does not list them in that order.
std::vector<FileSlot> SortedFileSlots(const FstTable& table);

// Whether the files' data stretches (their exact lengths, `sorted` as
// SortedFileSlots gives them) lie apart: two may touch, and two may be the
// same stretch (one slot shared by duplicate files, as other tools write
// them), but none may partly overlap or lie inside another. The failure
// names the first pair found, by their data offsets.
Status CheckSlotsApart(const FstTable& table, const std::vector<FileSlot>& sorted);
Status CheckFileSlotsApart(const FstTable& table);

} // namespace vantrel
