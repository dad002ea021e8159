#include "PosixFileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "PosixInputFile.h"
#include "PosixOutputFile.h"
#include "PosixUpdateFile.h"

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

// Opens a regular file without waiting, so that a pipe (whose open waits
// for a writer) or a device cannot hold the program; anything but a regular
// file is refused, with the reason, as a failure of `kind`.
Result<int> OpenRegular(const std::string& path, int flags, FailureKind kind)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Fail(kind, Reason(errno));
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = -1;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return Fail(kind, error < 0 ? kNotRegularReason : Reason(error));
    }
    return fd;
}

} // namespace

Result<std::unique_ptr<InputFile>> PosixFileSystem::OpenRead(const std::string& path)
{
    Result<int> opened = OpenRegular(path, O_RDONLY, FailureKind::Unreadable);
    if (!opened)
        return opened.TakeFailure();
    const int fd = *opened;
    return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(fd, PosixInputFile::Kind::Regular));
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
    const std::string directory = LexicalParent(final);
    std::string prefix = FileName(final);
    prefix.insert(0, 1, '.');
    prefix += kBesideMark;
    RemoveLeftovers(directory, prefix);
    // mkostemp makes the file private; the image gets the permissions any
    // new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + "/" + prefix + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return Fail(FailureKind::Unwritable, Reason(errno));
        ::fchmod(fd, 0666 & ~mask);
        // The claim: a lock held on a second descriptor for as long as the
        // file is written and named. A sweep of leftovers that took the file
        // between its creation and the lock has removed its name: then
        // another is made.
        const int claim = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        if (claim >= 0 && ::flock(claim, LOCK_EX) == 0 && ::fstat(claim, &st) == 0 && st.st_nlink > 0) {
            tempPath = name;
            return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd, claim));
        }
        const int error = claim < 0 ? errno : 0;
        if (claim >= 0)
            ::close(claim);
        ::close(fd);
        if (error != 0) {
            ::unlink(name.c_str());
            return Fail(FailureKind::Unwritable, Reason(error));
        }
    }
    return Fail(FailureKind::Unwritable, "no file of its own could be made beside it");
}

void PosixFileSystem::RemoveLeftovers(const std::string& directory, const std::string& prefix)
{
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            candidates.push_back(name);
    }
    for (const std::string& name : candidates) {
        // Only a regular file no writer holds, and still the file locked.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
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

Status PosixFileSystem::Remove(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    return {};
}

Result<std::unique_ptr<UpdateFile>> PosixFileSystem::OpenForUpdate(const std::string& path)
{
    Result<int> opened = OpenRegular(path, O_RDWR, FailureKind::Unwritable);
    if (!opened)
        return opened.TakeFailure();
    const int fd = *opened;
    // Held as the files of builds are claimed: by a lock no other holder
    // gets while this one lives.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Fail(FailureKind::Changed, "another Vantrel command is changing it");
        return Fail(FailureKind::Unwritable, Reason(error));
    }
    return std::unique_ptr<UpdateFile>(std::make_unique<PosixUpdateFile>(fd));
}

Result<std::unique_ptr<UpdateFile>> PosixFileSystem::CreateNew(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    return std::unique_ptr<UpdateFile>(std::make_unique<PosixUpdateFile>(fd));
}

std::string PosixFileSystem::Beside(const std::string& path, const std::string& suffix)
{
    const std::string final = FollowLinks(path);
    return LexicalParent(final) + "/." + FileName(final) + suffix;
}

Status PosixFileSystem::SyncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, Reason(errno));
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0)
        return Fail(FailureKind::Unwritable, Reason(error));
    return {};
}

} // namespace vantrel
