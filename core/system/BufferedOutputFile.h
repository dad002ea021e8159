#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/system/FileSystem.h"

namespace vantrel {

// The buffering every platform's output file shares: small writes are
// collected into one 1 MiB buffer, or read straight into it (Room), large
// ones go straight through. A platform supplies only the raw write and
// close. After any failed write every further write fails too, with the
// reason of the first.
class BufferedOutputFile : public OutputFile {
public:
    BufferedOutputFile() : buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

    Status Write(const uint8_t* data, size_t size) final;
    std::span<uint8_t> Room() final;
    Status Flush() final;
    Status Close() final;

protected:
    static constexpr size_t kBufferSize = 1 << 20;

    // Writes all `size` bytes.
    virtual Status WriteRaw(const uint8_t* data, size_t size) = 0;
    // Closes the file.
    virtual Status CloseRaw() = 0;
    // Keeps the first failure: every later call gives it again.
    Status Failed(Failure failure);
    // Before a positional write or a change of size: fails when the file
    // takes none or a write has failed, else writes out what is buffered.
    Status BeforePositional();

private:
    Status WriteThrough(const uint8_t* data, size_t size);

    std::unique_ptr<uint8_t[]> buffer_;
    size_t filled_ = 0;
    std::optional<Failure> failure_;
};

} // namespace vantrel
