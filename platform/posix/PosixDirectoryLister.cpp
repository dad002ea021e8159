#include "PosixDirectoryLister.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "core/Messages.h"
#include "core/PathJoin.h"

namespace vantrel {

namespace {

unsigned char FoldCase(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The whole directory is read and sorted when it is opened; Next then hands
// the entries out one by one.
class SortedListing : public DirectoryListing {
public:
    explicit SortedListing(std::vector<DirectoryEntry> entries) : entries_(std::move(entries)) {}

    Result<Listed> Next(DirectoryEntry& entry) override
    {
        if (next_ == entries_.size())
            return Listed::End;
        entry = std::move(entries_[next_++]);
        return Listed::Entry;
    }

private:
    std::vector<DirectoryEntry> entries_;
    size_t next_ = 0;
};

// File systems that make files up as they are read and report no size for
// them (/proc, /sys and their kind): their files cannot go into an image.
bool ReportsNoSizes(int dirFd)
{
    struct statfs fs;
    if (::fstatfs(dirFd, &fs) != 0)
        return false;
    constexpr unsigned long kSynthetic[] = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x73636673, // securityfs
        0x27e0eb,   // cgroup
        0x63677270, // cgroup2
        0x62656570, // configfs
    };
    for (const unsigned long type : kSynthetic) {
        if (static_cast<unsigned long>(fs.f_type) == type)
            return true;
    }
    return false;
}

// Whether this process may read a file of this mode and owner: the
// permission bits that apply to it, without a further system call.
bool Readable(const struct stat& st)
{
    static const uid_t user = ::geteuid();
    if (user == 0)
        return true;
    if (st.st_uid == user)
        return (st.st_mode & S_IRUSR) != 0;
    if (st.st_gid == ::getegid())
        return (st.st_mode & S_IRGRP) != 0;
    static const std::vector<gid_t> groups = [] {
        std::vector<gid_t> list(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        list.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(list.size()), list.data()), 0)));
        return list;
    }();
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & S_IRGRP) != 0;
    return (st.st_mode & S_IROTH) != 0;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

bool ListsBefore(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
        const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

Result<std::unique_ptr<DirectoryListing>> PosixDirectoryLister::Open(const std::string& directory)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir)
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, std::strerror(errno)));
    const int dirFd = ::dirfd(dir.get());
    const bool synthetic = ReportsNoSizes(dirFd);
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0)
                return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, std::strerror(errno)));
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(dirFd, d->d_name, &st, 0) != 0) {
            const int error = errno;
            struct stat link;
            const bool isLink = ::fstatat(dirFd, d->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            if (isLink && error == ELOOP)
                return Fail(FailureKind::Refused, messages::LinkLoop(Join(directory, name)));
            if (isLink && error == ENOENT)
                return Fail(FailureKind::Refused, messages::BrokenLink(Join(directory, name)));
            return Fail(FailureKind::Unreadable, messages::CannotReadEntry(Join(directory, name), std::strerror(error)));
        }
        const std::string path = Join(directory, name);
        if (path.size() >= PATH_MAX)
            return Fail(FailureKind::Refused, messages::PathTooLong(path));
        if (!S_ISDIR(st.st_mode) && (!S_ISREG(st.st_mode) || synthetic))
            return Fail(FailureKind::Refused, messages::NotARegularFile(path));
        if (!S_ISDIR(st.st_mode) && !Readable(st))
            return Fail(FailureKind::Unreadable, messages::UnableToOpen(path, std::strerror(EACCES)));
        DirectoryEntry entry;
        entry.name = name;
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (!entry.isDirectory) {
            entry.size = static_cast<uint64_t>(st.st_size);
            entry.aliased = st.st_nlink > 1 || d->d_type == DT_LNK || d->d_type == DT_UNKNOWN;
        }
        if (entry.isDirectory || entry.aliased)
            entry.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return ListsBefore(a.name, b.name); });
    return std::unique_ptr<DirectoryListing>(std::make_unique<SortedListing>(std::move(entries)));
}

std::optional<FileIdentity> PosixDirectoryLister::Identity(const std::string& directory)
{
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string PosixDirectoryLister::Join(const std::string& directory, const std::string& name)
{
    return JoinPath(directory, name);
}

} // namespace vantrel
