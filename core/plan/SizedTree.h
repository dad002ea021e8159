#pragma once
#include <cstdint>
#include <string_view>

#include "core/format/Field.h"
#include "core/format/Fst.h"

namespace vantrel {

// The tree as the sizing pass stored it: its FST, in listing order, and its
// name table. A plan places every file's offset in that FST; the writing
// pass checks the tree against it.
struct SizedTree {
    uint8_t* fst = nullptr;
    const uint8_t* names = nullptr;
    uint32_t entryCount = 0;

    uint32_t Count() const { return entryCount; }
    format::fst::Entry At(uint32_t i) const { return format::fst::EntryAt(fst, i); }
    // The NUL-terminated name of entry `i`, without measuring it.
    const char* NameAt(uint32_t i) const { return reinterpret_cast<const char*>(names + At(i).nameOffset); }
    std::string_view Name(uint32_t i) const { return NameAt(i); }
    // Where file `i` lies (once placed) and how long it is.
    uint64_t OffsetOf(uint32_t i) const { return format::UnpackOffset(At(i).dataOffset); }
    uint32_t SizeOf(uint32_t i) const { return At(i).size; }
    void Place(uint32_t i, uint64_t offset) const { format::fst::PlaceFileAt(fst, i, offset); }
    // The entry after `i` and everything below it.
    uint32_t NextSibling(uint32_t i) const
    {
        const format::fst::Entry e = At(i);
        return e.IsDirectory() ? e.NextIndex() : i + 1;
    }
};

} // namespace vantrel
