#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/Result.h"
#include "core/system/UpdateFile.h"

namespace vantrel {

// Which file a path leads to, after links: the volume and the file's number on
// it (device and inode on POSIX, volume serial and file index on Windows).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file open for reading. Failures give the system's reason (the caller
// names the file).
class InputFile {
public:
    virtual ~InputFile() = default;
    // Reads up to `capacity` bytes: how many it read, 0 at the end of the file.
    virtual Result<size_t> Read(uint8_t* buffer, size_t capacity) = 0;
    // The length, by a seek to the end; the read position is kept.
    virtual Result<uint64_t> Length() = 0;
    // True when the last Read gave fewer bytes than it was asked for because
    // the file ends there, as far as the platform can tell without a further
    // Read (which gives 0 at the end either way); false when unsure.
    virtual bool StoppedAtEnd() const { return false; }
    // What was opened, as the system says now: for a file opened without
    // that check (ahead of its turn), asked only when its reads do not give
    // what was measured.
    enum class Kind { Regular, Directory, Special };
    virtual Kind OpenedKind() { return Kind::Regular; }
    // Reads up to `capacity` bytes at `offset`: how many it read, 0 past the
    // end. Where the next Read starts afterwards is unspecified. Where a
    // platform says so, two threads may call it at once.
    virtual Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity) = 0;
    // The first offset at or after `offset` that may hold data; the bytes
    // before it are a hole, which reads as zeros. None when only a hole
    // follows; `offset` itself when the system cannot tell.
    virtual std::optional<uint64_t> NextData(uint64_t offset) { return offset; }
};

// Reads from `file` until `size` bytes are in `buffer` or the file ends: how
// many were read.
inline Result<size_t> ReadFully(InputFile& file, uint8_t* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        Result<size_t> got = file.Read(buffer + filled, size - filled);
        if (!got)
            return got;
        if (*got == 0)
            break;
        filled += *got;
    }
    return filled;
}

// A file open for writing, front to back. Failures give the system's reason
// ("No space left on device"); once a write has failed, every further write
// fails too.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status Write(const uint8_t* data, size_t size) = 0;
    // Where the next bytes would be copied to, when the output keeps a buffer
    // of its own: bytes read into it and then passed to Write at that address
    // are taken where they lie, not copied. Empty when there is none.
    virtual std::span<uint8_t> Room() { return {}; }
    virtual Status Flush() = 0;
    // Flushes and closes; fails when anything written could not be stored.
    virtual Status Close() = 0;

    // A regular file may also be written at offsets instead (a whole disc,
    // whose header is written last): its stretches never written stay holes
    // where the file system keeps them, and its length is set at the end.
    virtual bool Positional() const { return false; }
    virtual Status WriteAt(uint64_t /*offset*/, const uint8_t* /*data*/, size_t /*size*/) { return NotPositional(); }
    virtual Status SetSize(uint64_t /*size*/) { return NotPositional(); }

protected:
    static Failure NotPositional() { return Fail(FailureKind::Unwritable, "it is not a regular file"); }
};

// The output path that names the process's standard output: written as it
// is, never replaced, whatever it leads to.
inline constexpr const char* kStandardOutputPath = "-";

// What a path names, after links.
enum class PathKind {
    Missing, // nothing there yet
    Regular, // a regular file
    Other,   // a directory, a device, a pipe, a socket
};

// The files the build reads and writes, supplied by the platform.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a file (never a directory) for reading; the failure gives the
    // system's reason.
    virtual Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) = 0;
    // Opens `path` for writing as it is (a device, a pipe, standard output),
    // creating or truncating a file; the failure gives the system's reason.
    virtual Result<std::unique_ptr<OutputFile>> Create(const std::string& path) = 0;
    // Creates a new file of its own in the directory that holds `target`
    // (after links), and names it in `tempPath`. The failure gives the
    // system's reason.
    virtual Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) = 0;
    // Renames `from` to the file `to` leads to (after links), replacing
    // whatever is there in one step. The failure gives the system's reason.
    virtual Status Replace(const std::string& from, const std::string& to) = 0;
    // Whether the existing file at `path` can be replaced so, asked before
    // anything is written: where the system keeps a read-only file, or one
    // another program holds open, from being replaced, the failure gives its
    // reason.
    virtual Status CheckReplaceable(const std::string& /*path*/) { return {}; }
    virtual std::optional<FileIdentity> Identity(const std::string& path) = 0;
    // The directory that holds the file `path` leads to, after links; `path`
    // itself need not exist yet.
    virtual std::string ParentDirectory(const std::string& path) = 0;
    virtual PathKind Kind(const std::string& path) = 0;
    // Bytes a new file in `directory` may still take; none when unknown.
    virtual std::optional<uint64_t> FreeSpace(const std::string& directory) = 0;
    // Removes the file `path`; the failure gives the system's reason.
    virtual Status Remove(const std::string& path) = 0;

    // Opens the existing regular file `path` to change it in place, held
    // against every other that holds it so (an update, a recovery) while it
    // is open. Refused, with the reason: a file that cannot be written (read
    // only), one another holds (FailureKind::Changed), anything but a
    // regular file.
    virtual Result<std::unique_ptr<UpdateFile>> OpenForUpdate(const std::string& path) = 0;
    // Creates `path`, which must not exist yet, to be written at offsets.
    virtual Result<std::unique_ptr<UpdateFile>> CreateNew(const std::string& path) = 0;
    // The file beside the one `path` leads to (after links) named "." + its
    // name + `suffix`: where what belongs to that file is kept.
    virtual std::string Beside(const std::string& path, const std::string& suffix) = 0;
    // Makes the names in `directory` durable (a file created or removed
    // there), where the system does not on its own.
    virtual Status SyncDirectory(const std::string& /*directory*/) { return {}; }
};

} // namespace vantrel
