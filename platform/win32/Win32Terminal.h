#pragma once
#include "core/system/Terminal.h"

namespace vantrel {

// The console a command-line program runs in. Ctrl-C, Ctrl-Break and the
// console closing (and the session ending) are the interrupt, caught with
// SetConsoleCtrlHandler. While the object lives, a console that standard
// output or standard error writes to shows UTF-8 (the text the program
// writes, see README): its output code page is set to UTF-8 and put back when
// the object goes, or when a second interrupt ends the program at once.
class Win32Terminal : public Terminal {
public:
    Win32Terminal();
    ~Win32Terminal() override;
    Win32Terminal(const Win32Terminal&) = delete;
    Win32Terminal& operator=(const Win32Terminal&) = delete;

    bool IsTerminal(Stream stream) const override;
    void CatchInterrupts() override;
    bool InterruptRequested() const override;
    bool IsStandardOutput(const std::string& path) const override;
};

} // namespace vantrel
