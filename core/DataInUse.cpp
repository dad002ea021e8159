/*
 * Works out which byte stretches of an image hold data: the header and apploader from offset 0,
 * the DOL, the FST, and each file's slot rounded up to the slot alignment. DataInUse sorts these
 * by offset and merges any that overlap or touch. GapsBetween turns the merged list into the free
 * stretches between its members. DataEndOf reports where the last data ends, and whether the FST
 * reaches at least as far as everything else.
 */
#include "core/DataInUse.h"

#include <algorithm>

#include "core/PartitionLayout.h"
#include "core/format/Apploader.h"
#include "core/format/Fst.h"

namespace vantrel {

using namespace format;

namespace {

// Calls `use` with every stretch in use but the FST's, in no order.
template <class Use> void ForEachUseButFst(const ImageReader& reader, Use use)
{
    use(DataStretch{0, apploader::kOffset + reader.ApploaderLength()});
    use(DataStretch{reader.DolOffset(), reader.DolLength()});
    const FstTable& table = reader.Table();
    for (uint32_t i = 1; i < table.Count(); ++i) {
        const TableEntry entry = table.Entry(i);
        if (!entry.IsDirectory() && entry.size != 0)
            use(DataStretch{UnpackOffset(entry.dataOffset), RoundUp(entry.size, fst::kSlotAlign)});
    }
}

} // namespace

std::vector<DataStretch> DataInUse(const ImageReader& reader)
{
    // The FST goes in whatever its size; the other stretches are dropped when empty.
    std::vector<DataStretch> uses{{reader.FstOffset(), reader.FstSize()}};
    ForEachUseButFst(reader, [&](const DataStretch& s) {
        if (s.length != 0)
            uses.push_back(s);
    });
    std::sort(uses.begin(), uses.end(), [](const DataStretch& a, const DataStretch& b) { return a.offset < b.offset; });
    std::vector<DataStretch> merged;
    for (const DataStretch& s : uses) {
        // A stretch starting at or before the previous end joins it, so {0,0x100} and {0x100,0x20}
        // become {0,0x120}; the max keeps the end when one lies wholly inside the other.
        if (!merged.empty() && s.offset <= merged.back().End())
            merged.back().length = std::max(merged.back().End(), s.End()) - merged.back().offset;
        else
            merged.push_back(s);
    }
    return merged;
}

std::vector<DataStretch> GapsBetween(const std::vector<DataStretch>& inUse)
{
    std::vector<DataStretch> gaps;
    // Gaps are only between merged stretches, never before the first or after the last, so an
    // empty or one-stretch list gives none, and each gap found is longer than zero.
    for (size_t i = 1; i < inUse.size(); ++i)
        gaps.push_back({inUse[i - 1].End(), inUse[i].offset - inUse[i - 1].End()});
    return gaps;
}

uint64_t DataEndOf(const ImageReader& reader)
{
    uint64_t lastOther = 0;
    ForEachUseButFst(reader, [&](const DataStretch& s) { lastOther = std::max(lastOther, s.End()); });
    const uint64_t fstEnd = reader.FstOffset() + reader.FstSize();
    return DataEnd(std::max(fstEnd, lastOther), fstEnd >= lastOther);
}

} // namespace vantrel
