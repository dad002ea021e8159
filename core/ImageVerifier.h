#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "BuildOperation.h"
#include "DirectoryLister.h"
#include "FileSystem.h"
#include "ImageSource.h"

namespace vantrel {

enum class VerifyOutcome {
    Same,        // the image is byte for byte what the build writes
    Different,   // `detail` names the first difference and its region
    BuildFailed, // the build refuses these inputs; `detail` holds its messages
    Cancelled,
};

struct VerifyResult {
    VerifyOutcome outcome = VerifyOutcome::BuildFailed;
    std::string detail;
    uint64_t expectedSize = 0; // bytes the build writes, when it got that far
};

// Runs the build on `inputs` without writing anything: every byte it would
// write is compared with the image as it comes, and the build stops at the
// first difference. `cancelRequested` is asked at the build's polls.
VerifyResult VerifyImage(ImageSource& image, const BuildInputs& inputs, FileSystem& files,
                         DirectoryLister& lister, std::function<bool()> cancelRequested);

} // namespace vantrel
