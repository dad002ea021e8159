#pragma once
#include <windows.h>

#include "CmdTarget.h"

// A window object around an HWND. Destroying the object destroys the window if
// it still exists.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    void Attach(HWND hwnd) { m_hWnd = hwnd; }
    HWND Detach();
    BOOL DestroyWindow();

    BOOL ShowWindow(int command) const;
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;
    HWND GetDlgItem(int id) const;
    HMENU GetSystemMenu(BOOL revert) const;
    HICON SetIcon(HICON icon, BOOL big) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    HWND m_hWnd = nullptr;

protected:
    // From inside a message handler: leave the message to the system's default
    // processing once the handler returns.
    void Default() { m_defaultRequested = true; }

    bool m_defaultRequested = false;
};
