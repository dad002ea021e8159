#include "PosixDirectoryLister.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "PosixInputFile.h"
#include "ReadAheadWindow.h"
#include "core/base/PathJoin.h"
#include "core/messages/Messages.h"

namespace vantrel {

namespace {

unsigned char FoldCase(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

// The whole directory is read and sorted when it is opened; Next then hands
// the entries out one by one. The directory stays open while the listing
// lives: its files are opened relative to it, without walking their path
// again, and the next of them ahead of the writer.
class SortedListing : public DirectoryListing {
public:
    SortedListing(OpenDir dir, const struct stat& listed, std::vector<DirectoryEntry> entries, ReadAhead readAhead)
        : dir_(std::move(dir)), listed_(listed), entries_(std::move(entries)), window_(::dirfd(dir_.get()), readAhead)
    {}

    bool Unchanged() override
    {
        struct stat now;
        return ::fstat(::dirfd(dir_.get()), &now) == 0 && now.st_ino == listed_.st_ino &&
               now.st_dev == listed_.st_dev && now.st_ctim.tv_sec == listed_.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == listed_.st_ctim.tv_nsec;
    }

    Result<Listed> Next(DirectoryEntry& entry) override
    {
        if (next_ == entries_.size())
            return Listed::End;
        entry = entries_[next_++];
        return Listed::Entry;
    }

    // No further metadata call: the length the listing measured is what the
    // build reads, and a file that changed since is caught by that read.
    Result<std::unique_ptr<InputFile>> OpenFile(FileSystem& files, const std::string& path,
                                                const DirectoryEntry& entry) override
    {
        if (next_ == 0 || entries_[next_ - 1].name != entry.name)
            return files.OpenRead(path);
        const int fd = window_.Take(entries_, next_ - 1);
        if (fd < 0)
            return Fail(FailureKind::Unreadable, std::strerror(errno));
        return std::unique_ptr<InputFile>(
            std::make_unique<PosixInputFile>(fd, PosixInputFile::Kind::Regular, window_.WaitFlag()));
    }

private:
    OpenDir dir_;
    struct stat listed_; // the directory's status before its names were read
    std::vector<DirectoryEntry> entries_;
    ReadAheadWindow window_; // declared after dir_: closes its files first
    size_t next_ = 0;
};

// File systems that make files up as they are read and report no size for
// them (/proc, /sys and their kind): their files cannot go into an image.
bool IsSynthetic(const struct statfs& fs)
{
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

bool ReportsNoSizes(int dirFd)
{
    struct statfs fs;
    return ::fstatfs(dirFd, &fs) == 0 && IsSynthetic(fs);
}

// A link that leads to a file of such a file system, judged by where it
// leads.
bool LeadsToNoSizes(const std::string& path)
{
    struct statfs fs;
    return ::statfs(path.c_str(), &fs) == 0 && IsSynthetic(fs);
}

// Whether this process may read a file of this mode and owner by the
// permission bits that apply to it, without a further system call; when they
// say no, the system may still allow it (an ACL entry): it is asked then.
bool ReadableByMode(const struct stat& st)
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

// The first eight bytes of a name as ListsBefore compares them, as one
// number: names whose keys differ are in the keys' order, and only names
// that agree in them need the full comparison.
uint64_t SortKey(const std::string& name)
{
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < name.size() ? FoldCase(static_cast<unsigned char>(name[i])) : 0);
    return key;
}

} // namespace

// One name as the directory gives it.
struct PosixDirectoryLister::Found {
    std::string name;
    ino_t inode;
    unsigned char type;
};

// What the system says of a name, after links: its status, or the error.
struct PosixDirectoryLister::NameStatus {
    struct stat st;
    int error;
};

// The working space of one listing, kept from one directory to the next: a
// tree of many directories then costs no fresh memory for each.
struct PosixDirectoryLister::Scratch {
    std::vector<Found> found;
    std::vector<NameStatus> statuses;
    std::vector<uint32_t> byInode; // those that need a status
    std::vector<uint32_t> order;   // all, in the listing order
    std::vector<uint64_t> keys;
};

PosixDirectoryLister::PosixDirectoryLister(ReadAhead readAhead)
    : readAhead_(readAhead), scratch_(std::make_unique<Scratch>())
{}

PosixDirectoryLister::~PosixDirectoryLister() = default;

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
    return List(directory, Sizes::Measured);
}

Result<std::unique_ptr<DirectoryListing>> PosixDirectoryLister::OpenUnmeasured(const std::string& directory)
{
    return List(directory, Sizes::FromDirectoryOnly);
}

Result<std::unique_ptr<DirectoryListing>> PosixDirectoryLister::List(const std::string& directory, Sizes sizes)
{
    OpenDir dir(::opendir(directory.c_str()));
    if (!dir && errno == ENAMETOOLONG)
        return Fail(FailureKind::Refused, messages::PathTooLong(directory));
    if (!dir)
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, std::strerror(errno)));
    const int dirFd = ::dirfd(dir.get());
    struct stat listed;
    if (::fstat(dirFd, &listed) != 0)
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, std::strerror(errno)));
    const bool synthetic = ReportsNoSizes(dirFd);
    if (Status read = ReadNames(dir.get(), directory); !read)
        return read.TakeFailure();
    Examine(dirFd, sizes, synthetic);
    Sort();
    Result<std::vector<DirectoryEntry>> entries = Judge(directory, dirFd, sizes, synthetic);
    if (!entries)
        return entries.TakeFailure();
    return std::unique_ptr<DirectoryListing>(
        std::make_unique<SortedListing>(std::move(dir), listed, std::move(*entries), readAhead_));
}

Status PosixDirectoryLister::ReadNames(void* dir, const std::string& directory)
{
    std::vector<Found>& found = scratch_->found;
    found.clear();
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(static_cast<DIR*>(dir));
        if (!d) {
            if (errno != 0)
                return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, std::strerror(errno)));
            return {};
        }
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            found.push_back({d->d_name, d->d_ino, d->d_type});
    }
}

// A plain file the directory itself calls one needs no status when its size
// is not wanted; everything else does.
static bool NeedsStatus(unsigned char type, bool measured, bool synthetic)
{
    return measured || type != DT_REG || synthetic;
}

void PosixDirectoryLister::Examine(int dirFd, Sizes sizes, bool synthetic)
{
    // In the order of their inodes, which on most file systems is close to
    // the order they lie in on the disk, for a tree not yet in memory.
    const std::vector<Found>& found = scratch_->found;
    std::vector<NameStatus>& statuses = scratch_->statuses;
    std::vector<uint32_t>& byInode = scratch_->byInode;
    statuses.resize(found.size());
    byInode.clear();
    for (size_t i = 0; i < found.size(); ++i) {
        statuses[i].error = 0;
        if (NeedsStatus(found[i].type, sizes == Sizes::Measured, synthetic))
            byInode.push_back(static_cast<uint32_t>(i));
    }
    std::sort(byInode.begin(), byInode.end(), [&](uint32_t a, uint32_t b) { return found[a].inode < found[b].inode; });
    for (const uint32_t i : byInode) {
        if (::fstatat(dirFd, found[i].name.c_str(), &statuses[i].st, 0) != 0)
            statuses[i].error = errno;
    }
}

void PosixDirectoryLister::Sort()
{
    const std::vector<Found>& found = scratch_->found;
    std::vector<uint32_t>& order = scratch_->order;
    std::vector<uint64_t>& keys = scratch_->keys;
    order.resize(found.size());
    keys.resize(found.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
        keys[i] = SortKey(found[i].name);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : ListsBefore(found[a].name, found[b].name);
    });
}

// Judged in the listing order, so that the first problem reported is the
// same on every run.
Result<std::vector<DirectoryEntry>> PosixDirectoryLister::Judge(const std::string& directory, int dirFd, Sizes sizes,
                                                                bool synthetic)
{
    std::vector<Found>& found = scratch_->found;
    const std::vector<NameStatus>& statuses = scratch_->statuses;
    const size_t prefix = JoinPath(directory, "").size();
    std::vector<DirectoryEntry> entries;
    entries.reserve(found.size());
    for (const uint32_t i : scratch_->order) {
        const std::string& name = found[i].name;
        const struct stat& st = statuses[i].st;
        if (const int error = statuses[i].error) {
            struct stat link;
            const bool isLink =
                ::fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            if (isLink && error == ELOOP)
                return Fail(FailureKind::Refused, messages::LinkLoop(Join(directory, name)));
            if (isLink && error == ENOENT)
                return Fail(FailureKind::Refused, messages::BrokenLink(Join(directory, name)));
            return Fail(FailureKind::Unreadable,
                        messages::CannotReadEntry(Join(directory, name), std::strerror(error)));
        }
        if (prefix + name.size() >= PATH_MAX)
            return Fail(FailureKind::Refused, messages::PathTooLong(Join(directory, name)));
        DirectoryEntry entry;
        entry.name = std::move(found[i].name);
        if (!NeedsStatus(found[i].type, sizes == Sizes::Measured, synthetic)) {
            // Whether it can be read, and how long it is, its open and its
            // read will tell.
            entry.measured = false;
            entries.push_back(std::move(entry));
            continue;
        }
        const bool link = found[i].type == DT_LNK || found[i].type == DT_UNKNOWN;
        if (!S_ISDIR(st.st_mode) &&
            (!S_ISREG(st.st_mode) || synthetic || (link && LeadsToNoSizes(Join(directory, entry.name)))))
            return Fail(FailureKind::Refused, messages::NotARegularFile(Join(directory, entry.name)));
        if (!S_ISDIR(st.st_mode) && !ReadableByMode(st) &&
            ::faccessat(dirFd, entry.name.c_str(), R_OK, AT_EACCESS) != 0)
            return Fail(FailureKind::Unreadable,
                        messages::UnableToOpen(Join(directory, entry.name), std::strerror(errno)));
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (!entry.isDirectory) {
            entry.size = static_cast<uint64_t>(st.st_size);
            entry.aliased = st.st_nlink > 1 || link;
        }
        if (entry.isDirectory || entry.aliased)
            entry.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        entries.push_back(std::move(entry));
    }
    return entries;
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
