#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ReadAhead.h"
#include "core/system/DirectoryLister.h"

namespace vantrel {

// The files of one directory listing opened ahead of the writer: after the
// file being written, the next files of the listing up to its next directory
// (after which the image goes on with that directory's contents), within the
// window's limits. Each is opened relative to the directory's descriptor;
// once a read of the writer has had to wait for the disk, their pages are
// requested from it (posix_fadvise WILLNEED), so that the disk works on them
// while the writer copies the ones before. (A tree in memory is spared the
// requests.) A file that cannot be opened ahead is opened again at its turn,
// which reports why. Whatever is still open when the window goes is closed.
class ReadAheadWindow {
public:
    ReadAheadWindow(int dirFd, ReadAhead limits) : dirFd_(dirFd), limits_(limits) {}
    ~ReadAheadWindow();
    ReadAheadWindow(const ReadAheadWindow&) = delete;
    ReadAheadWindow& operator=(const ReadAheadWindow&) = delete;

    // The descriptor of `entries[index]`, opened ahead or now, and the window
    // moved on past it; -1 with errno set when it cannot be opened.
    int Take(const std::vector<DirectoryEntry>& entries, size_t index);
    // What the file of the last Take sets when a read of it had to wait for
    // the disk; none once the pages are requested anyway.
    std::shared_ptr<bool> WaitFlag() const { return requesting_ || limits_.files == 0 ? nullptr : readWaited_; }

private:
    struct Opened {
        size_t index;
        int fd;
        uint64_t size; // its length, once its pages are requested
    };
    void Fill(const std::vector<DirectoryEntry>& entries);
    void RequestPages(const std::vector<DirectoryEntry>& entries);

    int dirFd_;
    ReadAhead limits_;
    std::deque<Opened> ahead_;
    size_t requested_ = 0;        // the first files of ahead_ whose pages are requested
    uint64_t requestedBytes_ = 0; // and their lengths
    size_t next_ = 0;             // the first entry not yet looked at
    std::shared_ptr<bool> readWaited_ = std::make_shared<bool>(false);
    bool requesting_ = false;
};

} // namespace vantrel
