#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/Result.h"
#include "core/build/ExtractedLayout.h"
#include "core/read/ImageReader.h"
#include "core/system/ExtractTarget.h"

namespace vantrel {

struct ExtractCounts {
    uint32_t files = 0;       // under files/
    uint32_t directories = 0; // under files/
    uint64_t bytes = 0;       // written in all, the pieces included
    // Why the header's pieces are not beside partition.bin; empty when they are.
    std::string headerNote;
    // After a cancel: the last file written (whole), relative to the top;
    // empty when none was.
    std::string lastWritten;
};

// Whether the image can be extracted whole: every file's data lies inside
// the image and no file slot partly overlaps another. Checked before
// anything is written.
Status CheckExtractable(const ImageReader& reader);

// Small files that come from outside the partition image (a disc's own
// header and region data), written into one directory of their own.
struct ExtraFiles {
    std::string directory;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

// Writes the image's pieces and its tree into `target` in the extracted
// layout: partition.bin and, when its fields allow them to be cut out, the
// header's pieces; sys/ with fst.bin as stored; files/; and `extra`, when
// given. Nothing is written for an image that is not extractable, a name the
// target cannot store, or a file system without room for all of it; past that it stops at the first problem
// and what was written stays. `cancelRequested`, when given, is asked before
// each file is begun: a request ends the extraction there (Cancelled), every
// file written whole, none begun.
Status ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts,
                    const ExtraFiles* extra = nullptr, const std::function<bool()>& cancelRequested = nullptr);

} // namespace vantrel
