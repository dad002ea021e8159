#include "PosixOutputFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantrel {

namespace {

// Writes all `size` bytes to `fd`; on a failure keeps its reason in `reason`
// unless one is there already.
bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& reason)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (reason.empty())
                reason = n < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Closes `fd`; on a failure keeps its reason as WriteAll does.
bool CloseFile(int fd, std::string& reason)
{
    const bool closed = ::close(fd) == 0;
    if (!closed && reason.empty())
        reason = std::strerror(errno);
    return closed;
}

} // namespace

PosixOutputFile::~PosixOutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PosixOutputFile::WriteRaw(const uint8_t* data, size_t size)
{
    return WriteAll(fd_, data, size, reason_);
}

bool PosixOutputFile::CloseRaw()
{
    const bool closed = CloseFile(fd_, reason_);
    fd_ = -1;
    return closed;
}

PosixUnbufferedFile::~PosixUnbufferedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PosixUnbufferedFile::Write(const uint8_t* data, size_t size)
{
    // After a failed write every further one fails, as a buffered file's does.
    return reason_.empty() && fd_ >= 0 && WriteAll(fd_, data, size, reason_);
}

bool PosixUnbufferedFile::Close()
{
    if (fd_ < 0)
        return reason_.empty();
    const bool closed = CloseFile(fd_, reason_);
    fd_ = -1;
    return closed && reason_.empty();
}

} // namespace vantrel
