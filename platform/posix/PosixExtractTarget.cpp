/*
 * Extracts into one top directory by holding a descriptor on the directory currently entered and
 * moving it down with EnterDirectory and back up with LeaveDirectory. Open creates or opens the
 * top, checks that it is empty unless replacing, and records the name limit and the identities of
 * the image path and of the file it leads to. Each entered directory pushes a Level holding its
 * identity and the length of its path, so that leaving can check ".." against the recorded parent
 * and cut path_ back. CreateFile works in whichever directory was entered last, after
 * CheckSafeName and, when replacing, after removing what is in the way unless it is the image.
 */
#include "PosixExtractTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "PosixFileIdentity.h"
#include "PosixOutputFile.h"
#include "core/base/PathJoin.h"
#include "core/format/FstTable.h"

namespace vantrel {

namespace {

// Reads through a duplicate because closedir also closes the descriptor given to fdopendir, and
// the caller's descriptor must stay open. A failure to duplicate or open counts as not empty, so
// Open refuses and RemoveTopIfUnused keeps the directory.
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

// Reads errno as it stands, so it must come before any call that may change errno; callers that
// close a descriptor first take the text beforehand.
std::string Reason()
{
    return std::strerror(errno);
}

// The descriptor is open and the caller must close it; the identity is the one fstat gave for that
// descriptor.
struct OpenedDirectory {
    int fd;
    FileIdentity identity;
};

// The directory `name` of the directory `at`, never through a symbolic link;
// none, with errno set, when it cannot be opened.
std::optional<OpenedDirectory> OpenDirectoryAt(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the fstat error is saved and put back for the caller's
        // message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    return OpenedDirectory{fd, IdentityOf(st)};
}

} // namespace

// lstat gives the name itself and stat the file it leads to; for a plain file both give the same
// identity twice, which the search in CheckNotImage tolerates. A missing image adds none.
Result<std::unique_ptr<PosixExtractTarget>> PosixExtractTarget::Open(const std::string& top, bool replace,
                                                                     const std::string& image)
{
    // The image as named (a link, when it is one) and the file it leads to.
    std::vector<FileIdentity> imageIdentities;
    struct stat st;
    if (!image.empty() && ::lstat(image.c_str(), &st) == 0)
        imageIdentities.push_back(IdentityOf(st));
    if (!image.empty() && ::stat(image.c_str(), &st) == 0)
        imageIdentities.push_back(IdentityOf(st));

    // Created records whether this call made the top: only then may RemoveTopIfUnused remove it.
    // EEXIST is accepted even when the name is not a directory, which the open with O_DIRECTORY
    // then rejects.
    const bool created = ::mkdir(top.c_str(), 0777) == 0;
    if (!created && errno != EEXIST)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + top + ": " + Reason());
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, "cannot open the directory " + top + ": " + Reason());
    if (::fstat(fd, &st) != 0) {
        const std::string reason = Reason();
        ::close(fd);
        return Fail(FailureKind::Unwritable, "cannot open the directory " + top + ": " + reason);
    }
    // With replace the top's contents are kept, and existing directories in it are reused.
    if (!replace && !IsEmptyDirectory(fd)) {
        ::close(fd);
        return Fail(FailureKind::Refused, "the directory " + top + " is not empty");
    }
    // Every directory below the top is on its file system (a mount point in
    // the way is entered like any directory, but holds the same names).
    errno = 0;
    // fpathconf returns -1 without setting errno when there is no limit, leaving nameMax at -1 so
    // that NameProblem accepts every length; only a real error falls back to NAME_MAX.
    long nameMax = ::fpathconf(fd, _PC_NAME_MAX);
    if (nameMax < 0 && errno != 0)
        nameMax = NAME_MAX;
    return std::unique_ptr<PosixExtractTarget>(
        new PosixExtractTarget(fd, IdentityOf(st), top, created, replace, std::move(imageIdentities), nameMax));
}

PosixExtractTarget::PosixExtractTarget(int topFd, FileIdentity topIdentity, std::string top, bool createdTop,
                                       bool replace, std::vector<FileIdentity> image, long nameMax)
    : fd_(topFd), top_(top), createdTop_(createdTop), path_(std::move(top)), replace_(replace),
      imageIdentities_(std::move(image)), nameMax_(nameMax)
{
    // The top's level is never popped: LeaveDirectory does nothing while it is the only one.
    levels_.push_back({topIdentity, path_.size()});
}

PosixExtractTarget::~PosixExtractTarget()
{
    ::close(fd_);
}

void PosixExtractTarget::RemoveTopIfUnused()
{
    // rmdir removes only an empty directory: nothing of the user's can go.
    if (createdTop_ && levels_.size() == 1 && IsEmptyDirectory(fd_))
        ::rmdir(top_.c_str());
}

// With nameMax_ 255, a 300-byte name gives "it is 300 bytes long, more than the 255 bytes…"; a
// 255-byte name passes.
std::optional<std::string> PosixExtractTarget::NameProblem(std::string_view name) const
{
    if (nameMax_ < 0 || name.size() <= static_cast<size_t>(nameMax_))
        return std::nullopt;
    return "it is " + std::to_string(name.size()) + " bytes long, more than the " + std::to_string(nameMax_) +
           " bytes a name may have on the file system of " + top_;
}

// Path text for messages only; every operation goes through fd_.
std::string PosixExtractTarget::PathOf(const std::string& name) const
{
    return JoinPath(path_, name);
}

Result<TargetSpace> PosixExtractTarget::Space()
{
    struct statvfs fs;
    if (::fstatvfs(fd_, &fs) != 0)
        return Fail(FailureKind::Unwritable, "cannot tell the free space of " + top_ + ": " + Reason());
    // A zero fragment size is taken as 1 so the block is never zero. With f_bavail 1000 and
    // f_frsize 4096 the target has 4,096,000 bytes free in blocks of 4096.
    const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : 1;
    return TargetSpace{static_cast<uint64_t>(fs.f_bavail) * block, block};
}

Status PosixExtractTarget::EnterDirectory(const std::string& name)
{
    const std::string path = PathOf(name);
    if (Status safe = CheckSafeName(name, "directory"); !safe)
        return safe;
    // EEXIST is accepted so that an existing directory is reused; a file or link of that name then
    // fails the open below with ENOTDIR or ELOOP and is refused.
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(FailureKind::Unwritable, "cannot create the directory " + path + ": " + Reason());
    const std::optional<OpenedDirectory> entered = OpenDirectoryAt(fd_, name.c_str());
    if (!entered) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Fail(FailureKind::Refused,
                        path + " exists and is not a directory (a symbolic link is never followed)");
        return Fail(FailureKind::Unwritable, "cannot open the directory " + path + ": " + Reason());
    }
    ::close(fd_);
    fd_ = entered->fd;
    path_ = path;
    levels_.push_back({entered->identity, path_.size()});
    return {};
}

Status PosixExtractTarget::LeaveDirectory()
{
    if (levels_.size() <= 1)
        return {};
    const Level& parent = levels_[levels_.size() - 2];
    const std::string parentPath = path_.substr(0, parent.pathLength);
    // The parent is reached by its ".." and compared with the identity recorded on entry: a
    // directory moved elsewhere has a different "..", and the target then stays where it is.
    const std::optional<OpenedDirectory> back = OpenDirectoryAt(fd_, "..");
    if (!back)
        return Fail(FailureKind::Unwritable, "cannot open the directory " + parentPath + " again: " + Reason());
    if (back->identity != parent.identity) {
        ::close(back->fd);
        return Fail(FailureKind::Changed,
                    "the directory " + path_ + " was moved out of " + parentPath + " during the extraction");
    }
    ::close(fd_);
    fd_ = back->fd;
    levels_.pop_back();
    // path_ goes back to the parent's length: entering "a" below a top of 3 characters and leaving
    // again restores those 3 characters.
    path_.resize(parent.pathLength);
    return {};
}

Status PosixExtractTarget::CheckNotImage(const std::string& name) const
{
    struct stat st;
    // The name is not followed, so a link in the way is compared as itself; a missing name or a
    // failed status raises no objection.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (std::find(imageIdentities_.begin(), imageIdentities_.end(), IdentityOf(st)) == imageIdentities_.end())
        return {};
    return Fail(FailureKind::Refused, "refusing to replace " + PathOf(name) + ": it is the image being extracted");
}

Result<std::unique_ptr<OutputFile>> PosixExtractTarget::CreateFile(const std::string& name)
{
    if (Status safe = CheckSafeName(name, "file"); !safe)
        return safe.TakeFailure();
    // Whatever is in the way goes, a link as the link itself, unless it is
    // the image; the new file is then created exclusively, so nothing that
    // appears meanwhile is used.
    if (replace_) {
        if (Status notImage = CheckNotImage(name); !notImage)
            return notImage.TakeFailure();
        // Flag 0 removes only a non-directory: a directory in the way makes unlinkat fail and is
        // reported, and ENOENT just means nothing was there.
        if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
            const std::string reason = Reason();
            return Fail(FailureKind::Unwritable, "cannot replace " + PathOf(name) + ": " + reason);
        }
    }
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Without replace nothing was removed first, so an existing name ends here.
        if (errno == EEXIST)
            return Fail(FailureKind::Unwritable, PathOf(name) + " already exists");
        const std::string reason = Reason();
        return Fail(FailureKind::Unwritable, "cannot create " + PathOf(name) + ": " + reason);
    }
    // The extraction hands over a small file whole and a large one in large
    // pieces: a buffer would only copy them.
    try {
        // Should allocation throw, the descriptor is closed before rethrowing; once constructed,
        // the file owns it.
        return std::unique_ptr<OutputFile>(std::make_unique<PosixUnbufferedFile>(fd));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace vantrel
