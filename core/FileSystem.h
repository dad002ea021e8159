#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    // Moves the read position to `offset`; false when the system refuses.
    virtual bool Seek(uint64_t offset) = 0;
};

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // False once any write has failed (a full disk, an I/O error).
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    virtual bool Flush() = 0;
    // Flushes and closes; false when anything written could not be stored.
    virtual bool Close() = 0;
};

// The files the build reads and writes, supplied by the platform.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
    // Creates or truncates. Null when the file cannot be created.
    virtual std::unique_ptr<OutputFile> Create(const std::string& path) = 0;
    virtual std::optional<FileIdentity> Identity(const std::string& path) = 0;
    // The directory that holds the file `path` leads to, after links; `path`
    // itself need not exist yet.
    virtual std::string ParentDirectory(const std::string& path) = 0;
    virtual bool IsRegularFile(const std::string& path) = 0;
    virtual bool Remove(const std::string& path) = 0;
};

} // namespace vantrel
