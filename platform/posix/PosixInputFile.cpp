/*
 * Reads a file by its descriptor: Read goes through the shared read position and counts position_,
 * and ReadAt and NextData leave that position where it was. While a wouldWait flag is held, each
 * Read asks for cached bytes only; the first such read that fails sets the flag on EAGAIN and
 * drops it, and plain reads follow from then on.
 */
#include "PosixInputFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr size_t kPageSize = 4096; // the smallest page of every platform

} // namespace

Failure ReadFailure(int error)
{
    return Fail(FailureKind::Unreadable, std::strerror(error));
}

PosixInputFile::~PosixInputFile()
{
    ::close(fd_);
}

Result<size_t> PosixInputFile::Read(uint8_t* buffer, size_t capacity)
{
    stoppedAtEnd_ = false;
    if (wouldWait_) {
        iovec part{buffer, capacity};
        const ssize_t n = ::preadv2(fd_, &part, 1, -1, RWF_NOWAIT);
        if (n >= 0) {
            const size_t got = static_cast<size_t>(n);
            position_ += got;
            // Cached-only reads may stop at a page boundary, so only a stop inside a page counts
            // as the end: 1000 bytes ending at 5000 is the end, while one ending at 8192 is left
            // for the next read to tell.
            stoppedAtEnd_ = regular_ && got < capacity && position_ % kPageSize != 0;
            return got;
        }
        if (errno == EAGAIN)
            *wouldWait_ = true;
        wouldWait_.reset(); // known now, or not to be known on this file system
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) {
            const size_t got = static_cast<size_t>(n);
            position_ += got;
            stoppedAtEnd_ = regular_ && got < capacity;
            return got;
        }
        if (errno != EINTR)
            return ReadFailure(errno);
    }
}

Result<uint64_t> PosixInputFile::Length()
{
    // Seeks to the end for the length and back to where reading was; a failure of either seek
    // fails the call.
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(fd_, here, SEEK_SET) < 0)
        return ReadFailure(errno);
    return static_cast<uint64_t>(end);
}

InputFile::Kind PosixInputFile::OpenedKind()
{
    struct stat st;
    // A failed fstat is reported as Regular.
    if (::fstat(fd_, &st) != 0 || S_ISREG(st.st_mode))
        return InputFile::Kind::Regular;
    return S_ISDIR(st.st_mode) ? InputFile::Kind::Directory : InputFile::Kind::Special;
}

Result<size_t> PosixInputFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity)
{
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return ReadFailure(errno);
    }
}

std::optional<uint64_t> PosixInputFile::NextData(uint64_t offset)
{
    // The read position, which seeking moves, is put back for the Read after.
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0)
        return offset;
    // errno is saved before the seek back can change it; ENXIO means no data after offset, and any
    // other error returns offset itself so the caller reads from there.
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    const int error = errno;
    if (::lseek(fd_, here, SEEK_SET) < 0)
        return offset;
    if (data >= 0)
        return static_cast<uint64_t>(data);
    if (error == ENXIO)
        return std::nullopt; // nothing but a hole from `offset` to the end
    return offset;
}

} // namespace vantrel
