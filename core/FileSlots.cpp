#include "core/FileSlots.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/HexText.h"
#include "core/format/Field.h"

namespace vantrel {

namespace {

struct Slot {
    uint64_t start;
    uint32_t size;
    uint32_t index;

    uint64_t End() const { return start + size; }
};

bool Before(const Slot& a, const Slot& b)
{
    return a.start != b.start ? a.start < b.start : a.size != b.size ? a.size < b.size : a.index < b.index;
}

std::string DescribeSlot(const FstTable& table, const Slot& slot)
{
    return DescribeEntry(table, slot.index) + " (" + Hex(slot.size) + " bytes at " + Hex(slot.start) + ")";
}

// Takes the slots in order of their start, then their end, then their index:
// in this order a slot that starts before the furthest end seen so far meets
// the slot that reaches it, and only the same stretch may.
class SlotScan {
public:
    explicit SlotScan(const FstTable& table) : table_(table) {}

    Status Next(const Slot& slot)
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
    std::optional<Slot> furthest_;
};

// Calls `visit` with the slot of every file that has data, in FST order.
template <class Visit> bool EachSlot(const FstTable& table, Visit visit)
{
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (!entry.IsDirectory() && entry.size != 0 && !visit(Slot{format::UnpackOffset(entry.dataOffset), entry.size, i}))
            return false;
    }
    return true;
}

} // namespace

Status CheckFileSlotsApart(const FstTable& table)
{
    // A build lays the slots out in FST order, which is then the order the
    // scan takes: nothing to sort, and no copy of them.
    std::optional<Slot> last;
    const bool inOrder = EachSlot(table, [&](const Slot& slot) {
        const bool after = !last || Before(*last, slot);
        last = slot;
        return after;
    });
    SlotScan scan(table);
    if (inOrder) {
        Status apart;
        EachSlot(table, [&](const Slot& slot) { return bool(apart = scan.Next(slot)); });
        return apart;
    }
    std::vector<Slot> slots;
    EachSlot(table, [&](const Slot& slot) {
        slots.push_back(slot);
        return true;
    });
    std::sort(slots.begin(), slots.end(), Before);
    for (const Slot& slot : slots) {
        if (Status apart = scan.Next(slot); !apart)
            return apart;
    }
    return {};
}

} // namespace vantrel
