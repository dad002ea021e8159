#pragma once
#include "core/system/UpdateFile.h"

namespace vantrel {

// A regular file open for reading and writing at offsets by its descriptor,
// which it owns (and with it any lock taken on it).
class PosixUpdateFile : public UpdateFile {
public:
    explicit PosixUpdateFile(int fd) : fd_(fd) {}
    ~PosixUpdateFile() override;
    PosixUpdateFile(const PosixUpdateFile&) = delete;
    PosixUpdateFile& operator=(const PosixUpdateFile&) = delete;

    Result<uint64_t> Size() override;
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    Status SetSize(uint64_t size) override;
    Status Sync() override;

private:
    int fd_;
};

} // namespace vantrel
