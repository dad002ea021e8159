#include "Win32DirectoryLister.h"

#include <memory>

#include "Win32Handle.h"
#include "core/Messages.h"

namespace vantrel {

namespace {

bool EndsInSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (EndsInSeparator(directory))
        return directory + name;
    return directory + '\\' + name;
}

bool IsDotEntry(const char* name)
{
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

struct FindCloser {
    void operator()(HANDLE find) const { ::FindClose(find); }
};
// An open search; null for a directory that lists nothing.
using FindHandle = std::unique_ptr<void, FindCloser>;

// One FindFirstFileA search. The first entry comes with the search handle;
// later ones from FindNextFileA. The search is closed on every path.
class FindListing : public DirectoryListing {
public:
    FindListing(std::string directory, FindHandle find, const WIN32_FIND_DATAA& first)
        : directory_(std::move(directory)), find_(std::move(find)), data_(first), pending_(find_ != nullptr)
    {
    }

    Result<Listed> Next(DirectoryEntry& entry) override
    {
        if (!find_)
            return Listed::End;
        if (!pending_) {
            if (!::FindNextFileA(find_.get(), &data_)) {
                if (::GetLastError() == ERROR_NO_MORE_FILES)
                    return Listed::End;
                return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory_));
            }
        }
        pending_ = false;

        entry = DirectoryEntry{};
        entry.name = data_.cFileName;
        entry.isDirectory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!entry.isDirectory) {
            entry.size = (static_cast<uint64_t>(data_.nFileSizeHigh) << 32) | data_.nFileSizeLow;
        } else if (!IsDotEntry(data_.cFileName)) {
            const std::string path = JoinPath(directory_, entry.name);
            const std::optional<FileIdentity> identity = Win32Identity(path);
            if (!identity)
                return Fail(FailureKind::Unreadable, messages::CannotReadEntry(path));
            entry.identity = *identity;
        }
        return Listed::Entry;
    }

private:
    std::string directory_;
    FindHandle find_;
    WIN32_FIND_DATAA data_;
    bool pending_;
};

} // namespace

Result<std::unique_ptr<DirectoryListing>> Win32DirectoryLister::Open(const std::string& directory)
{
    const std::string pattern = JoinPath(directory, "*.*");
    WIN32_FIND_DATAA first{};
    const HANDLE find = ::FindFirstFileA(pattern.c_str(), &first);
    if (find == INVALID_HANDLE_VALUE) {
        // A drive root lists no "." or "..": an empty one has nothing at all.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND)
            return std::unique_ptr<DirectoryListing>(std::make_unique<FindListing>(directory, FindHandle(), first));
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory));
    }
    FindHandle owned(find);
    return std::unique_ptr<DirectoryListing>(std::make_unique<FindListing>(directory, std::move(owned), first));
}

std::optional<FileIdentity> Win32DirectoryLister::Identity(const std::string& directory)
{
    const DWORD attributes = ::GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return Win32Identity(directory);
}

std::string Win32DirectoryLister::Join(const std::string& directory, const std::string& name)
{
    return JoinPath(directory, name);
}

} // namespace vantrel
