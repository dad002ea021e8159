/*
 * Writes to a descriptor in two ways: PosixOutputFile supplies the raw and positional writes for
 * its base class and may hold a second descriptor, the claim, closed with it; PosixUnbufferedFile
 * writes each call straight through WriteAll and keeps its first failure, which every later Write,
 * Flush and Close returns.
 */
#include "PosixOutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

Failure WriteFailure(int error)
{
    return Fail(FailureKind::Unwritable, std::strerror(error));
}

namespace {

// Writes all `size` bytes to `fd`.
Status WriteAll(int fd, const uint8_t* data, size_t size)
{
    // Loops because write may take fewer bytes than asked; EINTR is retried, and a return of zero
    // fails rather than looping forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return WriteFailure(errno);
        if (n == 0)
            return Fail(FailureKind::Unwritable, "nothing was written");
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

} // namespace

PosixOutputFile::~PosixOutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (claim_ >= 0)
        ::close(claim_);
}

Status PosixOutputFile::WriteRaw(const uint8_t* data, size_t size)
{
    return WriteAll(fd_, data, size);
}

Status PosixOutputFile::CloseRaw()
{
    if (fd_ < 0)
        return {};
    // fd_ is cleared before close, so a failed close is not retried by a second call or by the
    // destructor.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return WriteFailure(errno);
    return {};
}

bool PosixOutputFile::Positional() const
{
    // pwrite on a file opened for appending appends on Linux, wherever it
    // was asked to write.
    if (!positional_) {
        // Computed once and kept in positional_; a closed descriptor, a non-regular file or an
        // appending one gives false.
        struct stat st;
        const int flags = ::fcntl(fd_, F_GETFL);
        positional_ =
            fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
    }
    return *positional_;
}

Status PosixOutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    if (Status ready = BeforePositional(); !ready)
        return ready;
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A pwrite that writes nothing is reported as ENOSPC instead of looping.
        if (n <= 0)
            return Failed(WriteFailure(n < 0 ? errno : ENOSPC));
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

Status PosixOutputFile::SetSize(uint64_t size)
{
    if (Status ready = BeforePositional(); !ready)
        return ready;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return Failed(WriteFailure(errno));
    return {};
}

PosixUnbufferedFile::~PosixUnbufferedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Status PosixUnbufferedFile::Write(const uint8_t* data, size_t size)
{
    // After a failed write every further one fails, as a buffered file's does.
    if (failure_)
        return *failure_;
    if (fd_ < 0)
        return Fail(FailureKind::Unwritable, "the file is closed");
    Status written = WriteAll(fd_, data, size);
    if (!written)
        failure_ = written.failure();
    return written;
}

Status PosixUnbufferedFile::Flush()
{
    if (failure_)
        return *failure_;
    return {};
}

Status PosixUnbufferedFile::Close()
{
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        // A close error is kept only when no write failed, so Flush returns the first failure.
        if (::close(fd) != 0 && !failure_)
            failure_ = WriteFailure(errno);
    }
    return Flush();
}

} // namespace vantrel
