#pragma once
#include <memory>

#include "core/FileSystem.h"

namespace vantrel {

// A file open for reading, by its descriptor, which it owns and closes.
// Given `wouldWait`, it first asks for bytes only the page cache holds, and
// sets the flag when a read has to wait for the disk.
class PosixInputFile : public InputFile {
public:
    explicit PosixInputFile(int fd, std::shared_ptr<bool> wouldWait = nullptr)
        : fd_(fd), wouldWait_(std::move(wouldWait))
    {
    }
    ~PosixInputFile() override;
    PosixInputFile(const PosixInputFile&) = delete;
    PosixInputFile& operator=(const PosixInputFile&) = delete;

    bool Read(uint8_t* buffer, size_t capacity, size_t& got) override;
    std::optional<uint64_t> Length() override;
    bool Seek(uint64_t offset) override;
    std::string Reason() const override { return reason_; }

private:
    bool Failed();

    int fd_;
    std::shared_ptr<bool> wouldWait_;
    std::string reason_;
};

} // namespace vantrel
