#pragma once
#include "Win32Handle.h"
#include "core/system/UpdateFile.h"

namespace vantrel {

// A file on a disk open for reading and writing at offsets by its handle,
// which it owns; the handle shares nothing but reading, so no other writer
// opens the file while it lives.
class Win32UpdateFile : public UpdateFile {
public:
    explicit Win32UpdateFile(Win32Handle handle) : handle_(std::move(handle)) {}

    Result<uint64_t> Size() override;
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    Status SetSize(uint64_t size) override;
    Status Sync() override;

private:
    Win32Handle handle_;
};

} // namespace vantrel
