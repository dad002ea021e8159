#pragma once
#include <memory>
#include <string>

#include "core/FileSystem.h"
#include "core/Result.h"
#include "disc/DiscStreamWriter.h"

namespace vantrel::cli {

// A file written at offsets by its descriptor, which it owns. The stretches
// never written (in front of the partition, the padding) stay holes.
class PositionalFile : public disc::DiscOutput {
public:
    explicit PositionalFile(int fd) : fd_(fd) {}
    ~PositionalFile() override;

    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    bool SetSize(uint64_t size) override;
    bool Close() override;
    std::string Reason() const override { return reason_; }

private:
    bool Failed(int error);

    int fd_;
    std::string reason_;
};

// A file of its own beside `target`, made by the platform (its name and
// permissions, as for a plain image) and opened to be written at offsets.
Result<std::unique_ptr<PositionalFile>> CreatePositionalBeside(FileSystem& files, const std::string& target,
                                                               std::string& tempPath);

} // namespace vantrel::cli
