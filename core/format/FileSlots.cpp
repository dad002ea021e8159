#include "core/format/FileSlots.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/HexText.h"
#include "core/format/Field.h"

namespace vantrel {

namespace {

std::string DescribeSlot(const FstTable& table, const FileSlot& slot)
{
    return DescribeEntry(table, slot.index) + " (" + Hex(slot.size) + " bytes at " + Hex(slot.start) + ")";
}

bool SlotBefore(const FileSlot& a, const FileSlot& b)
{
    return a.start != b.start ? a.start < b.start : a.size != b.size ? a.size < b.size : a.index < b.index;
}

FileSlot SlotOf(const format::fst::Entry& entry, uint32_t index)
{
    return FileSlot{format::UnpackOffset(entry.dataOffset), entry.size, index};
}

bool EntryBefore(const FstTable& table, uint32_t a, uint32_t b)
{
    return SlotBefore(SlotOf(table, a), SlotOf(table, b));
}

// Calls `visit` with the slot of every file that has data, in FST order,
// until it returns false; returns whether it never did.
template <class Visit> bool EachSlot(const FstTable& table, Visit visit)
{
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const format::fst::Entry entry = table.Fields(i);
        if (!entry.IsDirectory() && entry.size != 0 && !visit(SlotOf(entry, i)))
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
            return Fail(FailureKind::Corrupt,
                        DescribeSlot(table_, slot) + " overlaps the data of " + DescribeSlot(table_, *furthest_));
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

FileSlot SlotOf(const FstTable& table, uint32_t entry)
{
    return SlotOf(table.Fields(entry), entry);
}

std::vector<uint32_t> SortedFileSlots(const FstTable& table)
{
    std::vector<uint32_t> slots;
    slots.reserve(table.Count());
    EachSlot(table, [&](const FileSlot& slot) {
        slots.push_back(slot.index);
        return true;
    });
    // Slots usually lie in FST order already.
    const auto before = [&table](uint32_t a, uint32_t b) { return EntryBefore(table, a, b); };
    if (!std::is_sorted(slots.begin(), slots.end(), before))
        std::sort(slots.begin(), slots.end(), before);
    return slots;
}

Status CheckSlotsApart(const FstTable& table, const std::vector<uint32_t>& slots)
{
    SlotScan scan(table);
    for (const uint32_t entry : slots) {
        if (Status apart = scan.Next(SlotOf(table, entry)); !apart)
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
