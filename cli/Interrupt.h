#pragma once

namespace vantrel::cli {

// Ctrl-C (and SIGTERM or SIGHUP) asks the running build to cancel at its next
// poll. A second one ends the program at once.
void InstallInterruptHandler();
bool InterruptRequested();

} // namespace vantrel::cli
