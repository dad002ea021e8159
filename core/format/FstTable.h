#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Result.h"
#include "core/format/Fst.h"

namespace vantrel {

// The longest path below the root that a table may give an entry, in bytes.
// No build can list a deeper tree (the systems' path limits stop it first),
// and the limit keeps every path the reader builds short.
constexpr size_t kMaxTreePathLength = 4096;

// One entry of an FST read back from an image, with what the walk over the
// table established about it.
struct TableEntry : format::fst::Entry {
    uint32_t parent = 0;   // index of the directory that holds the entry
    std::string_view name; // into the table's name bytes; empty for the root
};

// An FST and its name table, checked before anything in them is used: the
// root's entry count fits the table, every entry's type is known, every name
// lies inside the name table and ends in a NUL there, no name is empty, ".",
// "..", or holds a separator, no two names of one directory are the same, no
// path is longer than kMaxTreePathLength, and the directories nest: each
// directory's parentIndex is the directory that holds it and its nextIndex
// lies after it and within that directory. The walk goes front to back
// once, so a hostile table cannot make it loop.
// Only the table's bytes and each entry's parent are kept: an entry is read
// from them when asked for, so that a full table takes little more memory
// than its bytes. A table parsed from its entries and its names apart may
// give its names back once they are used, and keep no parents at all.
class FstTable {
public:
    // Whether each entry's parent is kept for Entry() and PathOf(); without
    // it, PathOf walks the table for each path (for messages).
    enum class Parents { Kept, Walked };

    // Parses `bytes` (the FST entries followed by the name table); a failure
    // says what is wrong and where.
    Status Parse(std::vector<uint8_t> bytes);
    // The same, the entries and the name table in buffers of their own.
    Status Parse(std::vector<uint8_t> entries, std::vector<uint8_t> names, Parents parents);

    uint32_t Count() const { return count_; }
    TableEntry Entry(uint32_t index) const
    {
        TableEntry entry;
        static_cast<format::fst::Entry&>(entry) = Fields(index);
        entry.parent = ParentOf(index);
        if (index != 0)
            entry.name = NameOf(index);
        return entry;
    }

    // The entry's fields alone, without its parent and name.
    format::fst::Entry Fields(uint32_t index) const { return format::fst::EntryAt(entries_.data(), index); }
    // The entry's name; empty for the root.
    std::string_view Name(uint32_t index) const { return index == 0 ? std::string_view() : NameOf(index); }
    // The bytes of the name table, as the FST holds it.
    uint64_t NamesBytes() const { return namesLength_; }

    // Gives the memory of a name table parsed apart back, once no name is
    // asked for any more.
    void DropNames();
    // Hands the table's bytes over for another use (the entries, and the
    // names unless they were parsed apart); the table is empty after.
    std::vector<uint8_t> Release()
    {
        parents_ = std::vector<uint32_t>();
        names_ = std::vector<uint8_t>();
        count_ = 0;
        return std::move(entries_);
    }

    // The bytes the names take when packed one after another, NULs included.
    uint64_t PackedNamesSize() const { return packedNamesSize_; }

    // "dir/sub/name"; "" for the root.
    std::string PathOf(uint32_t index) const;

private:
    Status Check(Parents parents);
    const uint8_t* NameTable() const { return names_.empty() ? entries_.data() + namesOffset_ : names_.data(); }
    // The name of the entry `index` (not the root), once checked: it ends
    // in a NUL inside the name table.
    const char* NameOf(uint32_t index) const
    {
        return reinterpret_cast<const char*>(NameTable() + Fields(index).nameOffset);
    }
    uint32_t ParentOf(uint32_t index) const;

    std::vector<uint8_t> entries_; // the entries, and the names unless they are apart
    std::vector<uint8_t> names_;   // the names, when apart
    std::vector<uint32_t> parents_;
    uint32_t count_ = 0;
    uint64_t namesOffset_ = 0; // where the names start in entries_, when they are not apart
    uint64_t namesLength_ = 0;
    uint64_t packedNamesSize_ = 0;
};

// A name that can be created inside a directory without leaving it: not
// empty, not "." or "..", and free of '/', '\\' and NUL. The failure refuses
// the name of a `what` ("file", "directory").
Status CheckSafeName(std::string_view name, const char* what);

// "FST entry 5 (dir/name)", or "FST entry 5" when no path is known yet.
std::string DescribeEntry(const FstTable& table, uint32_t index);

} // namespace vantrel
