#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/build/BuildOperation.h"
#include "core/read/ImageSource.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel {

struct VerifyResult {
    bool same = false;              // the image is byte for byte what the build writes
    std::string difference;         // else the first difference and its region
    std::optional<Failure> refusal; // or the build's own failure: it refuses these inputs
    uint64_t expectedSize = 0;      // bytes the build writes
};

// At the build's polls: may verify go on? Cancelled() when it may not.
using VerifyPoll = std::function<Status()>;

// Runs the build on `inputs` without writing anything: the plan it makes is
// written through its writer into a comparison with the image, and the build
// stops at the first difference. `poll` (when given) is asked at the build's
// polls. Fails as Cancelled, or as Unreadable when the image cannot be
// read.
Result<VerifyResult> VerifyImage(ImageSource& image, const BuildInputs& inputs, FileSystem& files,
                                 DirectoryLister& lister, VerifyPoll poll);

} // namespace vantrel
