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
    // Without waiting: what the listing called a plain file may have become
    // a pipe since, whose open would wait for a writer. (Reads of a regular
    // file do not heed the flag.)
    return ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
        if (requested_ > 0) {
            --requested_;
            requestedBytes_ -= opened.size;
        }
        if (opened.index == index)
            fd = opened.fd;
        else
            ::close(opened.fd);
    }
    if (fd < 0)
        fd = OpenIn(dirFd_, entries[index]);
    const int error = errno;
    requesting_ = requesting_ || *readWaited_;
    next_ = std::max(next_, index + 1);
    Fill(entries);
    errno = error;
    return fd;
}

void ReadAheadWindow::Fill(const std::vector<DirectoryEntry>& entries)
{
    RequestPages(entries);
    // Once pages are requested, a file is opened only when every file
    // before it has had its pages requested: the byte limit holds the rest
    // back anyway.
    while (next_ < entries.size() && !entries[next_].isDirectory && ahead_.size() < limits_.files &&
           (!requesting_ || requested_ == ahead_.size())) {
        const int fd = OpenIn(dirFd_, entries[next_]);
        if (fd >= 0) {
            try {
                ahead_.push_back({next_, fd, 0});
            } catch (...) {
                ::close(fd);
                throw;
            }
            RequestPages(entries);
        }
        ++next_;
    }
}

void ReadAheadWindow::RequestPages(const std::vector<DirectoryEntry>& entries)
{
    if (!requesting_)
        return;
    // The files whose pages are requested are the first of the window: the
    // next one follows them while the byte limit lets it (always when it is
    // the only one).
    while (requested_ < ahead_.size()) {
        Opened& opened = ahead_[requested_];
        const uint64_t size = LengthOf(entries[opened.index], opened.fd);
        if (requested_ > 0 && requestedBytes_ + size > limits_.bytes)
            return;
        opened.size = size;
        ++requested_;
        requestedBytes_ += size;
        // A length of 0 would ask for the whole file.
        const uint64_t wanted = std::min(size, limits_.bytes);
        if (wanted != 0)
            ::posix_fadvise(opened.fd, 0, static_cast<off_t>(wanted), POSIX_FADV_WILLNEED);
    }
}

} // namespace vantrel
