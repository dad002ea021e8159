#include "core/FileSlots.h"

#include <algorithm>
#include <vector>

#include "core/HexText.h"
#include "core/format/Field.h"

namespace vantrel {

namespace {

struct Slot {
    uint64_t start;
    uint64_t end;
    uint32_t index;
};

std::string DescribeSlot(const FstTable& table, const Slot& slot)
{
    return DescribeEntry(table, slot.index) + " (" + Hex(slot.end - slot.start) + " bytes at " + Hex(slot.start) +
           ")";
}

} // namespace

Status CheckFileSlotsApart(const FstTable& table)
{
    std::vector<Slot> slots;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry& entry = table.Entry(i);
        if (!entry.IsDirectory() && entry.size != 0) {
            const uint64_t start = format::UnpackOffset(entry.dataOffset);
            slots.push_back({start, start + entry.size, i});
        }
    }
    const auto order = [](const Slot& a, const Slot& b) {
        return a.start != b.start ? a.start < b.start : a.end != b.end ? a.end < b.end : a.index < b.index;
    };
    // Slots usually lie in FST order already.
    if (!std::is_sorted(slots.begin(), slots.end(), order))
        std::sort(slots.begin(), slots.end(), order);
    // In this order a slot that starts before the furthest end seen so far
    // meets the slot that reaches it; only the same stretch may.
    const Slot* furthest = nullptr;
    for (const Slot& slot : slots) {
        if (furthest && slot.start < furthest->end &&
            (slot.start != furthest->start || slot.end != furthest->end)) {
            return Fail(FailureKind::Corrupt, DescribeSlot(table, slot) + " overlaps the data of " +
                                                  DescribeSlot(table, *furthest));
        }
        if (!furthest || slot.end > furthest->end)
            furthest = &slot;
    }
    return {};
}

} // namespace vantrel
