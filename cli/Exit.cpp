/*
 * Maps a failure to an exit status and ends a command: Usage gives 2, Cancelled 130, every other
 * kind 1, with the failure's text printed on standard error through Printable.
 */
#include <cstdio>

#include "Commands.h"
#include "ImageCommandSupport.h"
#include "Wording.h"

namespace vantrel::cli {

int ExitStatusOf(const Failure& failure)
{
    switch (failure.kind) {
    case FailureKind::Usage: return kExitUsage;
    case FailureKind::Cancelled: return kExitCancelled;
    default: return kExitFailed;
    }
}

int Finish(const Status& status)
{
    if (status)
        return kExitOk;
    std::fprintf(stderr, "vantrel: %s\n", Printable(CommandLineText(status.failure().text)).c_str());
    return ExitStatusOf(status.failure());
}

} // namespace vantrel::cli
