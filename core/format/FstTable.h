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
// than its bytes.
class FstTable {
public:
    // Parses `bytes` (the FST entries followed by the name table); a failure
    // says what is wrong and where.
    Status Parse(std::vector<uint8_t> bytes);

    uint32_t Count() const { return static_cast<uint32_t>(parents_.size()); }
    TableEntry Entry(uint32_t index) const
    {
        TableEntry entry;
        static_cast<format::fst::Entry&>(entry) = Fields(index);
        entry.parent = parents_[index];
        if (index != 0)
            entry.name = NameOf(index);
        return entry;
    }

    // The entry's fields alone, without its parent and name.
    format::fst::Entry Fields(uint32_t index) const
    {
        return format::fst::LoadEntry(bytes_.data() + uint64_t{index} * format::fst::kEntrySize);
    }

    // Hands the table's bytes over for another use; the table is empty
    // after.
    std::vector<uint8_t> Release()
    {
        parents_ = std::vector<uint32_t>();
        return std::move(bytes_);
    }

    // The bytes the names take when packed one after another, NULs included.
    uint64_t PackedNamesSize() const { return packedNamesSize_; }

    // "dir/sub/name"; "" for the root.
    std::string PathOf(uint32_t index) const;

private:
    // The name of the entry `index` (not the root), once checked: it ends
    // in a NUL inside the name table.
    const char* NameOf(uint32_t index) const
    {
        const uint8_t* at = bytes_.data() + index * format::fst::kEntrySize;
        return reinterpret_cast<const char*>(bytes_.data() + namesOffset_ +
                                             (GetBE32(at) & format::fst::kMaxNameOffset));
    }

    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> parents_;
    uint64_t namesOffset_ = 0;
    uint64_t packedNamesSize_ = 0;
};

// A name that can be created inside a directory without leaving it: not
// empty, not "." or "..", and free of '/', '\\' and NUL. The failure refuses
// the name of a `what` ("file", "directory").
Status CheckSafeName(std::string_view name, const char* what);

// "FST entry 5 (dir/name)", or "FST entry 5" when no path is known yet.
std::string DescribeEntry(const FstTable& table, uint32_t index);

} // namespace vantrel
