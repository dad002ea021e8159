#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/HexText.h"
#include "core/format/Field.h"

// The file-system table: 12-byte entries (the root first, then the tree depth
// first), followed by the name table.
namespace vantrel::format::fst {

constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kCapacity = 0x300000;                      // bytes of entries
constexpr uint64_t kNameTableCapacity = 0x400000;             // bytes of names, every NUL included
constexpr uint64_t kMaxEntries = kCapacity / kEntrySize;      // 262,144, the root included
constexpr uint64_t kMaxSize = kCapacity + kNameTableCapacity; // the whole table, names included

// "the format's limit of 262,144 entries", as messages name it.
inline std::string LimitText()
{
    return "the format's limit of " + Grouped(kMaxEntries) + " entries";
}

// "more than the format's 0x700000 bytes of FST and names", as messages name it.
inline std::string SizeLimitText()
{
    return "more than the format's " + Hex(kMaxSize) + " bytes of FST and names";
}
constexpr uint64_t kNameTableAlign = 32;
constexpr uint8_t kFileType = 0;
constexpr uint8_t kDirectoryType = 1;
constexpr uint32_t kMaxNameOffset = 0xFFFFFF;

// A file's data slot is its length rounded up to 4 bytes; its size field
// holds the exact length, so the longest file is the longest slot's start.
constexpr uint64_t kSlotAlign = 4;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFCull;

// One entry as its fields, in the unit each is stored in.
struct Entry {
    uint8_t type = kFileType;
    uint32_t nameOffset = 0; // 24 bits
    uint32_t dataOffset = 0; // file: packed slot offset; directory: parentIndex
    uint32_t size = 0;       // file: exact length; directory: nextIndex

    bool IsDirectory() const { return type == kDirectoryType; }
    // A directory's two index fields: the directory that holds it, and the
    // first entry after everything below it.
    uint32_t ParentIndex() const { return dataOffset; }
    uint32_t NextIndex() const { return size; }
    void SetNextIndex(uint32_t index) { size = index; }
    static Entry Directory(uint32_t nameOffset, uint32_t parentIndex, uint32_t nextIndex)
    {
        return Entry{kDirectoryType, nameOffset, parentIndex, nextIndex};
    }
    friend bool operator==(const Entry&, const Entry&) = default;
};

inline void StoreEntry(uint8_t* at, const Entry& e)
{
    PutBE32(at, e.nameOffset & kMaxNameOffset);
    at[0] = e.type;
    PutBE32(at + 4, e.dataOffset);
    PutBE32(at + 8, e.size);
}

inline Entry LoadEntry(const uint8_t* at)
{
    return Entry{at[0], GetBE32(at) & kMaxNameOffset, GetBE32(at + 4), GetBE32(at + 8)};
}

// Entry `index` of a table of entries.
inline Entry EntryAt(const uint8_t* table, uint64_t index)
{
    return LoadEntry(table + index * kEntrySize);
}

inline void StoreEntryAt(uint8_t* table, uint64_t index, const Entry& e)
{
    StoreEntry(table + index * kEntrySize, e);
}

// Places file `index` of a table at partition-data offset `bytes`.
inline void PlaceFileAt(uint8_t* table, uint64_t index, uint64_t bytes)
{
    PutBE32(table + index * kEntrySize + 4, PackOffset(bytes));
}

// What keeps `name` from being an entry's name, if anything: it must not be
// empty, "." or "..", nor hold '/' or '\\', which the console and Windows
// read as path separators.
inline std::optional<std::string> NameProblem(std::string_view name)
{
    if (name.empty())
        return "has an empty name";
    if (name == "." || name == "..")
        return "is named \"" + std::string(name) + "\"";
    // A loop rather than find_first_of: every name of a table comes here.
    for (const char c : name) {
        if (c == '/' || c == '\\')
            return "has a name with a backslash or slash, which the console and Windows take for a path separator";
    }
    return std::nullopt;
}

// The root's nextIndex is the entry count.
constexpr Field32 kEntryCount{8, "entry count"};

} // namespace vantrel::format::fst
