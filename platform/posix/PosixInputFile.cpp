#include "PosixInputFile.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr size_t kPageSize = 4096; // the smallest page of every platform

} // namespace

PosixInputFile::~PosixInputFile()
{
    ::close(fd_);
}

bool PosixInputFile::Read(uint8_t* buffer, size_t capacity, size_t& got)
{
    stoppedAtEnd_ = false;
    if (wouldWait_) {
        iovec part{buffer, capacity};
        const ssize_t n = ::preadv2(fd_, &part, 1, -1, RWF_NOWAIT);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            position_ += got;
            stoppedAtEnd_ = regular_ && got < capacity && position_ % kPageSize != 0;
            return true;
        }
        if (errno == EAGAIN)
            *wouldWait_ = true;
        wouldWait_.reset(); // known now, or not to be known on this file system
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            position_ += got;
            stoppedAtEnd_ = regular_ && got < capacity;
            return true;
        }
        if (errno != EINTR)
            return Failed();
    }
}

std::optional<uint64_t> PosixInputFile::Length()
{
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(fd_, here, SEEK_SET) < 0) {
        Failed();
        return std::nullopt;
    }
    return static_cast<uint64_t>(end);
}

bool PosixInputFile::Seek(uint64_t offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return Failed();
    position_ = offset;
    return true;
}

bool PosixInputFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got)
{
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

std::optional<uint64_t> PosixInputFile::NextData(uint64_t offset)
{
    // The read position, which seeking moves, is put back for the Read after.
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0)
        return offset;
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

bool PosixInputFile::Failed()
{
    reason_ = std::strerror(errno);
    return false;
}

} // namespace vantrel
