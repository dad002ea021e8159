#include "Win32DirectoryLister.h"

#include <cwchar>
#include <memory>

#include "Win32Handle.h"
#include "Win32Names.h"
#include "Win32Text.h"
#include "core/messages/Messages.h"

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

bool IsDotEntry(const wchar_t* name)
{
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// A name the active code page cannot hold, with '?' for what it lacks.
std::string ShownName(const wchar_t* name)
{
    std::string shown;
    for (; *name; ++name)
        shown += *name < 0x80 ? static_cast<char>(*name) : '?';
    return shown;
}

struct FindCloser {
    void operator()(HANDLE find) const { ::FindClose(find); }
};
// An open search; null for a directory that lists nothing.
using FindHandle = std::unique_ptr<void, FindCloser>;

// One FindFirstFileW search. The first entry comes with the search handle;
// later ones from FindNextFileW. The search is closed on every path. Names
// are read wide and converted to the active code page (UTF-8 under the
// programs' manifest): a name it cannot hold exactly is refused, never
// taken changed.
class FindListing : public DirectoryListing {
public:
    // `patternUnits`: the length of the directory's search pattern
    // ("directory\\*.*"), in UTF-16 units.
    FindListing(std::string directory, FindHandle find, const WIN32_FIND_DATAW& first, size_t patternUnits)
        : directory_(std::move(directory)), find_(std::move(find)), data_(first), pending_(find_ != nullptr),
          pattern_(patternUnits)
    {}

    Result<Listed> Next(DirectoryEntry& entry) override
    {
        if (!find_)
            return Listed::End;
        if (!pending_) {
            if (!::FindNextFileW(find_.get(), &data_)) {
                if (::GetLastError() == ERROR_NO_MORE_FILES)
                    return Listed::End;
                return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory_));
            }
        }
        pending_ = false;

        entry = DirectoryEntry{};
        std::optional<std::string> name = ActiveFromWide(data_.cFileName);
        if (!name)
            return Fail(FailureKind::Refused,
                        "the name \"" + ShownName(data_.cFileName) + "\" in " + directory_ +
                            " cannot be read in this system's code page (Windows 10 version 1903 or later reads "
                            "every name as UTF-8)");
        // A name Windows' path rules change when it is opened (a dot or space
        // at its end dropped, a device's name taken for the device) would
        // open another file, or none: refused by name.
        // As the POSIX listing does: a path the file calls cannot take (the
        // entry's path is the pattern with the name in place of "*.*").
        if (!IsDotEntry(data_.cFileName) && pattern_ + std::wcslen(data_.cFileName) >= MAX_PATH + 3)
            return Fail(FailureKind::Refused, messages::PathTooLong(JoinPath(directory_, *name)));
        if (!IsDotEntry(data_.cFileName)) {
            if (const std::optional<std::string> problem = WindowsNameProblem(*name))
                return Fail(
                    FailureKind::Refused,
                    messages::UnstorableName(JoinPath(directory_, *name), "cannot be opened by its name: " + *problem));
        }
        entry.name = std::move(*name);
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
    WIN32_FIND_DATAW data_;
    bool pending_;
    size_t pattern_;
};

} // namespace

Result<std::unique_ptr<DirectoryListing>> Win32DirectoryLister::Open(const std::string& directory)
{
    const std::optional<std::wstring> pattern = WideFromActive(JoinPath(directory, "*.*"));
    WIN32_FIND_DATAW first{};
    if (!pattern)
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory));
    // The program's file calls take paths of fewer than MAX_PATH units (it
    // declares no long paths): a longer one is refused as what it is.
    if (pattern->size() >= MAX_PATH)
        return Fail(FailureKind::Refused, messages::PathTooLong(directory));
    const HANDLE find = ::FindFirstFileW(pattern->c_str(), &first);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A drive root lists no "." or "..": an empty one has nothing at all.
        if (error == ERROR_FILE_NOT_FOUND)
            return std::unique_ptr<DirectoryListing>(
                std::make_unique<FindListing>(directory, FindHandle(), first, pattern->size()));
        // A path past the system's limit is not found, in the system's words.
        if (error == ERROR_FILENAME_EXCED_RANGE)
            return Fail(FailureKind::Refused, messages::PathTooLong(directory));
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory));
    }
    FindHandle owned(find);
    return std::unique_ptr<DirectoryListing>(
        std::make_unique<FindListing>(directory, std::move(owned), first, pattern->size()));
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
