#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/ExtractTarget.h"

namespace vantrel {

// Extracts below one top directory through directory descriptors: every
// directory is entered with openat(O_NOFOLLOW | O_DIRECTORY) relative to its
// parent, and every file is created with O_CREAT | O_EXCL | O_NOFOLLOW, so
// nothing that already exists under the top (a symbolic link, a hard link, a
// FIFO) is ever written through.
class PosixExtractTarget : public ExtractTarget {
public:
    // Opens `top`, creating it when missing. Without `replace` an existing
    // `top` must be empty; with it, existing directories are reused and
    // existing files (and links) in the way are removed and created anew.
    // A `top` that is not empty is refused with FailureKind::Refused.
    static Result<std::unique_ptr<PosixExtractTarget>> Open(const std::string& top, bool replace);
    ~PosixExtractTarget() override;

    Status EnterDirectory(const std::string& name) override;
    void LeaveDirectory() override;
    Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) override;

private:
    PosixExtractTarget(int topFd, std::string top, bool replace);
    std::string PathOf(const std::string& name) const;

    struct Level {
        int fd;
        std::string path;
    };
    std::vector<Level> levels_;
    bool replace_;
};

} // namespace vantrel
