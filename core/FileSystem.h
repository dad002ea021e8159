#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Result.h"

namespace vantrel {

// Which file a path leads to, after links: the volume and the file's number on
// it (device and inode on POSIX, volume serial and file index on Windows).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class InputFile {
public:
    virtual ~InputFile() = default;
    // Reads up to `capacity` bytes; `got` is 0 at the end of the file.
    // False on a read error.
    virtual bool Read(uint8_t* buffer, size_t capacity, size_t& got) = 0;
    // The length, by a seek to the end; the read position is kept.
    virtual std::optional<uint64_t> Length() = 0;
    // True when the last Read gave fewer bytes than it was asked for because
    // the file ends there, as far as the platform can tell without a further
    // Read (which gives 0 at the end either way); false when unsure.
    virtual bool StoppedAtEnd() const { return false; }
    // Moves the read position to `offset`; false when the system refuses.
    virtual bool Seek(uint64_t offset) = 0;
    // Reads up to `capacity` bytes at `offset`, as Seek and then Read would,
    // in one call where the system has one; where the next Read starts
    // afterwards is unspecified. Where a platform says so, two threads may
    // call it at once.
    virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got)
    {
        return Seek(offset) && Read(buffer, capacity, got);
    }
    // The first offset at or after `offset` that may hold data; the bytes
    // before it are a hole, which reads as zeros. None when only a hole
    // follows; `offset` itself when the system cannot tell.
    virtual std::optional<uint64_t> NextData(uint64_t offset) { return offset; }
    // The system's words for the last failure ("Input/output error").
    virtual std::string Reason() const { return ""; }
};

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // False once any write has failed (a full disk, an I/O error).
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    // Where the next bytes would be copied to, when the output keeps a buffer
    // of its own: bytes read into it and then passed to Write at that address
    // are taken where they lie, not copied. Empty when there is none.
    virtual std::span<uint8_t> Room() { return {}; }
    virtual bool Flush() = 0;
    // Flushes and closes; false when anything written could not be stored.
    virtual bool Close() = 0;
    // The system's words for the first failure ("No space left on device").
    virtual std::string Reason() const { return ""; }
};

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
    // Opens `path` for writing as it is (a device, a pipe), creating or
    // truncating a file; the failure gives the system's reason.
    virtual Result<std::unique_ptr<OutputFile>> Create(const std::string& path) = 0;
    // Creates a new file of its own in the directory that holds `target`
    // (after links), and names it in `tempPath`. The failure gives the
    // system's reason.
    virtual Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) = 0;
    // Renames `from` to the file `to` leads to (after links), replacing
    // whatever is there in one step. The failure gives the system's reason.
    virtual Status Replace(const std::string& from, const std::string& to) = 0;
    virtual std::optional<FileIdentity> Identity(const std::string& path) = 0;
    // The directory that holds the file `path` leads to, after links; `path`
    // itself need not exist yet.
    virtual std::string ParentDirectory(const std::string& path) = 0;
    virtual PathKind Kind(const std::string& path) = 0;
    // Bytes a new file in `directory` may still take; none when unknown.
    virtual std::optional<uint64_t> FreeSpace(const std::string& directory) = 0;
    virtual bool Remove(const std::string& path) = 0;
};

} // namespace vantrel
