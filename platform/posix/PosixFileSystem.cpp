#include "PosixFileSystem.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "PosixOutputFile.h"

namespace vantrel {

namespace {

class PosixInputFile : public InputFile {
public:
    explicit PosixInputFile(int fd) : fd_(fd) {}
    ~PosixInputFile() override { ::close(fd_); }

    bool Read(uint8_t* buffer, size_t capacity, size_t& got) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) {
                got = static_cast<size_t>(n);
                return true;
            }
            if (errno != EINTR)
                return false;
        }
    }

    std::optional<uint64_t> Length() override
    {
        const off_t here = ::lseek(fd_, 0, SEEK_CUR);
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (here < 0 || end < 0 || ::lseek(fd_, here, SEEK_SET) < 0)
            return std::nullopt;
        return static_cast<uint64_t>(end);
    }

    bool Seek(uint64_t offset) override
    {
        return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }

private:
    int fd_;
};

std::string LexicalParent(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

} // namespace

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixInputFile>(fd);
}

std::unique_ptr<OutputFile> PosixFileSystem::Create(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PosixOutputFile>(fd);
}

std::optional<FileIdentity> PosixFileSystem::Identity(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string PosixFileSystem::ParentDirectory(const std::string& path)
{
    // A link named as the output is judged by where it leads, even when
    // nothing is there yet: writing through it creates the file at its target.
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string to(target, static_cast<size_t>(n));
        p = to.front() == '/' ? to : LexicalParent(p) + "/" + to;
    }
    return LexicalParent(p);
}

bool PosixFileSystem::IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFileSystem::Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

} // namespace vantrel
