#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/format/Fst.h"

namespace vantrel {

// The FST of a layout to keep, checked whole when it was loaded (FstTable):
// its bytes alone, which a kept layout's plan takes over for the new FST.
class OldTable {
public:
    explicit OldTable(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)), count_(static_cast<uint32_t>(format::fst::kEntryCount.Get(bytes_.data())))
    {}
    uint32_t Count() const { return count_; }
    format::fst::Entry At(uint32_t i) const { return format::fst::EntryAt(bytes_.data(), i); }
    std::string_view Name(uint32_t i) const
    {
        return reinterpret_cast<const char*>(bytes_.data() + NamesOffset() + At(i).nameOffset);
    }
    uint32_t NextSibling(uint32_t i) const
    {
        const format::fst::Entry e = At(i);
        return e.IsDirectory() ? e.NextIndex() : i + 1;
    }
    // The bytes of the name table.
    uint64_t NamesBytes() const { return bytes_.size() - NamesOffset(); }
    // Hands the bytes over; the table is empty after.
    std::vector<uint8_t> Release() && { return std::move(bytes_); }

private:
    uint64_t NamesOffset() const { return uint64_t{count_} * format::fst::kEntrySize; }

    std::vector<uint8_t> bytes_;
    uint32_t count_;
};

} // namespace vantrel
