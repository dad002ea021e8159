#pragma once
#include <memory>
#include <string>

#include "core/base/Result.h"
#include "core/system/DirectoryLister.h"
#include "core/system/ExtractTarget.h"
#include "core/system/FileSystem.h"
#include "core/system/Terminal.h"

// The system's services as the command line uses them, from the platform
// layer the build links: the one place the command line names a platform.
namespace vantrel::cli {

FileSystem& Files();
// Whether paths are written with backslashes (Windows): messages then show a
// backslash as it is instead of escaping it.
bool BackslashSeparates();
Terminal& TheTerminal();
// A lister for the build's passes: it reads ahead unless the environment
// turns that off.
std::unique_ptr<DirectoryLister> MakeBuildLister();
// A lister for finding the pieces of an extracted layout.
std::unique_ptr<DirectoryLister> MakeLister();
// Opens `top` for an extraction; see PosixExtractTarget::Open (and
// Win32ExtractTarget::Open).
Result<std::unique_ptr<ExtractTarget>> OpenExtractTarget(const std::string& top, bool replace,
                                                         const std::string& image);

} // namespace vantrel::cli
