/*
 * Answers, for an update, which bytes of the partition image are covered. Stretches are added in
 * any order, and the first Run after an Add sorts and merges them, so each Run searches one
 * ordered list of separate stretches.
 */
#include "core/update/ChangeSet.h"

namespace vantrel::update {

void Coverage::Sort() const
{
    if (sorted_)
        return;
    std::sort(stretches_.begin(), stretches_.end(),
              [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
    // Merged: every stretch apart from the next.
    std::vector<Stretch> merged;
    for (const Stretch& s : stretches_) {
        // Overlapping or touching stretches merge: [0,10) and [10,15) become [0,15).
        if (!merged.empty() && s.offset <= merged.back().End())
            merged.back().length = std::max(merged.back().End(), s.End()) - merged.back().offset;
        else
            merged.push_back(s);
    }
    stretches_ = std::move(merged);
    sorted_ = true;
}

uint64_t Coverage::Run(uint64_t offset, uint64_t length, bool& covered) const
{
    Sort();
    // The first stretch that ends after `offset`.
    const auto it = std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                                     [](uint64_t at, const Stretch& s) { return at < s.End(); });
    if (it == stretches_.end()) {
        covered = false;
        return length;
    }
    // Example: with [100,150), Run(120, 100) is covered for 30 bytes, and Run(40, 100) is
    // uncovered for 60.
    if (offset >= it->offset) {
        covered = true;
        return std::min(length, it->End() - offset);
    }
    covered = false;
    return std::min(length, it->offset - offset);
}

} // namespace vantrel::update
