#include "Win32ExtractTarget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Win32Names.h"
#include "Win32OutputFile.h"
#include "Win32Text.h"
#include "core/base/PathJoin.h"
#include "core/format/FstTable.h"

// windows.h names CreateFileA so; the member is the interface's CreateFile.
#undef CreateFile

namespace vantrel {

namespace {

constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Opened {
    Win32Handle handle;
    BY_HANDLE_FILE_INFORMATION info;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens whatever `path` names, a file or a directory, with `flags` (the link
// itself with FILE_FLAG_OPEN_REPARSE_POINT); none, with the last error set,
// when it cannot.
std::optional<Opened> OpenAny(const std::string& path, DWORD share, DWORD flags)
{
    Win32Handle handle(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
    if (!handle.Valid())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.Get(), &info))
        return std::nullopt;
    return Opened{std::move(handle), info};
}

bool IsDirectory(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLink(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the directory holds nothing but "." and "..".
bool IsEmptyDirectory(const std::string& path)
{
    WIN32_FIND_DATAA data;
    const HANDLE find = ::FindFirstFileA(JoinPath(path, "*", '\\').c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0) {
            empty = false;
            break;
        }
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return empty;
}

} // namespace

Result<std::unique_ptr<Win32ExtractTarget>> Win32ExtractTarget::Open(const std::string& top, bool replace,
                                                                     const std::string& image)
{
    // The image as named (a link, when it is one) and the file it leads to.
    std::vector<FileIdentity> imageIdentities;
    if (!image.empty()) {
        for (const DWORD flags : {DWORD{FILE_FLAG_OPEN_REPARSE_POINT}, DWORD{0}}) {
            if (const std::optional<Opened> opened = OpenAny(image, kShareAll, flags))
                imageIdentities.push_back(IdentityOf(opened->info));
        }
    }
    const bool created = ::CreateDirectoryA(top.c_str(), nullptr) != 0;
    if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + top + ": " + Win32Reason());
    std::optional<Opened> opened = OpenAny(top, kShareAllButDelete, 0);
    if (!opened)
        return Fail(FailureKind::Unwritable, "cannot open the directory " + top + ": " + Win32Reason());
    if (!IsDirectory(opened->info))
        return Fail(FailureKind::Unwritable, "cannot open the directory " + top + ": it is not a directory");
    if (!replace && !IsEmptyDirectory(top))
        return Fail(FailureKind::Refused, "the directory " + top + " is not empty");
    return std::unique_ptr<Win32ExtractTarget>(new Win32ExtractTarget(
        std::make_unique<Win32Handle>(std::move(opened->handle)), top, created, replace, std::move(imageIdentities)));
}

Win32ExtractTarget::Win32ExtractTarget(std::unique_ptr<Win32Handle> top, std::string path, bool createdTop,
                                       bool replace, std::vector<FileIdentity> image)
    : top_(path), createdTop_(createdTop), path_(std::move(path)), replace_(replace), imageIdentities_(std::move(image))
{
    levels_.push_back({std::move(top), path_.size()});
}

Win32ExtractTarget::~Win32ExtractTarget() = default;

void Win32ExtractTarget::RemoveTopIfUnused()
{
    // RemoveDirectory removes only an empty directory: nothing of the user's
    // can go. The handle held on it goes first.
    if (createdTop_ && levels_.size() == 1 && IsEmptyDirectory(top_)) {
        levels_.clear();
        ::RemoveDirectoryA(top_.c_str());
    }
}

std::string Win32ExtractTarget::PathOf(const std::string& name) const
{
    const bool separated = !path_.empty() && (path_.back() == '\\' || path_.back() == '/');
    return separated ? path_ + name : path_ + '\\' + name;
}

Result<TargetSpace> Win32ExtractTarget::Space()
{
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(top_.c_str(), &available, nullptr, nullptr))
        return Fail(FailureKind::Unwritable, "cannot tell the free space of " + top_ + ": " + Win32Reason());
    // The cluster size, from the volume that holds the top.
    uint64_t block = 1;
    char root[MAX_PATH * 4] = {};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (::GetVolumePathNameA(top_.c_str(), root, sizeof root) &&
        ::GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster != 0 && bytesPerSector != 0)
        block = uint64_t{sectorsPerCluster} * bytesPerSector;
    return TargetSpace{available.QuadPart, block};
}

Status Win32ExtractTarget::EnterDirectory(const std::string& name)
{
    if (Status safe = CheckSafeName(name, "directory"); !safe)
        return safe;
    if (const std::optional<std::string> problem = WindowsNameProblem(name))
        return Fail(FailureKind::Refused, "refusing the directory name \"" + name + "\": " + *problem);
    const std::string path = PathOf(name);
    if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + path + ": " + Win32Reason());
    // A link is known by the attributes of its name (wine shows a link to a
    // directory so) or of what opens without following it (Windows).
    const DWORD named = ::GetFileAttributesA(path.c_str());
    std::optional<Opened> entered = OpenAny(path, kShareAllButDelete, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!entered)
        return Fail(FailureKind::Unwritable, "cannot open the directory " + path + ": " + Win32Reason());
    if (!IsDirectory(entered->info) || IsLink(entered->info) || named == INVALID_FILE_ATTRIBUTES ||
        (named & FILE_ATTRIBUTE_REPARSE_POINT))
        return Fail(FailureKind::Refused,
                    path + " exists and is not a directory (a link or junction is never followed)");
    path_ = path;
    levels_.push_back({std::make_unique<Win32Handle>(std::move(entered->handle)), path_.size()});
    return {};
}

Status Win32ExtractTarget::LeaveDirectory()
{
    if (levels_.size() <= 1)
        return {};
    levels_.pop_back();
    path_.resize(levels_.back().pathLength);
    return {};
}

Status Win32ExtractTarget::CheckNotImage(const std::string& path) const
{
    const std::optional<Opened> there = OpenAny(path, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!there ||
        std::find(imageIdentities_.begin(), imageIdentities_.end(), IdentityOf(there->info)) == imageIdentities_.end())
        return {};
    return Fail(FailureKind::Refused, "refusing to replace " + path + ": it is the image being extracted");
}

Result<std::unique_ptr<OutputFile>> Win32ExtractTarget::ReplaceByRename(const std::string& path)
{
    // A file, or a link to one, is never deleted by its name: not every
    // system deletes the link rather than its target so (wine does not). A
    // new file of its own is renamed over the name instead, which replaces
    // the name, link or not, and never what a link leads to.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            PathOf("~vantrel-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp");
        Win32Handle handle(::CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.Valid()) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return Fail(FailureKind::Unwritable, "cannot replace " + path + ": " + Win32Reason());
        }
        if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const std::string reason = Win32Reason();
            ::CloseHandle(handle.Release());
            ::DeleteFileA(temp.c_str());
            return Fail(FailureKind::Unwritable, "cannot replace " + path + ": " + reason);
        }
        return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(std::move(handle)));
    }
    return Fail(FailureKind::Unwritable, "cannot replace " + path + ": no free name for a file beside it");
}

std::optional<std::string> Win32ExtractTarget::NameProblem(std::string_view name) const
{
    return WindowsNameProblem(std::string(name));
}

Result<std::unique_ptr<OutputFile>> Win32ExtractTarget::CreateFile(const std::string& name)
{
    if (Status safe = CheckSafeName(name, "file"); !safe)
        return safe.TakeFailure();
    if (const std::optional<std::string> problem = WindowsNameProblem(name))
        return Fail(FailureKind::Refused, "refusing the file name \"" + name + "\": " + *problem);
    const std::string path = PathOf(name);
    // Whatever is in the way goes, a link as the link itself, unless it is
    // the image; the new file is created exclusively, so nothing that appears
    // meanwhile is used.
    if (replace_) {
        if (Status notImage = CheckNotImage(path); !notImage)
            return notImage.TakeFailure();
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A link to a directory (or a junction) is removed as the
                // link it is; a real directory never.
                if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    return Fail(FailureKind::Unwritable, "cannot replace " + path + ": it is a directory");
                if (!::RemoveDirectoryA(path.c_str()))
                    return Fail(FailureKind::Unwritable, "cannot replace " + path + ": " + Win32Reason());
            } else {
                return ReplaceByRename(path);
            }
        }
    }
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return Fail(FailureKind::Unwritable, path + " already exists");
        return Fail(FailureKind::Unwritable, "cannot create " + path + ": " + Win32Reason(error));
    }
    return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(std::move(handle)));
}

} // namespace vantrel
