// The limits the readers are measured against: what the system takes to
// write the files an extraction writes, from memory, and to read an image
// once from front to back.
//
//   limits write MANIFEST DIR   makes DIR and, in the manifest's order, every
//                               directory ("d PATH") and file ("f SIZE PATH",
//                               paths relative to DIR, parents first):
//                               mkdir, or open, write, close, each file's
//                               bytes from one buffer in memory, written in
//                               one write up to 1 MiB; files are opened
//                               relative to their directory's descriptor, as
//                               vantrel extract does
//   limits read FILE [OFFSET]   reads FILE from OFFSET to its end in 1 MiB
//                               preads
//
// Usage: limits write MANIFEST DIR | limits read FILE [OFFSET]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "WriteAll.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// Says why `what` failed; false, for the caller to return.
bool Fail(const std::string& what)
{
    std::fprintf(stderr, "limits: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

// Holds the directory of the last entry open, so that the files of one
// directory are created relative to it.
class Tree {
public:
    explicit Tree(std::string top) : top_(std::move(top)), buffer_(kBlock, 'v') {}
    ~Tree()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Directory(const std::string& path) { return ::mkdir((top_ + "/" + path).c_str(), 0777) == 0 || Fail(path); }

    bool File(const std::string& path, unsigned long long size)
    {
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        if (fd_ < 0 || parent != parent_) {
            if (fd_ >= 0)
                ::close(fd_);
            parent_ = parent;
            fd_ = ::open((top_ + "/" + parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd_ < 0)
                return Fail(parent);
        }
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return Fail(path);
        bool ok = true;
        while (size > 0 && ok) {
            const size_t chunk = size < kBlock ? static_cast<size_t>(size) : kBlock;
            ok = WriteAll(fd, buffer_.data(), chunk);
            size -= chunk;
        }
        if (::close(fd) != 0 || !ok)
            return Fail(path);
        return true;
    }

private:
    std::string top_;
    std::vector<char> buffer_;
    std::string parent_;
    int fd_ = -1;
};

int Write(const char* manifest, const char* top)
{
    std::FILE* list = std::fopen(manifest, "r");
    if (!list || ::mkdir(top, 0777) != 0) {
        Fail(list ? top : manifest);
        if (list)
            std::fclose(list);
        return 1;
    }
    Tree tree(top);
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int status = 0;
    while (status == 0 && (length = ::getline(&line, &capacity, list)) > 0) {
        std::string entry(line, static_cast<size_t>(length));
        if (entry.back() == '\n')
            entry.pop_back();
        if (entry.rfind("d ", 0) == 0) {
            status = tree.Directory(entry.substr(2)) ? 0 : 1;
        } else if (entry.rfind("f ", 0) == 0) {
            const size_t space = entry.find(' ', 2);
            status = space != std::string::npos &&
                             tree.File(entry.substr(space + 1), std::strtoull(entry.c_str() + 2, nullptr, 10))
                         ? 0
                         : 1;
        } else {
            std::fprintf(stderr, "limits: %s: not a manifest line: %s\n", manifest, entry.c_str());
            status = 1;
        }
    }
    std::free(line);
    std::fclose(list);
    return status;
}

int Read(const char* path, unsigned long long offset)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(path);
        return 1;
    }
    std::vector<char> buffer(kBlock);
    ssize_t n;
    while ((n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset))) > 0)
        offset += static_cast<unsigned long long>(n);
    const bool ok = n == 0 || Fail(path);
    ::close(fd);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "read") == 0)
        return Read(argv[2], argc == 4 ? std::strtoull(argv[3], nullptr, 0) : 0);
    std::fprintf(stderr, "usage: limits write MANIFEST DIR | limits read FILE [OFFSET]\n");
    return 2;
}
