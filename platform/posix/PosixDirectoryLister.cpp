#include "PosixDirectoryLister.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory));
    const int dirFd = ::dirfd(dir.get());
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0)
                return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory));
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(dirFd, d->d_name, &st, 0) != 0) {
            const int error = errno;
            struct stat link;
            const bool dangling = (error == ENOENT || error == ELOOP) &&
                                  ::fstatat(dirFd, d->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(link.st_mode);
            if (dangling)
                return Fail(FailureKind::Refused, messages::BrokenLink(Join(directory, name)));
            return Fail(FailureKind::Unreadable, messages::CannotReadEntry(Join(directory, name)));
        }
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
