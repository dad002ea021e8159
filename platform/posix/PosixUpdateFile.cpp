/*
 * Reads, writes, resizes and flushes one regular file at explicit offsets through its descriptor,
 * which it closes when destroyed. ReadAt and WriteAt loop until every byte is moved, retrying
 * interrupted calls and going on after short transfers; a failed call becomes a failure carrying
 * the system's text for errno.
 */
#include "PosixUpdateFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

Failure Reason(FailureKind kind, int error)
{
    return Fail(kind, std::strerror(error));
}

} // namespace

PosixUpdateFile::~PosixUpdateFile()
{
    ::close(fd_);
}

Result<uint64_t> PosixUpdateFile::Size()
{
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return Reason(FailureKind::Unreadable, errno);
    return static_cast<uint64_t>(st.st_size);
}

Status PosixUpdateFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Reason(FailureKind::Unreadable, errno);
        // End of file before the range is filled: 10 bytes asked at offset 100 of a 105-byte file
        // read 5, then 0, reported as ending before 110.
        if (n == 0)
            return Fail(FailureKind::Corrupt, "it ends before " + std::to_string(offset + size));
        buffer += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

Status PosixUpdateFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes without an error makes no progress, so it is reported as no space
        // rather than retried forever.
        if (n <= 0)
            return Reason(FailureKind::Unwritable, n < 0 ? errno : ENOSPC);
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

Status PosixUpdateFile::SetSize(uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return Reason(FailureKind::Unwritable, errno);
    return {};
}

Status PosixUpdateFile::Sync()
{
    if (::fdatasync(fd_) != 0)
        return Reason(FailureKind::Unwritable, errno);
    return {};
}

} // namespace vantrel
