#pragma once
#include <cstdint>
#include <string>

#include "ExtractTarget.h"
#include "ExtractedLayout.h"
#include "ImageReader.h"
#include "Result.h"

namespace vantrel {

struct ExtractCounts {
    uint32_t files = 0;
    uint32_t directories = 0;
    uint64_t bytes = 0;
    // Why the header's pieces are not beside partition.bin; empty when they are.
    std::string headerNote;
};

// Writes the image's pieces and its tree into `target` in the extracted
// layout: partition.bin and, when its fields allow them to be cut out, the
// header's pieces; sys/ with fst.bin as stored; files/. Stops at the first
// problem; what was written so far stays.
Status ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts);

} // namespace vantrel
