/*
 * Writes a file through the handle it owns. Stream writes go through WriteRaw, while files on a
 * disk also take writes and size changes at absolute offsets. Each positional call first marks the
 * file sparse, once per object, then moves the file pointer to the offset, runs the action and
 * puts the pointer back, so the buffered stream goes on where it left off. CreateStandardOutput
 * wraps a duplicate of the process's standard output.
 */
#include "Win32OutputFile.h"

#include <algorithm>

#include <winioctl.h>

namespace vantrel {

namespace {

// WriteFile takes a 32-bit count.
constexpr size_t kMaxTransfer = 0x40000000;

Failure WriteFailure()
{
    return Fail(FailureKind::Unwritable, Win32Reason());
}

Status WriteAll(HANDLE handle, const uint8_t* data, size_t size)
{
    while (size > 0) {
        DWORD n = 0;
        // The count is capped at kMaxTransfer so the DWORD cast never truncates; a larger size is
        // written in several chunks.
        const DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
        if (!::WriteFile(handle, data, chunk, &n, nullptr))
            return WriteFailure();
        // A write that succeeds yet reports 0 bytes would make this loop run forever, so it fails
        // instead.
        if (n == 0)
            return Fail(FailureKind::Unwritable, "nothing was written");
        data += n;
        size -= n;
    }
    return {};
}

} // namespace

Status Win32OutputFile::WriteRaw(const uint8_t* data, size_t size)
{
    if (!handle_.Valid())
        return Fail(FailureKind::Unwritable, "the file is closed");
    return WriteAll(handle_.Get(), data, size);
}

Status Win32OutputFile::CloseRaw()
{
    if (!handle_.Valid())
        return {};
    // Release leaves handle_ invalid whatever CloseHandle returns, so a later CloseRaw returns
    // success without closing again.
    if (!::CloseHandle(handle_.Release()))
        return WriteFailure();
    return {};
}

bool Win32OutputFile::Positional() const
{
    // The file type is read on the first call and cached; a closed handle gives false.
    if (!positional_)
        positional_ = handle_.Valid() && ::GetFileType(handle_.Get()) == FILE_TYPE_DISK;
    return *positional_;
}

void Win32OutputFile::MarkSparse()
{
    if (sparseTried_)
        return;
    sparseTried_ = true;
    // Where the file system has no sparse files the call fails and the file
    // is written as any file is: nothing else depends on it.
    DWORD returned = 0;
    ::DeviceIoControl(handle_.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

template <typename Action> Status Win32OutputFile::AtOffset(uint64_t offset, Action action)
{
    if (Status ready = BeforePositional(); !ready)
        return ready;
    MarkSparse();
    LARGE_INTEGER zero{}, was{}, to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    // The current pointer is saved in `was` before seeking, so that later stream writes land where
    // they would have gone.
    if (!::SetFilePointerEx(handle_.Get(), zero, &was, FILE_CURRENT) ||
        !::SetFilePointerEx(handle_.Get(), to, nullptr, FILE_BEGIN))
        return Failed(WriteFailure());
    Status done = action();
    // A failed restore is reported only when the action succeeded, so the action's own failure is
    // the one returned.
    if (!::SetFilePointerEx(handle_.Get(), was, nullptr, FILE_BEGIN) && done)
        done = WriteFailure();
    if (!done)
        return Failed(done.TakeFailure());
    return {};
}

Status Win32OutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    return AtOffset(offset, [&]() { return WriteAll(handle_.Get(), data, size); });
}

Status Win32OutputFile::SetSize(uint64_t size)
{
    // SetEndOfFile cuts or extends the file at the file pointer, which is why the pointer is moved
    // to `size` first.
    return AtOffset(size, [&]() -> Status {
        if (!::SetEndOfFile(handle_.Get()))
            return WriteFailure();
        return {};
    });
}

Result<std::unique_ptr<OutputFile>> CreateStandardOutput()
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr)
        return Fail(FailureKind::Unwritable, "the program has no standard output");
    HANDLE copy = nullptr;
    // A duplicate lets this object close its own handle while the process's standard output handle
    // stays open.
    if (!::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return Fail(FailureKind::Unwritable, Win32Reason());
    return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(Win32Handle(copy)));
}

} // namespace vantrel
