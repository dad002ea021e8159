#pragma once
#include <cstdint>
#include <string>

#include "ExtractTarget.h"
#include "ExtractedLayout.h"
#include "ImageReader.h"

namespace vantrel {

struct ExtractCounts {
    uint32_t files = 0;
    uint32_t directories = 0;
    uint64_t bytes = 0;
};

// Writes the image's pieces and its tree into `target` in the extracted
// layout. False with `error` at the first problem; what was written so far
// stays.
bool ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts, std::string& error);

} // namespace vantrel
