#include "PosixFileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "PosixInputFile.h"
#include "PosixOutputFile.h"

namespace vantrel {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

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

// Where `path` leads when followed through links, even dangling ones:
// writing through a link creates the file at its target.
std::string FollowLinks(const std::string& path)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string to(target, static_cast<size_t>(n));
        p = to.front() == '/' ? to : LexicalParent(p) + "/" + to;
    }
    return p;
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Result<std::unique_ptr<InputFile>> PosixFileSystem::OpenRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(FailureKind::Unreadable, Reason(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return Fail(FailureKind::Unreadable, Reason(error));
    }
    const auto kind = S_ISREG(st.st_mode) ? PosixInputFile::Kind::Regular : PosixInputFile::Kind::Other;
    return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(fd, kind));
}

Result<std::unique_ptr<OutputFile>> PosixFileSystem::Create(const std::string& path)
{
    // Standard output as the caller was given it: written from where it
    // stands, never opened anew (which would truncate a file it appends to).
    const int fd = path == kStandardOutputPath ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                               : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd));
}

Result<std::unique_ptr<OutputFile>> PosixFileSystem::CreateBeside(const std::string& target, std::string& tempPath)
{
    const std::string final = FollowLinks(target);
    std::string name = LexicalParent(final) + "/." + FileName(final) + ".vantrel-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    // mkostemp makes the file private; the image gets the permissions any
    // new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    tempPath = buffer.data();
    return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd));
}

Status PosixFileSystem::Replace(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), FollowLinks(to).c_str()) != 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    return {};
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
    return LexicalParent(FollowLinks(path));
}

PathKind PosixFileSystem::Kind(const std::string& path)
{
    if (path == kStandardOutputPath)
        return PathKind::Other;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

std::optional<uint64_t> PosixFileSystem::FreeSpace(const std::string& directory)
{
    struct statvfs fs;
    if (::statvfs(directory.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool PosixFileSystem::Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

} // namespace vantrel
