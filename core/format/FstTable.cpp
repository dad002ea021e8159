/*
 * Parses an FST and checks every entry in one front-to-back walk before anything else reads it.
 * Check keeps a stack of the directories the walk is inside, which gives each entry its parent,
 * its path length and whether its siblings are listed in the builds' order. When they are not, a
 * sort by parent and name looks for duplicate names. ParentOf and PathOf answer from the kept
 * parents, or else walk the table, so that DescribeEntry can name entries by path in messages,
 * including the ones Check raises for entries it has already passed.
 */
#include "core/format/FstTable.h"

#include <algorithm>
#include <cstring>

#include "core/base/HexText.h"
#include "core/base/PathJoin.h"

namespace vantrel {

using namespace format::fst;

namespace {

// A directory whose entries the walk is inside; it is popped once the walk reaches its end.
struct OpenDirectory {
    uint32_t index;
    uint32_t end;      // its nextIndex
    uint32_t last = 0; // its entry seen last, 0 before the first
};

// Names in the order builds list them: ASCII letters compared upper-cased,
// ties broken by the bytes (both NUL-terminated). Two equal names are never
// in it one before the other.
bool ListedBefore(const char* a, const char* b)
{
    // Only ASCII a–z are folded; comparing as unsigned char puts bytes above 0x7F after every
    // letter.
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    size_t i = 0;
    // Stops at a's NUL or at the first folded difference, and b's NUL always differs from a
    // non-NUL byte of a. For "abc" and "ABD", i stops at 2 and 'C' < 'D' gives true.
    while (a[i] != 0 && upper(a[i]) == upper(b[i]))
        ++i;
    if (upper(a[i]) != upper(b[i]))
        return upper(a[i]) < upper(b[i]);
    // Names equal apart from case are ordered by their bytes: "A" (0x41) comes before "a" (0x61).
    // Equal names give false, so a duplicate clears `listed`.
    return std::strcmp(a, b) < 0;
}

} // namespace

Status CheckSafeName(std::string_view name, const char* what)
{
    // NameProblem does not look for NUL, so the name is also refused when it holds a NUL.
    if (!NameProblem(name) && name.find('\0') == std::string_view::npos)
        return {};
    return Fail(FailureKind::Refused, std::string("refusing the ") + what + " name \"" + std::string(name) + "\"");
}

std::string DescribeEntry(const FstTable& table, uint32_t index)
{
    std::string text = "FST entry " + std::to_string(index);
    if (index == 0)
        return text + " (the root)";
    // An index at or past Count() gets no path, since nothing of it can be read.
    if (index < table.Count())
        text += " (" + table.PathOf(index) + ")";
    return text;
}

uint32_t FstTable::ParentOf(uint32_t index) const
{
    // During Check, parents_ is filled up to the entry being checked, so messages can name the
    // entries before it.
    if (!parents_.empty())
        return parents_[index];
    // From the root down: the directories that hold it, each skipping the
    // ones that do not.
    uint32_t holder = 0;
    // Steps into each directory that holds `index` and skips whole subtrees that do not. For index
    // 5, where entry 1 has nextIndex 4 and entry 4 has nextIndex 8, the walk skips to 4 and then
    // takes 4 as the holder.
    for (uint32_t i = 1; i < index;) {
        const format::fst::Entry e = Fields(i);
        if (e.IsDirectory() && index < e.NextIndex())
            holder = i++;
        else
            i = e.IsDirectory() ? e.NextIndex() : i + 1;
    }
    return holder;
}

std::string FstTable::PathOf(uint32_t index) const
{
    std::vector<std::string_view> parts;
    // Parents always come before their entries, so this ends at the root.
    for (uint32_t i = index; i != 0 && i < count_; i = ParentOf(i))
        parts.push_back(NameOf(i));
    std::string path;
    // The parts were collected leaf first, so they are joined from the back.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        path = JoinPath(path, *part);
    return path;
}

void FstTable::DropNames()
{
    // Assigning an empty vector gives the capacity back, which clear() would keep.
    names_ = std::vector<uint8_t>();
}

Status FstTable::Parse(std::vector<uint8_t> bytes)
{
    entries_ = std::move(bytes);
    names_ = std::vector<uint8_t>();
    // A single buffer always keeps parents.
    return Check(Parents::Kept);
}

Status FstTable::Parse(std::vector<uint8_t> entries, std::vector<uint8_t> names, Parents parents)
{
    entries_ = std::move(entries);
    names_ = std::move(names);
    return Check(parents);
}

Status FstTable::Check(Parents keep)
{
    // Reset first, so that a failure before the entry count is accepted leaves Count() at 0.
    parents_.clear();
    count_ = 0;
    packedNamesSize_ = 0;
    // Names are apart only when a name buffer of their own was given and is not empty.
    const bool apart = !names_.empty();
    const uint64_t tableSize = entries_.size() + names_.size();
    if (entries_.size() < kEntrySize) {
        return Fail(FailureKind::Corrupt, "the FST (" + Hex(tableSize) + " bytes) is shorter than its root entry");
    }
    const uint8_t* data = entries_.data();
    if (data[0] != kDirectoryType) {
        return Fail(FailureKind::Corrupt,
                    "FST entry 0 (the root) is not a directory (type " + std::to_string(data[0]) + ")");
    }
    const uint64_t count = kEntryCount.Get(data);
    if (count == 0) {
        return Fail(FailureKind::Corrupt, "the root's entry count is 0; it counts itself at least");
    }
    if (count > kMaxEntries) {
        return Fail(FailureKind::Corrupt,
                    "the root's entry count " + std::to_string(count) + " is more than " + LimitText());
    }
    // Cannot overflow: count is at most kMaxEntries here.
    if (count * kEntrySize > tableSize) {
        return Fail(FailureKind::Corrupt, "the root's entry count " + std::to_string(count) + " needs " +
                                              Hex(count * kEntrySize) + " bytes, more than the FST's " +
                                              Hex(tableSize));
    }
    // With the names apart, the entry buffer must hold exactly the counted entries.
    if (apart && count * kEntrySize != entries_.size()) {
        return Fail(FailureKind::Corrupt, "the root's entry count " + std::to_string(count) + " needs " +
                                              Hex(count * kEntrySize) + " bytes of entries, not " +
                                              Hex(entries_.size()));
    }
    count_ = static_cast<uint32_t>(count);
    // The names follow the counted entries. With count 3 in a 0x40-byte buffer, they start at 0x24
    // and take 0x1C bytes.
    namesOffset_ = apart ? 0 : count * kEntrySize;
    namesLength_ = tableSize - count * kEntrySize;
    const uint8_t* names = NameTable();
    const uint64_t namesLength = namesLength_;

    // An entry's parent is set before it is checked, so that a failure can
    // name the entries before it by their paths; without parents kept, they
    // are walked for.
    if (keep == Parents::Kept)
        parents_.resize(count);
    bool listed = true; // every directory's entries in the builds' order
    {
        // uint16_t is enough, since a kept length never exceeds kMaxTreePathLength.
        std::vector<uint16_t> pathLength(count); // each at most kMaxTreePathLength
        // The root is open until entry `count`, so it is never popped.
        std::vector<OpenDirectory> open{{0, static_cast<uint32_t>(count)}};
        for (uint32_t i = 1; i < count; ++i) {
            while (open.back().end <= i)
                open.pop_back();
            const uint8_t* at = data + uint64_t{i} * kEntrySize;
            const format::fst::Entry entry = LoadEntry(at);
            const uint32_t parent = open.back().index;
            if (!parents_.empty())
                parents_[i] = parent;
            const auto where = [i] { return "FST entry " + std::to_string(i); };
            if (at[0] != kFileType && at[0] != kDirectoryType) {
                return Fail(FailureKind::Corrupt,
                            where() + ": type " + std::to_string(at[0]) + " is neither a file (0) nor a directory (1)");
            }
            if (entry.nameOffset >= namesLength) {
                return Fail(FailureKind::Corrupt, where() + ": name offset " + Hex(entry.nameOffset) +
                                                      " lies outside the name table (" + Hex(namesLength) + " bytes)");
            }
            // The search is bounded by the end of the name table, so a name cannot run past it.
            const void* nul = std::memchr(names + entry.nameOffset, 0, namesLength - entry.nameOffset);
            if (!nul) {
                return Fail(FailureKind::Corrupt, where() + ": the name at " + Hex(entry.nameOffset) +
                                                      " has no NUL before the end of the name table");
            }
            const std::string_view name(reinterpret_cast<const char*>(names + entry.nameOffset),
                                        static_cast<const uint8_t*>(nul) - (names + entry.nameOffset));
            if (const std::optional<std::string> problem = NameProblem(name)) {
                return Fail(FailureKind::Corrupt, where() + " in " + DescribeEntry(*this, parent) + " " + *problem);
            }
            OpenDirectory& siblings = open.back();
            // Each entry is compared with the sibling before it; once false, `listed` stays false.
            if (siblings.last != 0 && listed)
                listed = ListedBefore(NameOf(siblings.last), name.data());
            siblings.last = i;
            packedNamesSize_ += name.size() + 1;
            // The parent's path, a separator, then the name: "dir" and "a.bin" give 3 + 1 + 5 = 9.
            const size_t length = (parent == 0 ? 0 : pathLength[parent] + 1) + name.size();
            if (length > kMaxTreePathLength) {
                return Fail(FailureKind::Corrupt, where() + " in " + DescribeEntry(*this, parent) +
                                                      ": its path is longer than " +
                                                      std::to_string(kMaxTreePathLength) + " bytes");
            }
            pathLength[i] = static_cast<uint16_t>(length);
            if (entry.IsDirectory()) {
                const OpenDirectory& holder = open.back();
                if (entry.ParentIndex() != holder.index) {
                    return Fail(FailureKind::Corrupt, DescribeEntry(*this, i) + ": parentIndex " +
                                                          std::to_string(entry.ParentIndex()) +
                                                          ", but it lies in FST entry " + std::to_string(holder.index));
                }
                // nextIndex must lie in i+1..holder.end, so directories nest, the ends on the
                // stack never grow, and every pop terminates.
                if (entry.NextIndex() <= i || entry.NextIndex() > holder.end) {
                    return Fail(FailureKind::Corrupt, DescribeEntry(*this, i) + ": nextIndex " +
                                                          std::to_string(entry.NextIndex()) + " lies outside " +
                                                          std::to_string(i + 1) + ".." + std::to_string(holder.end));
                }
                open.push_back({i, entry.NextIndex()});
            }
        }
    }

    // No two entries of one directory may share a name: extracting them
    // would put both in one place. A table whose directories list their
    // entries in the builds' order, as the walk above saw, holds none; any
    // other is sorted to find them.
    if (listed)
        return {};
    // Names hold no NUL, so strcmp orders them as their bytes do.
    std::vector<uint32_t> walked;
    // Without kept parents, they are rebuilt here with a stack of directory indices. The size
    // check keeps the root on it.
    if (parents_.empty()) {
        walked.assign(count, 0);
        std::vector<uint32_t> open{0};
        for (uint32_t i = 1; i < count; ++i) {
            while (Fields(open.back()).NextIndex() <= i && open.size() > 1)
                open.pop_back();
            walked[i] = open.back();
            if (Fields(i).IsDirectory())
                open.push_back(i);
        }
    }
    const std::vector<uint32_t>& parents = parents_.empty() ? walked : parents_;
    std::vector<uint32_t> order(count - 1);
    for (uint32_t i = 1; i < count; ++i)
        order[i - 1] = i;
    // Groups entries by parent, then orders them by their bytes, so duplicates within a directory
    // end up next to each other.
    const auto compare = [&](uint32_t a, uint32_t b) {
        if (parents[a] != parents[b])
            return parents[a] < parents[b] ? -1 : 1;
        return std::strcmp(NameOf(a), NameOf(b));
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    for (size_t k = 1; k < order.size(); ++k) {
        if (compare(order[k - 1], order[k]) == 0) {
            // Of a duplicate pair, the one later in the table is reported: for entries 3 and 7,
            // entry 7.
            const uint32_t later = std::max(order[k - 1], order[k]);
            return Fail(FailureKind::Corrupt,
                        DescribeEntry(*this, later) + ": the name appears twice in its directory");
        }
    }
    return {};
}

} // namespace vantrel
