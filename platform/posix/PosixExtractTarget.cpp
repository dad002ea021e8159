#include "PosixExtractTarget.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PosixOutputFile.h"
#include "core/FstTable.h"
#include "core/PathJoin.h"

namespace vantrel {

namespace {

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

Result<std::unique_ptr<PosixExtractTarget>> PosixExtractTarget::Open(const std::string& top, bool replace)
{
    if (::mkdir(top.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + top + ": " + Reason());
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, "cannot open the directory " + top + ": " + Reason());
    if (!replace && !IsEmptyDirectory(fd)) {
        ::close(fd);
        return Fail(FailureKind::Refused, "the directory " + top + " is not empty");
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
    return JoinPath(levels_.back().path, name);
}

Status PosixExtractTarget::EnterDirectory(const std::string& name)
{
    const std::string path = PathOf(name);
    if (Status safe = CheckSafeName(name, "directory"); !safe)
        return safe;
    const int parent = levels_.back().fd;
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + path + ": " + Reason());
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Fail(FailureKind::Refused,
                        path + " exists and is not a directory (a symbolic link is never followed)");
        return Fail(FailureKind::Unwritable, "cannot open the directory " + path + ": " + Reason());
    }
    levels_.push_back({fd, path});
    return {};
}

void PosixExtractTarget::LeaveDirectory()
{
    if (levels_.size() > 1) {
        ::close(levels_.back().fd);
        levels_.pop_back();
    }
}

Result<std::unique_ptr<OutputFile>> PosixExtractTarget::CreateFile(const std::string& name)
{
    const std::string path = PathOf(name);
    if (Status safe = CheckSafeName(name, "file"); !safe)
        return safe.TakeFailure();
    const int parent = levels_.back().fd;
    // Whatever is in the way goes, a link as the link itself; the new file is
    // then created exclusively, so nothing that appears meanwhile is used.
    if (replace_ && ::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
        return Fail(FailureKind::Unwritable, "cannot replace " + path + ": " + Reason());
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Fail(FailureKind::Unwritable, path + " already exists");
        return Fail(FailureKind::Unwritable, "cannot create " + path + ": " + Reason());
    }
    return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd));
}

} // namespace vantrel
