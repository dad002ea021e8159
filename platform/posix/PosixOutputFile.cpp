#include "PosixOutputFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantrel {

PosixOutputFile::~PosixOutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PosixOutputFile::WriteRaw(const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (reason_.empty())
                reason_ = n < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PosixOutputFile::CloseRaw()
{
    const bool closed = ::close(fd_) == 0;
    if (!closed && reason_.empty())
        reason_ = std::strerror(errno);
    fd_ = -1;
    return closed;
}

} // namespace vantrel
