#pragma once
#include <string>

#include "core/base/Result.h"
#include "core/read/ImageReader.h"

namespace vantrel {

// Why the console could not load the image's apploader or main.dol, each as
// the reader measured it in the image: empty for one it can load.
struct SystemFileProblems {
    std::string apploader;
    std::string dol;
};

// Fails only when the image cannot be read.
Result<SystemFileProblems> JudgeSystemFiles(ImageReader& reader);

// The first problem as a refusal that names the piece ("its main.dol"), or
// nothing; fails as JudgeSystemFiles does.
Status CheckSystemFilesOf(ImageReader& reader);

} // namespace vantrel
