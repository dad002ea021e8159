/*
 * Records where each old file slot, main.dol and the FST begin and end, so that RoomAt can tell
 * how far something at an old start may grow before running into the next one. File slots are kept
 * sorted by start; After finds the first slot past an offset, reusing its previous answer as a
 * hint, and NextStart takes the nearest of that slot and the two pieces.
 */
#include "core/plan/KeptRooms.h"

#include <algorithm>

#include "core/format/Fst.h"
#include "core/plan/PartitionLayout.h"

namespace vantrel::kept {

using namespace format;

Rooms::Rooms(const OldTable& table, std::vector<uint32_t> slots, uint64_t dolOffset, uint64_t fstOffset,
             uint64_t fstSize, uint64_t dolSize)
    : table_(table), files_(std::move(slots)), fst_{fstOffset, fstOffset + fstSize}, dol_{dolOffset, dolOffset}
{
    // main.dol's room is capped at the next start: at 0x2000 with 0x1800 bytes and a file at
    // 0x3000, it ends at 0x3000.
    dol_.end = dolOffset + std::min(dolSize, NextStart(dolOffset) - dolOffset);
    lastEnd_ = std::max(fst_.end, dol_.end);
    for (const uint32_t file : files_)
        lastEnd_ = std::max(lastEnd_, RoundUp(End(file), fst::kSlotAlign));
}

uint64_t Rooms::Start(uint32_t file) const
{
    return UnpackOffset(table_.At(file).dataOffset);
}

uint64_t Rooms::End(uint32_t file) const
{
    return Start(file) + table_.At(file).size;
}

Rooms::Room Rooms::RoomAt(uint64_t start, bool hadBytes) const
{
    if (!hadBytes)
        return {Covered(start) || start > lastEnd_ ? start : NextStart(start), false};
    const Slot next = After(start);
    // `next` is the first slot starting after `start`; shared holds when the two slots just before
    // it both start at `start`.
    return {NextStart(start, next), next - files_.begin() >= 2 && Start(*std::prev(next, 2)) == start};
}

uint64_t Rooms::OldEnd() const
{
    return DataEnd(lastEnd_, fst_.end == lastEnd_);
}

// Asked mostly in the order of the slots: a few slots from the answer before
// are tried first.
Rooms::Slot Rooms::After(uint64_t at) const
{
    // Resumes from the last answer and steps forward at most 4 slots before falling back to a
    // binary search.
    auto it = files_.begin() + static_cast<std::ptrdiff_t>(std::min(last_, files_.size()));
    if (it == files_.begin() || Start(*std::prev(it)) <= at) {
        for (int step = 0; step < 4 && it != files_.end() && Start(*it) <= at; ++step)
            ++it;
    }
    // Any hint still wrong on either side is replaced by upper_bound, the first slot whose start
    // exceeds `at`.
    if ((it != files_.begin() && Start(*std::prev(it)) > at) || (it != files_.end() && Start(*it) <= at))
        it = std::upper_bound(files_.begin(), files_.end(), at,
                              [this](uint64_t value, uint32_t file) { return value < Start(file); });
    last_ = static_cast<size_t>(it - files_.begin());
    return it;
}

uint64_t Rooms::NextStart(uint64_t at, Slot nextFile) const
{
    uint64_t next = nextFile == files_.end() ? kUnbounded : Start(*nextFile);
    for (const Stretch* piece : {&fst_, &dol_}) {
        // Only pieces starting strictly after `at` bound the room; with neither they nor a file
        // following, the result stays kUnbounded.
        if (piece->start > at)
            next = std::min(next, piece->start);
    }
    return next;
}

// File slots lie apart (or are the same), so the ones with the last start up
// to `at` tell.
bool Rooms::Covered(uint64_t at) const
{
    if (fst_.Holds(at) || dol_.Holds(at))
        return true;
    auto it = After(at);
    if (it == files_.begin())
        return false;
    const uint64_t start = Start(*std::prev(it));
    // Steps back over every slot sharing that start, since any of them may be the longer one
    // reaching past `at`.
    for (; it != files_.begin() && Start(*std::prev(it)) == start; --it) {
        if (End(*std::prev(it)) > at)
            return true;
    }
    return false;
}

} // namespace vantrel::kept
