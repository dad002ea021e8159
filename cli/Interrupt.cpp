#include "Interrupt.h"

#include <csignal>
#include <initializer_list>
#include <signal.h>

namespace vantrel::cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal)
{
    interrupted = 1;
    std::signal(signal, SIG_DFL);
}
} // namespace

void InstallInterruptHandler()
{
    // Without SA_RESTART, so that a question waiting for its answer returns
    // at once; file reads and writes retry after an interruption.
    // A terminal closing (SIGHUP) or a polite kill (SIGTERM) ends the build
    // as Ctrl-C does: at its next poll, through its own cleanup.
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool InterruptRequested()
{
    return interrupted != 0;
}

} // namespace vantrel::cli
