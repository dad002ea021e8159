/*
 * Locates, waits for and reads the windows of another process for the test driver. FindDialog runs
 * EnumWindows with a Search record that MatchTopLevel fills: only dialog-class windows are kept,
 * matched by caption or by holding a child with a given id. The wait functions poll FindDialog or
 * the window itself, pausing between tries, until a GetTickCount deadline. Text goes through
 * SendMessageTimeoutA, so a target that does not answer makes the call fail instead of hanging the
 * driver.
 */
#include "Windows.h"

#include <vector>

namespace driver {

namespace {

// Limit for each message sent by ReadText and WriteText.
constexpr UINT kReadTimeoutMs = 5000;
constexpr char kDialogClass[] = "#32770";

// Passed through the LPARAM of EnumWindows; a nonzero controlId selects matching by child id,
// otherwise the caption is compared.
struct Search {
    bool visibleOnly = true;
    std::string caption;
    int controlId = 0; // when searching by "@ID"
    HWND found = nullptr;
};

bool IsDialog(HWND window)
{
    return ClassName(window) == kDialogClass;
}

// Returns TRUE to keep enumerating and FALSE once a match is stored, so the first matching dialog
// in EnumWindows order wins.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    if ((search->visibleOnly && !::IsWindowVisible(window)) || !IsDialog(window))
        return TRUE;
    bool match;
    // GetDlgItem looks only at direct children of the top-level window.
    if (search->controlId != 0) {
        HWND child = ::GetDlgItem(window, search->controlId);
        match = child != nullptr;
    } else {
        // The caption kept by the system: no message to a thread that may be busy.
        char caption[512] = {};
        ::GetWindowTextA(window, caption, sizeof caption);
        // The comparison is exact and case-sensitive.
        match = search->caption == caption;
    }
    if (!match)
        return TRUE;
    search->found = window;
    return FALSE;
}

struct ChildSearch {
    int id;
    HWND found = nullptr;
};

// Stores the first descendant, in EnumChildWindows order, whose id matches, and stops the
// enumeration there.
BOOL CALLBACK MatchChild(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<ChildSearch*>(param);
    if (::GetDlgCtrlID(window) != search->id)
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

// Empty when GetClassNameA fails, since the buffer starts zeroed.
std::string ClassName(HWND window)
{
    char name[256] = {};
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

void PollPause()
{
    ::Sleep(10);
}

HWND FindDialog(const std::string& spec, bool visibleOnly)
{
    Search search;
    search.visibleOnly = visibleOnly;
    // Only a spec longer than one character that starts with "@" is read as an id through atoi;
    // anything else, a lone "@" included, is compared as a caption.
    if (spec.size() > 1 && spec[0] == '@')
        search.controlId = std::atoi(spec.c_str() + 1);
    else
        search.caption = spec;
    ::EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDialog(const std::string& spec, DWORD timeoutMs)
{
    // The unsigned subtraction stays correct when GetTickCount wraps; the search runs at least
    // once even with a zero timeout.
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (HWND found = FindDialog(spec))
            return found;
        if (::GetTickCount() - start >= timeoutMs)
            return nullptr;
        PollPause();
    }
}

bool WaitUntilGone(HWND window, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    // A destroyed window and a merely hidden one both count as gone.
    while (::IsWindow(window) && ::IsWindowVisible(window)) {
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        PollPause();
    }
    return true;
}

bool WaitUntilNone(const std::string& spec, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (FindDialog(spec)) {
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        PollPause();
    }
    return true;
}

HWND FindControl(HWND dialog, int id)
{
    // Id 0 names the dialog itself, so callers can read the caption as control 0.
    if (id == 0)
        return dialog;
    // A direct child first: nested dialogs (explorer-style file dialogs) may
    // reuse the id further down.
    if (HWND direct = ::GetDlgItem(dialog, id))
        return direct;
    ChildSearch search{id};
    ::EnumChildWindows(dialog, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<std::string> ReadText(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kReadTimeoutMs, &length))
        return std::nullopt;
    // Sized from WM_GETTEXTLENGTH plus two zero bytes, and WM_GETTEXT is told the full size, so
    // the string built from the buffer is always terminated; text that grew between the two
    // messages is cut.
    std::vector<char> buffer(length + 2, '\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL,
                               kReadTimeoutMs, &copied))
        return std::nullopt;
    return std::string(buffer.data());
}

bool WriteText(HWND window, const std::string& text)
{
    DWORD_PTR result = 0;
    // True only when the message arrives in time and the control answers with a nonzero result.
    return ::SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL,
                                 kReadTimeoutMs, &result) != 0 &&
           result != 0;
}

std::optional<int> FocusedControlId(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    // Reads the focus from the GUI thread's state without sending it a message; a focused window
    // without an id yields 0.
    if (!::GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr)
        return std::nullopt;
    return ::GetDlgCtrlID(info.hwndFocus);
}

} // namespace driver
