#pragma once
#include <string>

namespace vantrel {

// The terminal a command-line program runs in, supplied by the platform:
// whether its streams are a terminal, and the user's interrupt (Ctrl-C, the
// terminal closing, a polite request to end), which cancels.
class Terminal {
public:
    enum class Stream { Input, Output, Error };

    virtual ~Terminal() = default;
    virtual bool IsTerminal(Stream stream) const = 0;
    // From now on an interrupt asks for a cancel at the next poll instead of
    // ending the program; a second one ends it at once.
    virtual void CatchInterrupts() = 0;
    virtual bool InterruptRequested() const = 0;
    // Whether `path` leads to the file standard output writes to.
    virtual bool IsStandardOutput(const std::string& path) const = 0;
};

} // namespace vantrel
