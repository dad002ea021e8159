#pragma once
#include <optional>
#include <string>

#include <windows.h>

#include "core/system/FileSystem.h"

namespace vantrel {

// Owns a kernel handle from CreateFileA and closes it once.
class Win32Handle {
public:
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    ~Win32Handle()
    {
        if (Valid())
            ::CloseHandle(handle_);
    }
    Win32Handle(Win32Handle&& other) noexcept : handle_(other.Release()) {}
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    Win32Handle& operator=(Win32Handle&&) = delete;

    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }
    // Gives up ownership without closing.
    HANDLE Release()
    {
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE handle_;
};

// The system's words for `error` (the last error when none is given), without
// the line break they end in: the reason messages give.
std::string Win32Reason(DWORD error);
std::string Win32Reason();

// Which file or directory `path` leads to (links followed): the volume's
// serial number and the file index on that volume.
std::optional<FileIdentity> Win32Identity(const std::string& path);

} // namespace vantrel
