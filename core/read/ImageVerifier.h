#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/build/BuildOperation.h"
#include "core/read/ImageSource.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel {

struct VerifyResult {
    bool same = false;         // the image is byte for byte what the build writes
    std::string difference;    // else the first difference and its region
    uint64_t expectedSize = 0; // bytes the build writes
};

// Runs the build on `inputs` without writing anything: every byte it would
// write is compared with the image as it comes, and the build stops at the
// first difference. `cancelRequested` is asked at the build's polls. Fails
// as Cancelled, as Refused with the build's messages when the build refuses
// these inputs, or as Unreadable when the image cannot be read.
Result<VerifyResult> VerifyImage(ImageSource& image, const BuildInputs& inputs, FileSystem& files,
                                 DirectoryLister& lister, std::function<bool()> cancelRequested);

} // namespace vantrel
