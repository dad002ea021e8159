#pragma once
#include <optional>
#include <string>

#include "core/system/BufferedOutputFile.h"

namespace vantrel {

// A file open for writing by its descriptor, which it owns. A regular file
// not opened for appending can also be written at offsets.
class PosixOutputFile : public BufferedOutputFile {
public:
    // `claim`, when given, is a second descriptor of the same file that holds
    // a lock on it from before its name can be found until the object goes
    // (after the file is closed and renamed): the claim of a running writer.
    explicit PosixOutputFile(int fd, int claim = -1) : fd_(fd), claim_(claim) {}
    ~PosixOutputFile() override;
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;

    bool Positional() const override;
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    Status SetSize(uint64_t size) override;

protected:
    Status WriteRaw(const uint8_t* data, size_t size) override;
    Status CloseRaw() override;

private:
    int fd_;
    int claim_;
    mutable std::optional<bool> positional_;
};

// The system's words for `error`, as a failure to write.
Failure WriteFailure(int error);

// The same without a buffer, for a writer that hands over large pieces or a
// small file whole: each Write is written at once, and nothing is allocated
// for a file that takes one write.
class PosixUnbufferedFile : public OutputFile {
public:
    explicit PosixUnbufferedFile(int fd) : fd_(fd) {}
    ~PosixUnbufferedFile() override;
    PosixUnbufferedFile(const PosixUnbufferedFile&) = delete;
    PosixUnbufferedFile& operator=(const PosixUnbufferedFile&) = delete;

    Status Write(const uint8_t* data, size_t size) override;
    Status Flush() override;
    Status Close() override;

private:
    int fd_;
    std::optional<Failure> failure_; // the first
};

} // namespace vantrel
