#pragma once
#include <memory>

#include "core/system/FileSystem.h"

namespace vantrel {

// A file open for reading, by its descriptor, which it owns and closes.
// Given `wouldWait`, it first asks for bytes only the page cache holds, and
// sets the flag when a read has to wait for the disk.
class PosixInputFile : public InputFile {
public:
    enum class Kind { Regular, Other };
    PosixInputFile(int fd, Kind kind, std::shared_ptr<bool> wouldWait = nullptr)
        : fd_(fd), regular_(kind == Kind::Regular), wouldWait_(std::move(wouldWait))
    {}
    ~PosixInputFile() override;
    PosixInputFile(const PosixInputFile&) = delete;
    PosixInputFile& operator=(const PosixInputFile&) = delete;

    Result<size_t> Read(uint8_t* buffer, size_t capacity) override;
    // A read of a regular file stops short only at its end (the system
    // retries within the file whatever interrupts it short of a fatal
    // signal); one that asked for cached bytes only may also stop where the
    // cache does, which is at a page's start in the file, never inside one.
    bool StoppedAtEnd() const override { return stoppedAtEnd_; }
    Result<uint64_t> Length() override;
    InputFile::Kind OpenedKind() override;
    // One pread: the read position stays where it was, and nothing of the
    // object changes, so that two threads may read at once.
    Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity) override;
    // By lseek's SEEK_DATA; the read position stays where it was.
    std::optional<uint64_t> NextData(uint64_t offset) override;

private:
    int fd_;
    bool regular_;
    bool stoppedAtEnd_ = false;
    uint64_t position_ = 0; // where the next read starts
    std::shared_ptr<bool> wouldWait_;
};

// The system's words for `error`, as a failure to read.
Failure ReadFailure(int error);

// Why a file that is not a regular file is not read.
inline constexpr const char* kNotRegularReason = "it is not a regular file (a pipe, socket or device)";

} // namespace vantrel
