#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/system/ExtractTarget.h"

namespace vantrel {

class Win32Handle;

// Extracts below one top directory with the guarantees of the POSIX target,
// by Windows' means. Every directory entered is opened without following a
// link (FILE_FLAG_OPEN_REPARSE_POINT) and its name's attributes are read:
// one that is a symbolic link or a junction is refused, never entered. Each directory entered stays open,
// without delete sharing, until it is left, so that none on the way can be
// renamed, moved or replaced meanwhile and the paths below the top keep
// leading where they led. Every file is created with CREATE_NEW, which never
// opens what is already there (a link included); with `replace`, a file (or
// a link to one) in the way is replaced by renaming a new file over its
// name, never deleted through it. Names are single components
// that Windows stores as given: besides CheckSafeName's rules, a name with a
// character Windows forbids in names (<>:"|?* and controls), one ending in a
// dot or a space, a device name (CON, NUL, COM1, ...) and one that is not
// UTF-8 are refused.
class Win32ExtractTarget : public ExtractTarget {
public:
    // As PosixExtractTarget::Open: creates `top` when missing; without
    // `replace` an existing `top` must be empty (FailureKind::Refused); with
    // it, what is in the way is removed, except the image (as named, or the
    // file it leads to).
    static Result<std::unique_ptr<Win32ExtractTarget>> Open(const std::string& top, bool replace,
                                                            const std::string& image = "");

    ~Win32ExtractTarget() override;
    Win32ExtractTarget(const Win32ExtractTarget&) = delete;
    Win32ExtractTarget& operator=(const Win32ExtractTarget&) = delete;

    void RemoveTopIfUnused() override;
    const std::string& Top() const override { return top_; }
    Result<TargetSpace> Space() override;
    Status EnterDirectory(const std::string& name) override;
    Status LeaveDirectory() override;
    Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) override;
    // A name Windows cannot store as it is (WindowsNameProblem).
    std::optional<std::string> NameProblem(std::string_view name) const override;

private:
    struct Level {
        std::unique_ptr<Win32Handle> handle; // held without delete sharing
        size_t pathLength;                   // of its path, a prefix of path_
    };

    Win32ExtractTarget(std::unique_ptr<Win32Handle> top, std::string path, bool createdTop, bool replace,
                       std::vector<FileIdentity> image);
    std::string PathOf(const std::string& name) const;
    Status CheckNotImage(const std::string& path) const;
    Result<std::unique_ptr<OutputFile>> ReplaceByRename(const std::string& path);

    std::string top_;
    bool createdTop_;
    std::string path_; // of the current directory
    std::vector<Level> levels_;
    bool replace_;
    std::vector<FileIdentity> imageIdentities_;
};

// The header names no system header: windows.h would rename CreateFile.

} // namespace vantrel
