#pragma once
#include <cstdint>
#include <string>

#include "core/format/FstTable.h"
#include "core/plan/PartitionLayout.h"

namespace vantrel {

// Names the part of an image that holds file offset `offset` in an image laid
// out as `layout`: a header or boot.bin field, bi2.bin, the apploader,
// main.dol, an FST entry and its field, a name, a file's slot, or the gap
// after one of them, whatever their order.
// `table` (may be null) is the FST of that layout, for entry paths and slots.
std::string DescribeImageOffset(uint64_t offset, const PartitionLayout& layout, const FstTable* table);

} // namespace vantrel
