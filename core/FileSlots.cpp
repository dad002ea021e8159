#include "core/FileSlots.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/HexText.h"
#include "core/format/Field.h"

namespace vantrel {

namespace {

std::string DescribeSlot(const FstTable& table, const FileSlot& slot)
{
    return DescribeEntry(table, slot.index) + " (" + Hex(slot.size) + " bytes at " + Hex(slot.start) +
           ")";
}

} // namespace

std::vector<FileSlot> SortedFileSlots(const FstTable& table)
{
    std::vector<FileSlot> slots;
    slots.reserve(table.Count());
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (!entry.IsDirectory() && entry.size != 0) {
            const uint64_t start = format::UnpackOffset(entry.dataOffset);
            slots.push_back({start, entry.size, i});
        }
    }
    const auto order = [](const FileSlot& a, const FileSlot& b) {
        return a.start != b.start ? a.start < b.start : a.size != b.size ? a.size < b.size : a.index < b.index;
    };
    // Slots usually lie in FST order already.
    if (!std::is_sorted(slots.begin(), slots.end(), order))
        std::sort(slots.begin(), slots.end(), order);
    return slots;
}

Status CheckSlotsApart(const FstTable& table, const std::vector<FileSlot>& slots)
{
    // In this order a slot that starts before the furthest end seen so far
    // meets the slot that reaches it; only the same stretch may.
    const FileSlot* furthest = nullptr;
    for (const FileSlot& slot : slots) {
        if (furthest && slot.start < furthest->End() &&
            (slot.start != furthest->start || slot.size != furthest->size)) {
            return Fail(FailureKind::Corrupt, DescribeSlot(table, slot) + " overlaps the data of " +
                                                  DescribeSlot(table, *furthest));
        }
        if (!furthest || slot.End() > furthest->End())
            furthest = &slot;
    }
    return {};
}

Status CheckFileSlotsApart(const FstTable& table)
{
    return CheckSlotsApart(table, SortedFileSlots(table));
}

} // namespace vantrel
