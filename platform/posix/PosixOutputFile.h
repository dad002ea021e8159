#pragma once
#include <optional>
#include <string>

#include "core/BufferedOutputFile.h"

namespace vantrel {

// A file open for writing by its descriptor, which it owns. A regular file
// not opened for appending can also be written at offsets.
class PosixOutputFile : public BufferedOutputFile {
public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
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
    mutable std::optional<bool> positional_;
};

// The system's words for `error`, as a failure to write.
Failure WriteFailure(int error);

} // namespace vantrel
