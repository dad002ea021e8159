/*
 * Checks that the padding bytes of each file's slot are zero as the image streams past. InFstOrder
 * builds a checker only when file ends never decrease in FST order. See then walks entries from
 * each sequence's cursor, moving it past paddings wholly behind the shown bytes and stopping at
 * the first padding that starts after them. seen_ and firstNonZero_ are atomics, so several
 * threads may show bytes at once. Finish and WaitFinished let a reader of the results wait for
 * that to end.
 */
#include "core/read/SlotPadding.h"

#include <algorithm>

#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

ImageRange SlotPaddingOf(const fst::Entry& entry)
{
    if (entry.IsDirectory())
        return {};
    const uint64_t end = header::kSize + UnpackOffset(entry.dataOffset) + entry.size;
    // Example: a 5-byte file gives a 3-byte padding starting right after its last byte.
    return {end, RoundUp(entry.size, fst::kSlotAlign) - entry.size};
}

std::unique_ptr<SlotPadding> SlotPadding::InFstOrder(const FstTable& table, uint64_t imageSize)
{
    uint64_t lastEnd = 0;
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const fst::Entry entry = table.Fields(i);
        if (entry.IsDirectory())
            continue;
        const uint64_t end = SlotPaddingOf(entry).offset;
        if (end < lastEnd)
            return nullptr;
        lastEnd = end;
    }
    return std::make_unique<SlotPadding>(table, imageSize);
}

void SlotPadding::See(Sequence& sequence, uint64_t offset, const uint8_t* bytes, size_t size)
{
    const uint64_t end = std::min(offset + size, imageSize_);
    if (offset >= end)
        return;
    seen_ += end - offset;
    // Paddings end in FST order: those that end before these bytes are
    // behind every later sequence's bytes too, and the first that starts
    // after them ends the look.
    for (uint32_t i = sequence.next; i < table_.Count(); ++i) {
        const ImageRange pad = SlotPaddingOf(table_.Fields(i));
        // The cursor moves only while every entry before it is behind. Directories give an empty
        // range at 0, so they are passed this way too.
        if (pad.offset + pad.length <= offset) {
            if (sequence.next == i)
                sequence.next = i + 1;
            continue;
        }
        if (pad.offset >= end)
            break;
        if (pad.length == 0)
            continue;
        const uint64_t from = std::max(pad.offset, offset), to = std::min(pad.offset + pad.length, end);
        const bool zero = std::all_of(bytes + (from - offset), bytes + (to - offset), [](uint8_t b) { return b == 0; });
        uint32_t first = firstNonZero_.load();
        // compare_exchange_weak reloads first on failure, so the loop lowers the stored value only
        // while i is smaller.
        while (!zero && i < first && !firstNonZero_.compare_exchange_weak(first, i)) {
        }
    }
}

void SlotPadding::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
}

void SlotPadding::WaitFinished() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_; });
}

bool SlotPadding::SawAll() const
{
    return imageSize_ <= header::kSize || seen_.load() == imageSize_ - header::kSize;
}

std::optional<uint32_t> SlotPadding::FirstNonZero() const
{
    const uint32_t first = firstNonZero_.load();
    return first == UINT32_MAX ? std::nullopt : std::optional<uint32_t>(first);
}

} // namespace vantrel
