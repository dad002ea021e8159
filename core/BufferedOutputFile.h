#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "FileSystem.h"

namespace vantrel {

// The buffering every platform's output file shares: small writes are
// collected into one 1 MiB buffer, or read straight into it (Room), large
// ones go straight through. A platform supplies only the raw write and
// close. After any failed write every further write fails too.
class BufferedOutputFile : public OutputFile {
public:
    BufferedOutputFile() : buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

    bool Write(const uint8_t* data, size_t size) final;
    std::span<uint8_t> Room() final;
    bool Flush() final;
    bool Close() final;

protected:
    static constexpr size_t kBufferSize = 1 << 20;

    // Writes all `size` bytes; false on any failure.
    virtual bool WriteRaw(const uint8_t* data, size_t size) = 0;
    // Closes the file; false when the system reports a failure.
    virtual bool CloseRaw() = 0;

private:
    bool WriteThrough(const uint8_t* data, size_t size);

    std::unique_ptr<uint8_t[]> buffer_;
    size_t filled_ = 0;
    bool failed_ = false;
};

} // namespace vantrel
