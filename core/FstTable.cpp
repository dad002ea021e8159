#include "FstTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ByteOrder.h"
#include "HexText.h"
#include "ImageFormat.h"

namespace vantrel {

using namespace format;

namespace {

struct OpenDirectory {
    uint32_t index;
    uint32_t end; // its nextIndex
};

std::string NameProblem(std::string_view name)
{
    if (name.empty())
        return "has an empty name";
    if (name == "." || name == "..")
        return "is named \"" + std::string(name) + "\"";
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return "has a name with a path separator";
    return "";
}

} // namespace

bool IsSafeEntryName(std::string_view name)
{
    return NameProblem(name).empty() && name.find('\0') == std::string_view::npos;
}

std::string DescribeEntry(const FstTable& table, uint32_t index)
{
    std::string text = "FST entry " + std::to_string(index);
    if (index == 0)
        return text + " (the root)";
    if (index < table.Count())
        text += " (" + table.PathOf(index) + ")";
    return text;
}

std::string FstTable::PathOf(uint32_t index) const
{
    std::vector<std::string_view> parts;
    // Parents always come before their entries, so this ends at the root.
    for (uint32_t i = index; i != 0 && i < entries_.size(); i = entries_[i].parent)
        parts.push_back(entries_[i].name);
    std::string path;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!path.empty())
            path += '/';
        path += *part;
    }
    return path;
}

bool FstTable::Parse(std::vector<uint8_t> bytes, std::string& error)
{
    bytes_ = std::move(bytes);
    entries_.clear();
    packedNamesSize_ = 0;
    const uint64_t tableSize = bytes_.size();
    if (tableSize < kFstEntrySize) {
        error = "the FST (" + Hex(tableSize) + " bytes) is shorter than its root entry";
        return false;
    }
    const uint8_t* data = bytes_.data();
    if (data[0] != kDirectoryType) {
        error = "FST entry 0 (the root) is not a directory (type " + std::to_string(data[0]) + ")";
        return false;
    }
    const uint64_t count = GetBE32(data + 8);
    if (count == 0) {
        error = "the root's entry count is 0; it counts itself at least";
        return false;
    }
    if (count > kMaxEntries || count * kFstEntrySize > tableSize) {
        error = "the root's entry count " + std::to_string(count) + " needs " + Hex(count * kFstEntrySize) +
                " bytes, more than the FST's " + Hex(tableSize);
        return false;
    }
    const uint64_t namesOffset = count * kFstEntrySize;
    const uint8_t* names = data + namesOffset;
    const uint64_t namesLength = tableSize - namesOffset;

    entries_.resize(count);
    entries_[0].isDirectory = true;
    entries_[0].nameOffset = GetBE32(data) & 0xFFFFFF;
    entries_[0].dataOffset = GetBE32(data + 4);
    entries_[0].size = static_cast<uint32_t>(count);

    std::vector<size_t> pathLength(count);
    std::vector<OpenDirectory> open{{0, static_cast<uint32_t>(count)}};
    for (uint32_t i = 1; i < count; ++i) {
        while (open.back().end <= i)
            open.pop_back();
        const uint8_t* at = data + uint64_t{i} * kFstEntrySize;
        TableEntry& entry = entries_[i];
        entry.nameOffset = GetBE32(at) & 0xFFFFFF;
        entry.dataOffset = GetBE32(at + 4);
        entry.size = GetBE32(at + 8);
        entry.parent = open.back().index;
        const std::string where = "FST entry " + std::to_string(i);
        if (at[0] != kFileType && at[0] != kDirectoryType) {
            error = where + ": type " + std::to_string(at[0]) + " is neither a file (0) nor a directory (1)";
            return false;
        }
        entry.isDirectory = at[0] == kDirectoryType;
        if (entry.nameOffset >= namesLength) {
            error = where + ": name offset " + Hex(entry.nameOffset) + " lies outside the name table (" +
                    Hex(namesLength) + " bytes)";
            return false;
        }
        const void* nul = std::memchr(names + entry.nameOffset, 0, namesLength - entry.nameOffset);
        if (!nul) {
            error = where + ": the name at " + Hex(entry.nameOffset) +
                    " has no NUL before the end of the name table";
            return false;
        }
        entry.name = std::string_view(reinterpret_cast<const char*>(names + entry.nameOffset),
                                      static_cast<const uint8_t*>(nul) - (names + entry.nameOffset));
        if (const std::string problem = NameProblem(entry.name); !problem.empty()) {
            error = where + " in " + DescribeEntry(*this, entry.parent) + " " + problem;
            return false;
        }
        packedNamesSize_ += entry.name.size() + 1;
        pathLength[i] = (entry.parent == 0 ? 0 : pathLength[entry.parent] + 1) + entry.name.size();
        if (pathLength[i] > kMaxTreePathLength) {
            error = where + " in " + DescribeEntry(*this, entry.parent) + ": its path is longer than " +
                    std::to_string(kMaxTreePathLength) + " bytes";
            return false;
        }
        if (entry.isDirectory) {
            const OpenDirectory& holder = open.back();
            if (entry.dataOffset != holder.index) {
                error = DescribeEntry(*this, i) + ": parentIndex " + std::to_string(entry.dataOffset) +
                        ", but it lies in FST entry " + std::to_string(holder.index);
                return false;
            }
            if (entry.size <= i || entry.size > holder.end) {
                error = DescribeEntry(*this, i) + ": nextIndex " + std::to_string(entry.size) +
                        " lies outside " + std::to_string(i + 1) + ".." + std::to_string(holder.end);
                return false;
            }
            open.push_back({i, entry.size});
        }
    }

    // No two entries of one directory may share a name: extracting them
    // would put both in one place.
    std::vector<uint32_t> order(count - 1);
    for (uint32_t i = 1; i < count; ++i)
        order[i - 1] = i;
    auto key = [this](uint32_t i) { return std::pair(entries_[i].parent, entries_[i].name); };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    for (size_t k = 1; k < order.size(); ++k) {
        if (key(order[k - 1]) == key(order[k])) {
            const uint32_t later = std::max(order[k - 1], order[k]);
            error = DescribeEntry(*this, later) + ": the name appears twice in its directory";
            return false;
        }
    }
    return true;
}

} // namespace vantrel
