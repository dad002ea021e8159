#pragma once
#include <cstdint>
#include <string_view>

#include "core/format/Fst.h"
#include "core/format/FstTable.h"

namespace vantrel {

// The FST of a layout to keep, checked whole when it was loaded: its names
// are needed only while the tree is paired with it (DropNames), its entries
// until the new FST knows where each name lies.
class OldTable {
public:
    explicit OldTable(FstTable table) : table_(std::move(table)) {}
    uint32_t Count() const { return table_.Count(); }
    format::fst::Entry At(uint32_t i) const { return table_.Fields(i); }
    std::string_view Name(uint32_t i) const { return table_.Name(i); }
    uint32_t NextSibling(uint32_t i) const
    {
        const format::fst::Entry e = At(i);
        return e.IsDirectory() ? e.NextIndex() : i + 1;
    }
    // The bytes of the name table, as the FST held it.
    uint64_t NamesBytes() const { return table_.NamesBytes(); }
    void DropNames() { table_.DropNames(); }
    const FstTable& Table() const { return table_; }

private:
    FstTable table_;
};

} // namespace vantrel
