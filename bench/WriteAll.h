// Writes all `size` bytes of `data` to `fd`, again after an interruption;
// false when the system stops it (errno says why).
#pragma once
#include <cerrno>
#include <cstddef>
#include <unistd.h>

inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
