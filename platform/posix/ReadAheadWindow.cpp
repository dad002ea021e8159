#include "ReadAheadWindow.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

int OpenIn(int dirFd, const DirectoryEntry& entry)
{
    return ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

} // namespace

ReadAheadWindow::~ReadAheadWindow()
{
    for (const Opened& opened : ahead_)
        ::close(opened.fd);
}

int ReadAheadWindow::Take(const std::vector<DirectoryEntry>& entries, size_t index)
{
    int fd = -1;
    while (!ahead_.empty() && ahead_.front().index <= index) {
        const Opened opened = ahead_.front();
        ahead_.pop_front();
        aheadBytes_ -= opened.size;
        if (opened.index == index)
            fd = opened.fd;
        else
            ::close(opened.fd);
    }
    if (fd < 0)
        fd = OpenIn(dirFd_, entries[index]);
    const int error = errno;
    if (*readWaited_ && !requesting_) {
        requesting_ = true;
        for (const Opened& opened : ahead_)
            RequestPages(opened);
    }
    next_ = std::max(next_, index + 1);
    Fill(entries);
    errno = error;
    return fd;
}

void ReadAheadWindow::Fill(const std::vector<DirectoryEntry>& entries)
{
    while (next_ < entries.size() && !entries[next_].isDirectory && ahead_.size() < limits_.files &&
           (ahead_.empty() || aheadBytes_ + entries[next_].size <= limits_.bytes)) {
        const DirectoryEntry& entry = entries[next_];
        const int fd = OpenIn(dirFd_, entry);
        if (fd >= 0) {
            try {
                ahead_.push_back({next_, fd, entry.size});
            } catch (...) {
                ::close(fd);
                throw;
            }
            aheadBytes_ += entry.size;
            if (requesting_)
                RequestPages(ahead_.back());
        }
        ++next_;
    }
}

void ReadAheadWindow::RequestPages(const Opened& opened) const
{
    const uint64_t wanted = std::min(opened.size, limits_.bytes);
    ::posix_fadvise(opened.fd, 0, static_cast<off_t>(wanted), POSIX_FADV_WILLNEED);
}

} // namespace vantrel
