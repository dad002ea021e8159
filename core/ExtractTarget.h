#pragma once
#include <memory>
#include <string>

#include "FileSystem.h"
#include "Result.h"

namespace vantrel {

// Where an extraction writes: a directory tree entered one level at a time,
// supplied by the platform. It never leaves its top directory: names are
// single components (CheckSafeName), and nothing that already exists under
// the top is followed if it is a link.
class ExtractTarget {
public:
    virtual ~ExtractTarget() = default;
    // Makes the subdirectory `name` of the current directory (creating it
    // when missing) the current directory. Fails when it cannot be created or
    // opened, or exists as anything but a directory.
    virtual Status EnterDirectory(const std::string& name) = 0;
    // Goes back to the directory that was current before the last
    // EnterDirectory still in force.
    virtual void LeaveDirectory() = 0;
    // Creates the file `name` in the current directory.
    virtual Result<std::unique_ptr<OutputFile>> CreateFile(const std::string& name) = 0;
};

} // namespace vantrel
