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

bool SlotBefore(const FileSlot& a, const FileSlot& b)
{
    return a.start != b.start ? a.start < b.start : a.size != b.size ? a.size < b.size : a.index < b.index;
}

// Calls `visit` with the slot of every file that has data, in FST order,
// until it returns false; returns whether it never did.
template <class Visit> bool EachSlot(const FstTable& table, Visit visit)
{
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (!entry.IsDirectory() && entry.size != 0 &&
            !visit(FileSlot{format::UnpackOffset(entry.dataOffset), entry.size, i}))
            return false;
    }
    return true;
}

// Takes slots in SortedFileSlots' order: a slot that starts before the
// furthest end seen so far meets the slot that reaches it; only the same
// stretch may.
class SlotScan {
public:
    explicit SlotScan(const FstTable& table) : table_(table) {}
    Status Next(const FileSlot& slot)
    {
        if (furthest_ && slot.start < furthest_->End() &&
            (slot.start != furthest_->start || slot.size != furthest_->size)) {
            return Fail(FailureKind::Corrupt, DescribeSlot(table_, slot) + " overlaps the data of " +
                                                  DescribeSlot(table_, *furthest_));
        }
        if (!furthest_ || slot.End() > furthest_->End())
            furthest_ = slot;
        return {};
    }

private:
    const FstTable& table_;
    std::optional<FileSlot> furthest_;
};

} // namespace

std::vector<FileSlot> SortedFileSlots(const FstTable& table)
{
    std::vector<FileSlot> slots;
    slots.reserve(table.Count());
    EachSlot(table, [&](const FileSlot& slot) {
        slots.push_back(slot);
        return true;
    });
    // Slots usually lie in FST order already.
    if (!std::is_sorted(slots.begin(), slots.end(), SlotBefore))
        std::sort(slots.begin(), slots.end(), SlotBefore);
    return slots;
}

Status CheckSlotsApart(const FstTable& table, const std::vector<FileSlot>& slots)
{
    SlotScan scan(table);
    for (const FileSlot& slot : slots) {
        if (Status apart = scan.Next(slot); !apart)
            return apart;
    }
    return {};
}

Status CheckFileSlotsApart(const FstTable& table)
{
    // A build lays the slots out in FST order, which is then the order the
    // scan takes: nothing to sort, and no copy of them.
    std::optional<FileSlot> last;
    const bool inOrder = EachSlot(table, [&](const FileSlot& slot) {
        const bool after = !last || SlotBefore(*last, slot);
        last = slot;
        return after;
    });
    if (!inOrder)
        return CheckSlotsApart(table, SortedFileSlots(table));
    SlotScan scan(table);
    Status apart;
    EachSlot(table, [&](const FileSlot& slot) { return static_cast<bool>(apart = scan.Next(slot)); });
    return apart;
}

} // namespace vantrel
