#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel {

struct DirectoryEntry {
    std::string name; // as the platform lists it, no path
    bool isDirectory = false;
    uint64_t size = 0; // files only: the full length, so that 4 GiB and more can be refused
    // Files only: false when the listing left `size` unknown (0), as
    // DirectoryLister::OpenUnmeasured allows.
    bool measured = true;
    // Files only: the file can also be reached by another path (a hard link,
    // or the entry is a symbolic link), so an output named elsewhere could
    // still be this file.
    bool aliased = false;
    // Directories, and aliased files: what the entry leads to, for loop
    // detection and the output checks.
    FileIdentity identity;
};

enum class Listed {
    Entry, // the entry was filled in
    End,   // no more entries
};

// One open listing of a directory, in the order the build must use.
// "." and ".." may be returned: the scan skips them.
class DirectoryListing {
public:
    virtual ~DirectoryListing() = default;
    // Fills `entry` with the next entry; a failure names what and where.
    virtual Result<Listed> Next(DirectoryEntry& entry) = 0;
    // Opens the file `entry`, the one the last Next gave, whose full path is
    // `path`. The writing pass opens its files only here, in listing order,
    // so that a platform may open and read the next files ahead of it; the
    // failure gives the system's reason, as FileSystem::OpenRead does.
    virtual Result<std::unique_ptr<InputFile>> OpenFile(FileSystem& files, const std::string& path,
                                                        const DirectoryEntry& /*entry*/)
    {
        return files.OpenRead(path);
    }
    // Whether the directory is still the one listed, with the entries it had
    // then: a name added, removed or renamed, or a file put in another's
    // place since, makes it false (the platform tells by the directory's
    // identity and change time, taken before its names were read). True
    // where the platform cannot tell.
    virtual bool Unchanged() { return true; }
};

class DirectoryLister {
public:
    virtual ~DirectoryLister() = default;
    // Fails, naming the directory, when it cannot be listed.
    virtual Result<std::unique_ptr<DirectoryListing>> Open(const std::string& directory) = 0;
    // As Open, for a pass that knows every file's size from an earlier
    // listing and checks it as it reads the file: a platform may leave the
    // sizes of plain files unmeasured, and spare a system call per file.
    virtual Result<std::unique_ptr<DirectoryListing>> OpenUnmeasured(const std::string& directory)
    {
        return Open(directory);
    }
    // The identity of a directory about to be scanned (the source itself).
    virtual std::optional<FileIdentity> Identity(const std::string& directory) = 0;
    // `directory` + separator + `name`, with no doubled separator when
    // `directory` already ends in one.
    virtual std::string Join(const std::string& directory, const std::string& name) = 0;
};

} // namespace vantrel
