#include "Interrupt.h"

#include <csignal>
#include <signal.h>

namespace vantrel::cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int)
{
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}
} // namespace

void InstallInterruptHandler()
{
    // Without SA_RESTART, so that a question waiting for its answer returns
    // at once; file reads and writes retry after an interruption.
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested()
{
    return interrupted != 0;
}

} // namespace vantrel::cli
