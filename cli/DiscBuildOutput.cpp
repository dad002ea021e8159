#include "DiscBuildOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disc/DiscStreamWriter.h"

namespace vantrel::cli {

namespace {

// A file written at offsets by its descriptor, which it owns. The stretches
// never written (in front of the partition, the padding) stay holes.
class PositionalFile : public disc::DiscOutput {
public:
    explicit PositionalFile(int fd) : fd_(fd) {}
    ~PositionalFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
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
    bool SetSize(uint64_t size) override
    {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Failed(errno);
    }
    bool Close() override
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || Failed(errno);
    }
    std::string Reason() const override { return reason_; }

private:
    bool Failed(int error)
    {
        if (reason_.empty())
            reason_ = std::strerror(error);
        return false;
    }

    int fd_;
    std::string reason_;
};

} // namespace

Result<std::unique_ptr<OutputFile>> DiscBuildFiles::Create(const std::string& path)
{
    if (!plan_)
        return Fail(FailureKind::Unwritable, "the disc was not planned");
    // Written where it is (a file under /dev/, such as /dev/shm/...), when it
    // is a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(FailureKind::Unwritable, kRegularFileOnly);
    }
    return std::unique_ptr<OutputFile>(
        std::make_unique<disc::DiscStreamWriter>(std::make_unique<PositionalFile>(fd), *plan_, systemArea_));
}

bool IsRegularOrMissing(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

Result<std::unique_ptr<OutputFile>> DiscBuildFiles::CreateBeside(const std::string& target, std::string& tempPath)
{
    if (!plan_)
        return Fail(FailureKind::Unwritable, "the disc was not planned");
    // The platform makes the file, with its name and permissions; it is then
    // opened again to be written at offsets.
    {
        Result<std::unique_ptr<OutputFile>> made = files_.CreateBeside(target, tempPath);
        if (!made)
            return made;
        (*made)->Close();
    }
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        files_.Remove(tempPath);
        return Fail(FailureKind::Unwritable, reason);
    }
    return std::unique_ptr<OutputFile>(
        std::make_unique<disc::DiscStreamWriter>(std::make_unique<PositionalFile>(fd), *plan_, systemArea_));
}

} // namespace vantrel::cli
