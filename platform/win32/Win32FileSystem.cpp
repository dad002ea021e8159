#include "Win32FileSystem.h"

#include <algorithm>
#include <vector>

#include "Win32Handle.h"
#include "core/BufferedOutputFile.h"

namespace vantrel {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr size_t kMaxTransfer = 0x40000000;

class Win32InputFile : public InputFile {
public:
    explicit Win32InputFile(Win32Handle handle) : handle_(std::move(handle)) {}

    bool Read(uint8_t* buffer, size_t capacity, size_t& got) override
    {
        DWORD n = 0;
        if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &n, nullptr))
            return false;
        got = n;
        return true;
    }

    std::optional<uint64_t> Length() override
    {
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(handle_.Get(), &size) || size.QuadPart < 0)
            return std::nullopt;
        return static_cast<uint64_t>(size.QuadPart);
    }

    bool Seek(uint64_t offset) override
    {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        return ::SetFilePointerEx(handle_.Get(), to, nullptr, FILE_BEGIN) != 0;
    }

private:
    Win32Handle handle_;
};

class Win32OutputFile : public BufferedOutputFile {
public:
    explicit Win32OutputFile(Win32Handle handle) : handle_(std::move(handle)) {}

protected:
    bool WriteRaw(const uint8_t* data, size_t size) override
    {
        if (!handle_.Valid())
            return false;
        while (size > 0) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
            if (!::WriteFile(handle_.Get(), data, chunk, &n, nullptr) || n == 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    bool CloseRaw() override { return ::CloseHandle(handle_.Release()) != 0; }

private:
    Win32Handle handle_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

} // namespace

std::unique_ptr<InputFile> Win32FileSystem::OpenRead(const std::string& path)
{
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.Valid())
        return nullptr;
    return std::make_unique<Win32InputFile>(std::move(handle));
}

std::unique_ptr<OutputFile> Win32FileSystem::Create(const std::string& path)
{
    Win32Handle handle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid())
        return nullptr;
    return std::make_unique<Win32OutputFile>(std::move(handle));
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

bool Win32FileSystem::IsRegularFile(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // Device names such as "NUL" or "COM1" are not files on a disk.
    Win32Handle handle(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return handle.Valid() && ::GetFileType(handle.Get()) == FILE_TYPE_DISK;
}

bool Win32FileSystem::Remove(const std::string& path)
{
    return ::DeleteFileA(path.c_str()) != 0;
}

} // namespace vantrel
