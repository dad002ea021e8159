#pragma once
#include <optional>
#include <string>

#include <windows.h>

// Finding and reading the windows of the program under test from another
// process. A window is named by its caption, or by "@ID" for the visible
// dialog that holds a control with that id (the progress window has no
// caption).
namespace driver {

constexpr DWORD kDefaultTimeoutMs = 10000;

// The top-level dialog named by `spec` (a visible one unless `visibleOnly` is
// false), or null.
HWND FindDialog(const std::string& spec, bool visibleOnly = true);
// Waits up to `timeoutMs` for FindDialog to find one.
HWND WaitForDialog(const std::string& spec, DWORD timeoutMs);
// Waits until `window` is destroyed or hidden.
bool WaitUntilGone(HWND window, DWORD timeoutMs);
// Waits until no dialog named by `spec` is visible.
bool WaitUntilNone(const std::string& spec, DWORD timeoutMs);

// A control anywhere below `dialog` with the id; id 0 is the dialog itself.
HWND FindControl(HWND dialog, int id);

// WM_GETTEXT across processes; none when the window does not answer in time.
std::optional<std::string> ReadText(HWND window);
bool WriteText(HWND window, const std::string& text);

// The id of the control that has the keyboard focus in the thread of `window`,
// or none when that thread has no focus window.
std::optional<int> FocusedControlId(HWND window);

std::string ClassName(HWND window);

// Pauses between polls of the window list.
void PollPause();

} // namespace driver
