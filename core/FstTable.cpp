/*
 * Parses an FST image (fixed-size entries, then a table of NUL-terminated names) into per-entry
 * records that add each entry's parent and a view of its name, and refuses tables whose layout
 * does not form a proper tree. Parse walks the entries once in index order. It keeps a stack of
 * directories whose ranges are still open, so each entry learns its parent and each directory's
 * nextIndex is checked against the directory holding it. A second pass groups the entries by
 * parent to find duplicate names. PathOf and DescribeEntry read the parsed records, so they depend
 * on Parse having run.
 */
#include "core/FstTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/HexText.h"
#include "core/PathJoin.h"

namespace vantrel {

using namespace format::fst;

namespace {

// A directory whose range of entries is still being walked. An entry with an index below `end`
// lies inside it, unless a deeper open directory holds that entry.
struct OpenDirectory {
    uint32_t index;
    uint32_t end; // its nextIndex
};


} // namespace

// Passes only names that NameProblem finds nothing wrong with and that hold no NUL byte. The
// refusal names the kind of name through `what` and quotes the name as given.
Status CheckSafeName(std::string_view name, const char* what)
{
    if (!NameProblem(name) && name.find('\0') == std::string_view::npos)
        return {};
    return Fail(FailureKind::Refused, std::string("refusing the ") + what + " name \"" + std::string(name) + "\"");
}

// Builds an entry's label for messages. Index 0 always reads as the root, an index past the table
// gets its number alone, and any other index gets its path from PathOf.
std::string DescribeEntry(const FstTable& table, uint32_t index)
{
    std::string text = "FST entry " + std::to_string(index);
    if (index == 0)
        return text + " (the root)";
    if (index < table.Count())
        text += " (" + table.PathOf(index) + ")";
    return text;
}

// Collects names from the entry up through its parents, then joins them root first. The root's own
// name is never included, so index 0, like any index past the end, gives an empty path.
std::string FstTable::PathOf(uint32_t index) const
{
    std::vector<std::string_view> parts;
    // Parents always come before their entries, so this ends at the root.
    for (uint32_t i = index; i != 0 && i < entries_.size(); i = entries_[i].parent)
        parts.push_back(entries_[i].name);
    std::string path;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        path = JoinPath(path, *part);
    return path;
}

// Takes ownership of the bytes. The entries' name views point into bytes_, so they stay valid only
// until the next Parse. On failure the entries may be partly filled.
Status FstTable::Parse(std::vector<uint8_t> bytes)
{
    bytes_ = std::move(bytes);
    entries_.clear();
    packedNamesSize_ = 0;
    const uint64_t tableSize = bytes_.size();
    if (tableSize < kEntrySize) {
        return Fail(FailureKind::Corrupt, "the FST (" + Hex(tableSize) + " bytes) is shorter than its root entry");
    }
    const uint8_t* data = bytes_.data();
    if (data[0] != kDirectoryType) {
        return Fail(FailureKind::Corrupt, "FST entry 0 (the root) is not a directory (type " + std::to_string(data[0]) + ")");
    }
    // The root's entry count covers the whole table, the root included. Everything after `count`
    // entries is the name table.
    const uint64_t count = kEntryCount.Get(data);
    if (count == 0) {
        return Fail(FailureKind::Corrupt, "the root's entry count is 0; it counts itself at least");
    }
    // Because count is compared with kMaxEntries first, the byte product is only compared with the
    // table size for counts within capacity.
    if (count > kMaxEntries || count * kEntrySize > tableSize) {
        return Fail(FailureKind::Corrupt, "the root's entry count " + std::to_string(count) + " needs " + Hex(count * kEntrySize) +
                " bytes, more than the FST's " + Hex(tableSize));
    }
    const uint64_t namesOffset = count * kEntrySize;
    const uint8_t* names = data + namesOffset;
    const uint64_t namesLength = tableSize - namesOffset;

    entries_.resize(count);
    static_cast<format::fst::Entry&>(entries_[0]) = LoadEntry(data);

    std::vector<size_t> pathLength(count);
    // The root opens the walk with end = count. No i below count reaches that end, so the stack
    // never empties and every entry has a holder.
    std::vector<OpenDirectory> open{{0, static_cast<uint32_t>(count)}};
    for (uint32_t i = 1; i < count; ++i) {
        // Closes directories whose ranges have ended. Example: with a directory at 1 whose
        // nextIndex is 3, entry 2 gets parent 1, and entry 3 first pops it and gets parent 0.
        while (open.back().end <= i)
            open.pop_back();
        const uint8_t* at = data + uint64_t{i} * kEntrySize;
        TableEntry& entry = entries_[i];
        static_cast<format::fst::Entry&>(entry) = LoadEntry(at);
        // The parent comes from where the entry lies, not from a stored field. For directories,
        // the stored parentIndex is checked against it below.
        entry.parent = open.back().index;
        const auto where = [i] { return "FST entry " + std::to_string(i); };
        if (at[0] != kFileType && at[0] != kDirectoryType) {
            return Fail(FailureKind::Corrupt, where() + ": type " + std::to_string(at[0]) + " is neither a file (0) nor a directory (1)");
        }
        if (entry.nameOffset >= namesLength) {
            return Fail(FailureKind::Corrupt, where() + ": name offset " + Hex(entry.nameOffset) + " lies outside the name table (" +
                    Hex(namesLength) + " bytes)");
        }
        // The name runs to the first NUL inside the name table. Searching only up to the table's
        // end keeps a missing terminator from reading past the bytes.
        const void* nul = std::memchr(names + entry.nameOffset, 0, namesLength - entry.nameOffset);
        if (!nul) {
            return Fail(FailureKind::Corrupt, where() + ": the name at " + Hex(entry.nameOffset) +
                    " has no NUL before the end of the name table");
        }
        entry.name = std::string_view(reinterpret_cast<const char*>(names + entry.nameOffset),
                                      static_cast<const uint8_t*>(nul) - (names + entry.nameOffset));
        if (const std::optional<std::string> problem = NameProblem(entry.name)) {
            return Fail(FailureKind::Corrupt, where() + " in " + DescribeEntry(*this, entry.parent) + " " + *problem);
        }
        // Adds each name's bytes plus its NUL, so the sum is the size of a name table packed with
        // no gaps and no shared names.
        packedNamesSize_ += entry.name.size() + 1;
        // Path length in bytes, with one separator per level below the root. Example: name "b" in
        // directory "a" gives 1 + 1 + 1 = 3.
        pathLength[i] = (entry.parent == 0 ? 0 : pathLength[entry.parent] + 1) + entry.name.size();
        if (pathLength[i] > kMaxTreePathLength) {
            return Fail(FailureKind::Corrupt, where() + " in " + DescribeEntry(*this, entry.parent) + ": its path is longer than " +
                    std::to_string(kMaxTreePathLength) + " bytes");
        }
        if (entry.IsDirectory()) {
            const OpenDirectory& holder = open.back();
            // A directory must name its actual holder, and its range must start after itself and
            // end within its holder's. That keeps ranges nested and the stack ordered by end.
            if (entry.ParentIndex() != holder.index) {
                return Fail(FailureKind::Corrupt, DescribeEntry(*this, i) + ": parentIndex " + std::to_string(entry.ParentIndex()) +
                        ", but it lies in FST entry " + std::to_string(holder.index));
            }
            if (entry.NextIndex() <= i || entry.NextIndex() > holder.end) {
                return Fail(FailureKind::Corrupt, DescribeEntry(*this, i) + ": nextIndex " + std::to_string(entry.NextIndex()) +
                        " lies outside " + std::to_string(i + 1) + ".." + std::to_string(holder.end));
            }
            open.push_back({i, entry.NextIndex()});
        }
    }

    // No two entries of one directory may share a name: extracting them
    // would put both in one place. The entries are grouped by directory
    // (counted out, in index order), then each directory's sorted by name.
    // bound[d + 1] ends directory d's group, then, once the entries are in
    // place, begins it.
    std::vector<uint32_t> bound(count + 1, 0);
    // Counts each directory's entries into the slot after it. After the prefix sums, bound[d + 1]
    // is the number of entries whose parent is d or lower.
    for (uint32_t i = 1; i < count; ++i)
        ++bound[entries_[i].parent + 1];
    for (uint32_t d = 1; d <= count; ++d)
        bound[d] += bound[d - 1];
    std::vector<uint32_t> order(count - 1);
    // Filling from the highest index down keeps each group in index order. Example: parents 0, 1,
    // 0 for entries 1 to 3 give bound 0,2,3,3,3 after the sums, then order 1,3,2 and bound
    // 0,0,2,3,3. With count 1 nothing runs.
    for (uint32_t i = count - 1; i >= 1; --i)
        order[--bound[entries_[i].parent + 1]] = i;
    auto name = [this](uint32_t i) { return entries_[i].name; };
    const auto byName = [&](uint32_t a, uint32_t b) { return name(a) < name(b); };
    for (uint32_t d = 0; d < count; ++d) {
        const auto begin = order.begin() + bound[d + 1];
        // The last group ends at the end of `order`, since there is no bound[d + 2] for it. Files
        // and empty directories get empty ranges.
        const auto end = order.begin() + (d + 2 <= count ? bound[d + 2] : count - 1);
        // Sorts only when needed. After sorting, equal names sit side by side, so one
        // adjacent_find catches any duplicate.
        if (!std::is_sorted(begin, end, byName))
            std::sort(begin, end, byName);
        const auto twice = std::adjacent_find(begin, end, [&](uint32_t a, uint32_t b) { return name(a) == name(b); });
        // Of the two entries that share a name, the one with the higher index is reported.
        if (twice != end)
            return Fail(FailureKind::Corrupt,
                        DescribeEntry(*this, std::max(twice[0], twice[1])) + ": the name appears twice in its directory");
    }
    return {};
}

} // namespace vantrel
