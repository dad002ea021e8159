#pragma once
#include "core/BufferedOutputFile.h"

namespace vantrel {

// A file open for writing by its descriptor, which it owns.
class PosixOutputFile : public BufferedOutputFile {
public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override;

protected:
    bool WriteRaw(const uint8_t* data, size_t size) override;
    bool CloseRaw() override;

private:
    int fd_;
};

} // namespace vantrel
