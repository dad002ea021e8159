#include "Win32FileSystem.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Win32Handle.h"
#include "Win32OutputFile.h"
#include "Win32UpdateFile.h"

namespace vantrel {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr size_t kMaxTransfer = 0x40000000;

class Win32InputFile : public InputFile {
public:
    explicit Win32InputFile(Win32Handle handle) : handle_(std::move(handle)) {}

    Result<size_t> Read(uint8_t* buffer, size_t capacity) override
    {
        DWORD n = 0;
        if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &n, nullptr))
            return Fail(FailureKind::Unreadable, Win32Reason());
        return size_t{n};
    }

    Result<uint64_t> Length() override
    {
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(handle_.Get(), &size) || size.QuadPart < 0)
            return Fail(FailureKind::Unreadable, Win32Reason());
        return static_cast<uint64_t>(size.QuadPart);
    }

    // A read at an offset given with the call, which two threads may make at
    // once (the file pointer it moves is left unspecified).
    Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity) override
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &n, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                return size_t{0};
            return Fail(FailureKind::Unreadable, Win32Reason());
        }
        return size_t{n};
    }

private:
    Win32Handle handle_;
};

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The file name of `path`: what follows its last separator.
std::string FileName(const std::string& path)
{
    size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != ':')
        --start;
    return path.substr(start);
}

bool HasDrive(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

} // namespace

Result<std::unique_ptr<InputFile>> Win32FileSystem::OpenRead(const std::string& path)
{
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.Valid())
        return Fail(FailureKind::Unreadable, Win32Reason());
    // Only a file on a disk is read: a name such as "NUL" or "CON", or a
    // pipe's, opens a device.
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK)
        return Fail(FailureKind::Unreadable, "it is not a regular file (a pipe or device)");
    return std::unique_ptr<InputFile>(std::make_unique<Win32InputFile>(std::move(handle)));
}

Result<std::unique_ptr<OutputFile>> Win32FileSystem::Create(const std::string& path)
{
    if (path == kStandardOutputPath)
        return CreateStandardOutput();
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid())
        return Fail(FailureKind::Unwritable, Win32Reason());
    return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(std::move(handle)));
}

Result<std::unique_ptr<OutputFile>> Win32FileSystem::CreateBeside(const std::string& target, std::string& tempPath)
{
    const std::string directory = ParentDirectory(target);
    // The directory with a separator after it; none after "C:", which names
    // the drive's current directory.
    std::string stem = directory == "." ? "" : directory;
    if (!stem.empty() && !IsSeparator(stem.back()) && stem.back() != ':')
        stem += '\\';
    std::string prefix = FileName(target);
    prefix.insert(0, 1, '~');
    prefix += '.';
    RemoveLeftovers(stem, prefix);
    // A name of its own, tried until one is free; CREATE_NEW never opens a
    // file that is already there.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string name =
            stem + prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt) + kBesideSuffix;
        Win32Handle handle(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.Valid()) {
            if (::GetLastError() != ERROR_FILE_EXISTS)
                return Fail(FailureKind::Unwritable, Win32Reason());
            continue;
        }
        // The claim, taken while the handle that writes (which shares
        // nothing but reading) keeps any sweep away: it reads and shares
        // everything, so the rename at the end takes the file while it is
        // held, and an open that shares nothing (a sweep's) fails.
        Win32Handle claim(::CreateFileA(name.c_str(), FILE_READ_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!claim.Valid()) {
            const std::string reason = Win32Reason();
            ::CloseHandle(handle.Release());
            ::DeleteFileA(name.c_str());
            return Fail(FailureKind::Unwritable, reason);
        }
        tempPath = name;
        return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(std::move(handle), std::move(claim)));
    }
    return Fail(FailureKind::Unwritable, "no free name for a temporary file in " + directory);
}

bool Win32FileSystem::IsBesideName(const std::string& name, const std::string& prefix)
{
    // PREFIX, digits, '-', digits, the suffix; letters in any case.
    const size_t suffixLength = std::strlen(kBesideSuffix);
    if (name.size() < prefix.size() + 3 + suffixLength || _strnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
        _stricmp(name.c_str() + name.size() - suffixLength, kBesideSuffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffixLength);
    const size_t dash = middle.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

void Win32FileSystem::RemoveLeftovers(const std::string& stem, const std::string& prefix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((stem + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            IsBesideName(found.cFileName, prefix))
            names.push_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    for (const std::string& name : names) {
        // Opened for deleting, sharing nothing: that succeeds only when no
        // handle is open on the file, so never while a build holds its
        // claim; it is deleted as this handle closes. A file that cannot be
        // taken (held, read-only, gone) is left as it is.
        const HANDLE leftover = ::CreateFileA((stem + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (leftover != INVALID_HANDLE_VALUE)
            ::CloseHandle(leftover);
    }
}

Status Win32FileSystem::CheckReplaceable(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return Fail(FailureKind::Unwritable, Win32Reason(error));
    }
    // MoveFileEx replaces no read-only file on Windows (wine, run as root,
    // does; the program refuses it on both).
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return Fail(FailureKind::Unwritable, Win32Reason(ERROR_ACCESS_DENIED));
    // Nor a file another handle is open on: wine refuses it whatever that
    // handle shares, Windows at least when it does not share deleting. An
    // open for deleting that shares nothing fails in both cases, with the
    // sharing violation; it is closed at once.
    Win32Handle probe(::CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.Valid())
        return Fail(FailureKind::Unwritable, Win32Reason());
    return {};
}

Status Win32FileSystem::Replace(const std::string& from, const std::string& to)
{
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return Fail(FailureKind::Unwritable, Win32Reason());
    return {};
}

std::optional<uint64_t> Win32FileSystem::FreeSpace(const std::string& directory)
{
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

std::optional<FileIdentity> Win32FileSystem::Identity(const std::string& path)
{
    return Win32Identity(path);
}

std::string Win32FileSystem::ParentDirectory(const std::string& path)
{
    // The root of the path ("C:\", "C:", "\") is never cut off.
    const size_t rootLength = HasDrive(path) ? (path.size() > 2 && IsSeparator(path[2]) ? 3 : 2)
                              : (!path.empty() && IsSeparator(path[0])) ? 1
                                                                        : 0;
    std::string p = path;
    while (p.size() > rootLength && IsSeparator(p.back()))
        p.pop_back();
    size_t cut = p.size();
    while (cut > rootLength && !IsSeparator(p[cut - 1]))
        --cut;
    if (cut <= rootLength)
        return rootLength == 0 ? std::string(".") : path.substr(0, rootLength);
    // Drop the separator(s) in front of the name, but keep the root's own.
    while (cut > rootLength && IsSeparator(p[cut - 1]))
        --cut;
    return cut <= rootLength ? path.substr(0, rootLength) : p.substr(0, cut);
}

PathKind Win32FileSystem::Kind(const std::string& path)
{
    if (path == kStandardOutputPath)
        return PathKind::Other;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))
        return PathKind::Other;
    // Device names such as "NUL" or "COM1" are not files on a disk.
    Win32Handle handle(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return handle.Valid() && ::GetFileType(handle.Get()) == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

Status Win32FileSystem::Remove(const std::string& path)
{
    if (!::DeleteFileA(path.c_str()))
        return Fail(FailureKind::Unwritable, Win32Reason());
    return {};
}

Result<std::unique_ptr<UpdateFile>> Win32FileSystem::OpenForUpdate(const std::string& path)
{
    // Sharing nothing but reading: no other writer opens it meanwhile, and
    // one that holds it already keeps this open from succeeding.
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return Fail(FailureKind::Changed, "another program is changing it");
        return Fail(FailureKind::Unwritable, Win32Reason(error));
    }
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK)
        return Fail(FailureKind::Unwritable, "it is not a regular file (a pipe or device)");
    return std::unique_ptr<UpdateFile>(std::make_unique<Win32UpdateFile>(std::move(handle)));
}

Result<std::unique_ptr<UpdateFile>> Win32FileSystem::CreateNew(const std::string& path)
{
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid())
        return Fail(FailureKind::Unwritable, Win32Reason());
    return std::unique_ptr<UpdateFile>(std::make_unique<Win32UpdateFile>(std::move(handle)));
}

std::string Win32FileSystem::Beside(const std::string& path, const std::string& suffix)
{
    // Named as the files builds write beside their image: "~NAME" and more.
    const std::string directory = ParentDirectory(path);
    std::string stem = directory == "." ? "" : directory;
    if (!stem.empty() && !IsSeparator(stem.back()) && stem.back() != ':')
        stem += '\\';
    return stem + "~" + FileName(path) + suffix;
}

} // namespace vantrel
