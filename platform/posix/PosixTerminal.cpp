#include "PosixTerminal.h"

#include <csignal>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal)
{
    interrupted = 1;
    std::signal(signal, SIG_DFL);
}

} // namespace

bool PosixTerminal::IsTerminal(Stream stream) const
{
    const int fd = stream == Stream::Input ? STDIN_FILENO : stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    return ::isatty(fd) != 0;
}

void PosixTerminal::CatchInterrupts()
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

bool PosixTerminal::InterruptRequested() const
{
    return interrupted != 0;
}

bool PosixTerminal::IsStandardOutput(const std::string& path) const
{
    struct stat out, named;
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

} // namespace vantrel
