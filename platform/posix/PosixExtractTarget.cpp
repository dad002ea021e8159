#include "PosixExtractTarget.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FstTable.h"

namespace vantrel {

namespace {

// Extraction writes in large chunks, so the file takes them as they come.
class ExtractedFile : public OutputFile {
public:
    explicit ExtractedFile(int fd) : fd_(fd) {}
    ~ExtractedFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Write(const uint8_t* data, size_t size) override
    {
        while (size > 0 && !failed_) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed_ = true;
                break;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return !failed_;
    }
    bool Flush() override { return !failed_; }
    bool Close() override
    {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed && !failed_;
    }

private:
    int fd_;
    bool failed_ = false;
};

bool IsEmptyDirectory(int fd)
{
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

std::string Reason()
{
    return std::strerror(errno);
}

} // namespace

std::unique_ptr<PosixExtractTarget> PosixExtractTarget::Open(const std::string& top, bool replace,
                                                             std::string& problem)
{
    if (::mkdir(top.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = "cannot create the directory " + top + ": " + Reason();
        return nullptr;
    }
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot open the directory " + top + ": " + Reason();
        return nullptr;
    }
    if (!replace && !IsEmptyDirectory(fd)) {
        ::close(fd);
        problem = "the directory " + top + " is not empty (--force extracts over it)";
        return nullptr;
    }
    return std::unique_ptr<PosixExtractTarget>(new PosixExtractTarget(fd, top, replace));
}

PosixExtractTarget::PosixExtractTarget(int topFd, std::string top, bool replace) : replace_(replace)
{
    levels_.push_back({topFd, std::move(top)});
}

PosixExtractTarget::~PosixExtractTarget()
{
    for (const Level& level : levels_)
        ::close(level.fd);
}

std::string PosixExtractTarget::PathOf(const std::string& name) const
{
    const std::string& dir = levels_.back().path;
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool PosixExtractTarget::EnterDirectory(const std::string& name, std::string& problem)
{
    const std::string path = PathOf(name);
    if (!IsSafeEntryName(name)) {
        problem = "refusing the directory name \"" + name + "\"";
        return false;
    }
    const int parent = levels_.back().fd;
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = "cannot create the directory " + path + ": " + Reason();
        return false;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            problem = path + " exists and is not a directory (a symbolic link is never followed)";
        else
            problem = "cannot open the directory " + path + ": " + Reason();
        return false;
    }
    levels_.push_back({fd, path});
    return true;
}

void PosixExtractTarget::LeaveDirectory()
{
    if (levels_.size() > 1) {
        ::close(levels_.back().fd);
        levels_.pop_back();
    }
}

std::unique_ptr<OutputFile> PosixExtractTarget::CreateFile(const std::string& name, std::string& problem)
{
    const std::string path = PathOf(name);
    if (!IsSafeEntryName(name)) {
        problem = "refusing the file name \"" + name + "\"";
        return nullptr;
    }
    const int parent = levels_.back().fd;
    // Whatever is in the way goes, a link as the link itself; the new file is
    // then created exclusively, so nothing that appears meanwhile is used.
    if (replace_ && ::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        problem = "cannot replace " + path + ": " + Reason();
        return nullptr;
    }
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem = errno == EEXIST ? path + " already exists" : "cannot create " + path + ": " + Reason();
        return nullptr;
    }
    return std::make_unique<ExtractedFile>(fd);
}

} // namespace vantrel
