#pragma once

namespace vantrel::cli {

// Ctrl-C asks the running build to cancel at its next poll. A second Ctrl-C
// ends the program at once.
void InstallInterruptHandler();
bool InterruptRequested();

} // namespace vantrel::cli
