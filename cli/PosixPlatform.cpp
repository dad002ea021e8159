/*
 * Supplies the POSIX forms of the command line's platform services. The file system and terminal
 * are function-local statics, made on first use and shared by every caller. Each lister and
 * extract target is a new object that the caller owns.
 */
#include "Platform.h"

#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixExtractTarget.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixTerminal.h"

namespace vantrel::cli {

FileSystem& Files()
{
    static PosixFileSystem files;
    return files;
}

bool BackslashSeparates()
{
    return false;
}

Terminal& TheTerminal()
{
    static PosixTerminal terminal;
    return terminal;
}

std::unique_ptr<DirectoryLister> MakeBuildLister()
{
    return std::make_unique<PosixDirectoryLister>(ReadAheadFromEnvironment());
}

std::unique_ptr<DirectoryLister> MakeLister()
{
    return std::make_unique<PosixDirectoryLister>();
}

Result<std::unique_ptr<ExtractTarget>> OpenExtractTarget(const std::string& top, bool replace, const std::string& image)
{
    Result<std::unique_ptr<PosixExtractTarget>> target = PosixExtractTarget::Open(top, replace, image);
    if (!target)
        return target.TakeFailure();
    // Hands the POSIX target back as the ExtractTarget the shared interface returns.
    return std::unique_ptr<ExtractTarget>(std::move(*target));
}

} // namespace vantrel::cli
