#pragma once
#include "core/system/Terminal.h"

namespace vantrel {

// SIGINT, SIGTERM and SIGHUP are the interrupt.
class PosixTerminal : public Terminal {
public:
    bool IsTerminal(Stream stream) const override;
    void CatchInterrupts() override;
    bool InterruptRequested() const override;
    bool IsStandardOutput(const std::string& path) const override;
};

} // namespace vantrel
