#include "Platform.h"

#include "platform/win32/Win32DirectoryLister.h"
#include "platform/win32/Win32ExtractTarget.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Terminal.h"

namespace vantrel::cli {

namespace {

// Made when the program starts and gone when it ends: from the first line to
// the last, a console shows the program's UTF-8 (Win32Terminal).
Win32Terminal terminal;

} // namespace

FileSystem& Files()
{
    static Win32FileSystem files;
    return files;
}

bool BackslashSeparates()
{
    return true;
}

Terminal& TheTerminal()
{
    return terminal;
}

std::unique_ptr<DirectoryLister> MakeBuildLister()
{
    // Windows reads one file at a time: there is no read-ahead to turn off.
    return std::make_unique<Win32DirectoryLister>();
}

std::unique_ptr<DirectoryLister> MakeLister()
{
    return std::make_unique<Win32DirectoryLister>();
}

Result<std::unique_ptr<ExtractTarget>> OpenExtractTarget(const std::string& top, bool replace, const std::string& image)
{
    Result<std::unique_ptr<Win32ExtractTarget>> target = Win32ExtractTarget::Open(top, replace, image);
    if (!target)
        return target.TakeFailure();
    return std::unique_ptr<ExtractTarget>(std::move(*target));
}

} // namespace vantrel::cli
