#include "ReadAheadWindow.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

int OpenIn(int dirFd, const DirectoryEntry& entry)
{
    return ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

// The file's length: the listing's, or, where the listing left it unmeasured,
// the open file's own (0 when the system will not say).
uint64_t LengthOf(const DirectoryEntry& entry, int fd)
{
    if (entry.measured)
        return entry.size;
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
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
    if (*readWaited_ && !requesting_)
        StartRequesting(entries);
    next_ = std::max(next_, index + 1);
    Fill(entries);
    errno = error;
    return fd;
}

void ReadAheadWindow::StartRequesting(const std::vector<DirectoryEntry>& entries)
{
    requesting_ = true;
    // The files opened so far may not all fit the byte limit, now that their
    // lengths count: those past it are left for the writer to read.
    aheadBytes_ = 0;
    for (Opened& opened : ahead_) {
        opened.size = LengthOf(entries[opened.index], opened.fd);
        if (aheadBytes_ != 0 && aheadBytes_ + opened.size > limits_.bytes)
            opened.size = 0;
        aheadBytes_ += opened.size;
        RequestPages(opened);
    }
}

void ReadAheadWindow::Fill(const std::vector<DirectoryEntry>& entries)
{
    while (next_ < entries.size() && !entries[next_].isDirectory && ahead_.size() < limits_.files) {
        const DirectoryEntry& entry = entries[next_];
        if (requesting_ && entry.measured && !Fits(entry.size))
            break;
        const int fd = OpenIn(dirFd_, entry);
        if (fd >= 0) {
            // Lengths count once pages are requested; before that, only the
            // number of files opened bounds the window.
            const uint64_t size = requesting_ ? LengthOf(entry, fd) : 0;
            if (!Fits(size)) {
                ::close(fd);
                break;
            }
            try {
                ahead_.push_back({next_, fd, size});
            } catch (...) {
                ::close(fd);
                throw;
            }
            aheadBytes_ += size;
            if (requesting_)
                RequestPages(ahead_.back());
        }
        ++next_;
    }
}

bool ReadAheadWindow::Fits(uint64_t size) const
{
    return ahead_.empty() || aheadBytes_ + size <= limits_.bytes;
}

void ReadAheadWindow::RequestPages(const Opened& opened) const
{
    // A length of 0 would ask for the whole file.
    const uint64_t wanted = std::min(opened.size, limits_.bytes);
    if (wanted != 0)
        ::posix_fadvise(opened.fd, 0, static_cast<off_t>(wanted), POSIX_FADV_WILLNEED);
}

} // namespace vantrel
