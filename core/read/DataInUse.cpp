#include "core/read/DataInUse.h"

#include <algorithm>

#include "core/format/Apploader.h"
#include "core/format/Fst.h"
#include "core/plan/PartitionLayout.h"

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
        const fst::Entry entry = table.Fields(i);
        if (!entry.IsDirectory() && entry.size != 0)
            use(DataStretch{UnpackOffset(entry.dataOffset), RoundUp(entry.size, fst::kSlotAlign)});
    }
}

// Extends `last` by `s` when `s` starts inside it or where it ends.
bool Absorbs(DataStretch& last, const DataStretch& s)
{
    if (s.offset < last.offset || s.offset > last.End())
        return false;
    last.length = std::max(last.End(), s.End()) - last.offset;
    return true;
}

} // namespace

std::vector<DataStretch> DataInUse(const ImageReader& reader)
{
    // Each stretch is merged into the one before it as it comes: slots that
    // lie in the table's order, as most layouts' do, take no memory of their
    // own. Only what came out of order is sorted and merged at the end.
    std::vector<DataStretch> uses{{reader.FstOffset(), reader.FstSize()}};
    bool sorted = true;
    ForEachUseButFst(reader, [&](const DataStretch& s) {
        if (s.length == 0 || Absorbs(uses.back(), s))
            return;
        sorted = sorted && s.offset > uses.back().offset;
        uses.push_back(s);
    });
    if (sorted)
        return uses;
    std::sort(uses.begin(), uses.end(), [](const DataStretch& a, const DataStretch& b) { return a.offset < b.offset; });
    size_t merged = 0;
    for (size_t i = 1; i < uses.size(); ++i) {
        if (!Absorbs(uses[merged], uses[i]))
            uses[++merged] = uses[i];
    }
    uses.resize(merged + 1);
    uses.shrink_to_fit();
    return uses;
}

std::vector<DataStretch> GapsBetween(const std::vector<DataStretch>& inUse)
{
    std::vector<DataStretch> gaps;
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
