#pragma once
#include <string>

#include "core/BufferedOutputFile.h"

namespace vantrel {

// A file open for writing by its descriptor, which it owns.
class PosixOutputFile : public BufferedOutputFile {
public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override;
    std::string Reason() const override { return reason_; }

protected:
    bool WriteRaw(const uint8_t* data, size_t size) override;
    bool CloseRaw() override;

private:
    int fd_;
    std::string reason_; // of the first failure
};

// The same without a buffer, for a writer that hands over large pieces or a
// small file whole: each Write is written at once, and nothing is allocated
// for a file that takes one write.
class PosixUnbufferedFile : public OutputFile {
public:
    explicit PosixUnbufferedFile(int fd) : fd_(fd) {}
    ~PosixUnbufferedFile() override;
    PosixUnbufferedFile(const PosixUnbufferedFile&) = delete;
    PosixUnbufferedFile& operator=(const PosixUnbufferedFile&) = delete;

    bool Write(const uint8_t* data, size_t size) override;
    bool Flush() override { return reason_.empty(); }
    bool Close() override;
    std::string Reason() const override { return reason_; }

private:
    int fd_;
    std::string reason_; // of the first failure
};

} // namespace vantrel
