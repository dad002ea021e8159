#pragma once
#include <cstddef>
#include <cstdint>

#include "core/base/Result.h"

namespace vantrel {

// A regular file open for reading and writing at offsets: an image changed
// in place, or the journal of what it held. Failures give the system's
// reason (the caller names the file).
class UpdateFile {
public:
    virtual ~UpdateFile() = default;
    virtual Result<uint64_t> Size() = 0;
    // Reads exactly `size` bytes at `offset`; bytes past the end fail.
    virtual Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
    virtual Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
    virtual Status SetSize(uint64_t size) = 0;
    // Returns once everything written is on the storage: what a power cut
    // leaves (fdatasync, FlushFileBuffers).
    virtual Status Sync() = 0;
};

} // namespace vantrel
