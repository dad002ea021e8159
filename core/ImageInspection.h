#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageReader.h"
#include "core/PartitionLayout.h"
#include "core/Result.h"

namespace vantrel {

// One consistency check of an image and its result. `detail` says where it
// failed (empty when it passed).
struct ImageCheck {
    std::string name;
    bool passed = true;
    std::string detail;
};

// What an image holds and whether it is laid out exactly as the build lays
// it out. `layout` is the layout the build computes for the pieces found in
// the image; every check compares the image against it.
struct ImageInspection {
    PartitionLayout layout;
    uint32_t entries = 0;
    uint32_t files = 0;
    uint32_t directories = 0; // the root included
    uint64_t fileBytes = 0;   // the files' exact lengths added up
    uint64_t rawNamesSize = 0;
    std::vector<ImageCheck> checks;

    bool Consistent() const;
};

// The layout the build computes for the pieces and the tree the image holds.
PartitionLayout LayoutOfImage(const ImageReader& reader);

// Runs every check. Fails only when the image cannot be read.
Result<ImageInspection> InspectImage(ImageReader& reader);

} // namespace vantrel
