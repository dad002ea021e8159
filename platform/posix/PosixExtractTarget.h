#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/system/ExtractTarget.h"

namespace vantrel {

// Extracts below one top directory through directory descriptors: every
// directory is entered with openat(O_NOFOLLOW | O_DIRECTORY) relative to its
// parent, and every file is created with O_CREAT | O_EXCL | O_NOFOLLOW, so
// nothing that already exists under the top (a symbolic link, a hard link, a
// FIFO) is ever written through. Only the current directory is held open,
// whatever the depth: leaving one re-opens its ".." and checks that it is
// still the directory entered.
class PosixExtractTarget : public ExtractTarget {
public:
    // Opens `top`, creating it when missing. Without `replace` an existing
    // `top` must be empty; with it, existing directories are reused and
    // existing files (and links) in the way are removed and created anew,
    // except the file `image` leads to and the name `image` itself (a link,
    // a hard link, the image lying inside `top`): those are never removed.
    // A `top` that is not empty is refused with FailureKind::Refused.
    static Result<std::unique_ptr<PosixExtractTarget>> Open(const std::string& top, bool replace,
                                                            const std::string& image = "");
    ~PosixExtractTarget() override;
    PosixExtractTarget(const PosixExtractTarget&) = delete;
    PosixExtractTarget& operator=(const PosixExtractTarget&) = delete;

    void RemoveTopIfUnused() override;

    const std::string& Top() const override { return top_; }
    Result<TargetSpace> Space() override;
    Status EnterDirectory(const std::string& name) override;
    Status LeaveDirectory() override;
    Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) override;
    // A name longer than the top's file system takes (its NAME_MAX).
    std::optional<std::string> NameProblem(std::string_view name) const override;

private:
    // A directory entered and not yet left.
    struct Level {
        FileIdentity identity;
        size_t pathLength; // of its path, a prefix of path_
    };

    PosixExtractTarget(int topFd, FileIdentity topIdentity, std::string top, bool createdTop, bool replace,
                       std::vector<FileIdentity> image, long nameMax);
    std::string PathOf(const std::string& name) const;
    // Refuses to remove `name` of the current directory when it is the image.
    Status CheckNotImage(const std::string& name) const;

    int fd_; // the current directory: the only descriptor held
    std::string top_;
    bool createdTop_;
    std::string path_; // of the current directory, for messages
    std::vector<Level> levels_;
    bool replace_;
    std::vector<FileIdentity> imageIdentities_;
    long nameMax_; // bytes in a name on the top's file system; -1: no limit
};

} // namespace vantrel
