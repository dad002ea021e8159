#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// Room on the file system that holds an extraction's top directory.
struct TargetSpace {
    uint64_t freeBytes = 0;
    uint64_t blockSize = 1; // every file takes whole blocks of this size
};

// Where an extraction writes: a directory tree entered one level at a time,
// supplied by the platform. It never leaves its top directory: names are
// single components (CheckSafeName), and nothing that already exists under
// the top is followed if it is a link.
class ExtractTarget {
public:
    virtual ~ExtractTarget() = default;
    // The top directory, as messages name it.
    virtual const std::string& Top() const = 0;
    // The failure says why the system cannot tell.
    virtual Result<TargetSpace> Space() = 0;
    // Makes the subdirectory `name` of the current directory (creating it
    // when missing) the current directory. Fails when it cannot be created or
    // opened, or exists as anything but a directory.
    virtual Status EnterDirectory(const std::string& name) = 0;
    // Goes back to the directory that was current before the last
    // EnterDirectory still in force. Fails when that directory is no longer
    // the one entered (the tree was moved meanwhile) or cannot be opened.
    virtual Status LeaveDirectory() = 0;
    // Creates the file `name` in the current directory.
    virtual Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) = 0;
    // Why the target's file system cannot store `name` (one component, safe)
    // as it is, if it cannot: longer than a name may be there, or against
    // the system's rules. Every name is asked before anything is written.
    virtual std::optional<std::string> NameProblem(std::string_view /*name*/) const { return std::nullopt; }
    // After an extraction that failed: removes the top directory when it was
    // made for it and nothing was written into it, so that a refusal leaves
    // nothing behind.
    virtual void RemoveTopIfUnused() {}
};

} // namespace vantrel
