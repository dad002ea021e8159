#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/Result.h"
#include "core/build/OutputForm.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// The output file while a build (or `vantrel disc`) writes it. A regular
// file (or a new name) is written as a file of its own beside the chosen
// name, which takes that name in one step only when the writing ends;
// whatever was at the name stays untouched until then, and a failure leaves
// it as it was. A device, a pipe or standard output is written directly,
// unless the planned output must be written at offsets: then it is refused.
class ImageOutput {
public:
    // Opens `path` for `planned`; refuses a file system without room for it.
    // Failures name `path` and give the system's reason.
    static Result<std::unique_ptr<ImageOutput>> Open(FileSystem& files, const std::string& path,
                                                     const PlannedOutput& planned);
    ~ImageOutput();

    // Where the partition image is written, front to back.
    OutputFile& File() { return writer_ ? *writer_ : *file_; }
    // Closes the file and gives it the chosen name.
    Status Commit();
    // Closes the file and removes what was written, when it can be removed
    // without touching anything else: true when it was removed, false when
    // it was written directly (nothing of its own to remove); the failure
    // gives the system's reason why it could not be.
    Result<bool> Discard();
    // The file of its own that is written beside the chosen name; empty when
    // written directly.
    const std::string& TempPath() const { return tempPath_; }

private:
    ImageOutput(FileSystem& files, std::string path, const char* noun, std::string tempPath,
                std::unique_ptr<OutputFile> file, const PlannedOutput& planned)
        : files_(files), path_(std::move(path)), noun_(noun), tempPath_(std::move(tempPath)), file_(std::move(file)),
          writer_(planned.Wrap(*file_))
    {}

    FileSystem& files_;
    std::string path_;
    const char* noun_;
    std::string tempPath_; // empty when written directly
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<OutputFile> writer_; // writes into file_, when the form has one
    bool closed_ = false;
};

} // namespace vantrel
