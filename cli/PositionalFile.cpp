/*
 * Writes an output file at chosen offsets through a POSIX descriptor it owns.
 * CreatePositionalBeside has the platform file system make the file beside the target, closes that
 * handle, then reopens the path with open() for pwrite. The first failure's strerror text is kept
 * in reason_; later failures leave it unchanged.
 */
#include "PositionalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::cli {

PositionalFile::~PositionalFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PositionalFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    // pwrite may write less than asked, so each pass advances data, offset and size by what was
    // written. A zero-byte write counts as ENOSPC, so the loop cannot spin.
    while (size > 0) {
        const ssize_t done = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return Failed(done < 0 ? errno : ENOSPC);
        data += done;
        size -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool PositionalFile::SetSize(uint64_t size)
{
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Failed(errno);
}

bool PositionalFile::Close()
{
    if (fd_ < 0) // closed already: say how that went
        return reason_.empty();
    // fd_ is cleared before close(), so a second Close or the destructor never closes the
    // descriptor again, even when close fails.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || Failed(errno);
}

bool PositionalFile::Failed(int error)
{
    if (reason_.empty())
        reason_ = std::strerror(error);
    return false;
}

Result<std::unique_ptr<PositionalFile>> CreatePositionalBeside(FileSystem& files, const std::string& target,
                                                               std::string& tempPath)
{
    {
        Result<std::unique_ptr<OutputFile>> made = files.CreateBeside(target, tempPath);
        if (!made)
            return made.TakeFailure();
        (*made)->Close();
    }
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        files.Remove(tempPath);
        return Fail(FailureKind::Unwritable, reason);
    }
    return std::make_unique<PositionalFile>(fd);
}

} // namespace vantrel::cli
