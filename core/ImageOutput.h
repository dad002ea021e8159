#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "FileSystem.h"
#include "Result.h"

namespace vantrel {

// The image's file while the build writes it. A regular file (or a new name)
// is written as a file of its own beside the chosen name, which takes that
// name in one step only when the build ends; whatever was at the name stays
// untouched until then, and a failed build leaves it as it was. A device or
// pipe is written directly.
class ImageOutput {
public:
    // Opens the output for an image of `size` bytes; refuses a file system
    // without room for it. Failures name `path` and give the system's reason.
    static Result<std::unique_ptr<ImageOutput>> Open(FileSystem& files, const std::string& path, uint64_t size);
    ~ImageOutput();

    OutputFile& File() { return *file_; }
    // Closes the file and gives it the chosen name.
    Status Commit();
    // Closes the file and removes what the build wrote, when it can be
    // removed without touching anything else. True when it was removed.
    bool Discard();

private:
    ImageOutput(FileSystem& files, std::string path, std::string tempPath, std::unique_ptr<OutputFile> file)
        : files_(files), path_(std::move(path)), tempPath_(std::move(tempPath)), file_(std::move(file))
    {
    }

    FileSystem& files_;
    std::string path_;
    std::string tempPath_; // empty when written directly
    std::unique_ptr<OutputFile> file_;
    bool closed_ = false;
};

} // namespace vantrel
