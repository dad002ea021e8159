/*
 * Implements the UpdateFile operations on an owned Win32 handle. Each read and write names its own
 * offset through an OVERLAPPED structure rather than a shared file pointer, and is split into
 * pieces no larger than the 32-bit count ReadFile and WriteFile take. Failures come back as
 * Unreadable, Unwritable or Corrupt statuses that carry the system's reason.
 */
#include "Win32UpdateFile.h"

#include <algorithm>

namespace vantrel {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr size_t kMaxTransfer = 0x40000000;

// Splits a 64-bit offset into the OVERLAPPED's low and high words. For example, 0x123456789 gives
// Offset 0x23456789 and OffsetHigh 1. Every other field stays zero.
OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

} // namespace

Result<uint64_t> Win32UpdateFile::Size()
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_.Get(), &size) || size.QuadPart < 0)
        return Fail(FailureKind::Unreadable, Win32Reason());
    return static_cast<uint64_t>(size.QuadPart);
}

Status Win32UpdateFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, &at) &&
            ::GetLastError() != ERROR_HANDLE_EOF)
            return Fail(FailureKind::Unreadable, Win32Reason());
        // A read that gives no bytes before `size` runs out means the file ended early.
        // ERROR_HANDLE_EOF is let through to reach this point, so a short file is reported as
        // Corrupt, naming the end offset it should have reached.
        if (n == 0)
            return Fail(FailureKind::Corrupt, "it ends before " + std::to_string(offset + size));
        buffer += n;
        size -= n;
        offset += n;
    }
    return {};
}

Status Win32UpdateFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        if (!::WriteFile(handle_.Get(), data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, &at))
            return Fail(FailureKind::Unwritable, Win32Reason());
        // A successful WriteFile that wrote nothing is reported as a full disk. Without this the
        // loop would spin forever.
        if (n == 0)
            return Fail(FailureKind::Unwritable, Win32Reason(ERROR_DISK_FULL));
        data += n;
        size -= n;
        offset += n;
    }
    return {};
}

Status Win32UpdateFile::SetSize(uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_.Get(), FileEndOfFileInfo, &end, sizeof end))
        return Fail(FailureKind::Unwritable, Win32Reason());
    return {};
}

Status Win32UpdateFile::Sync()
{
    if (!::FlushFileBuffers(handle_.Get()))
        return Fail(FailureKind::Unwritable, Win32Reason());
    return {};
}

} // namespace vantrel
