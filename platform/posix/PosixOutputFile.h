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

} // namespace vantrel
