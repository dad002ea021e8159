#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vantrel::update {

// A stretch of the partition image that an update gives new bytes.
struct Stretch {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t End() const { return offset + length; }
};

// What an update changes in a partition image: the stretches whose bytes
// differ, in offset order and apart, and the image's length before and
// after.
struct ChangeSet {
    std::vector<Stretch> stretches;
    uint64_t oldLength = 0;
    uint64_t newLength = 0;

    bool Empty() const { return stretches.empty() && oldLength == newLength; }
    uint64_t Bytes() const
    {
        uint64_t bytes = 0;
        for (const Stretch& s : stretches)
            bytes += s.length;
        return bytes;
    }
    // Adds [offset, offset + length), which lies at or after every stretch
    // so far; one that meets or nearly meets the last joins it.
    void Add(uint64_t offset, uint64_t length)
    {
        // Stretches this close are written as one: a few bytes more, far
        // fewer records in the journal.
        constexpr uint64_t kJoin = 64;
        if (length == 0)
            return;
        if (!stretches.empty() && offset <= stretches.back().End() + kJoin) {
            Stretch& last = stretches.back();
            last.length = std::max(last.End(), offset + length) - last.offset;
            return;
        }
        stretches.push_back({offset, length});
    }
};

// The stretches of the partition image whose bytes an update decides: the
// pieces of the new layout (with their slots) and whatever the old layout
// used. Every other byte keeps its value: an image of another tool's may
// hold anything in rooms no layout uses.
class Coverage {
public:
    // Adds a stretch, in any order.
    void Add(uint64_t offset, uint64_t length)
    {
        if (length != 0)
            stretches_.push_back({offset, length});
        sorted_ = false;
    }
    // The part of [offset, offset + length) from `offset` on that is covered
    // (true) or not (false), up to where that changes: how many bytes.
    uint64_t Run(uint64_t offset, uint64_t length, bool& covered) const;

private:
    void Sort() const;

    mutable std::vector<Stretch> stretches_;
    mutable bool sorted_ = true;
};

} // namespace vantrel::update
