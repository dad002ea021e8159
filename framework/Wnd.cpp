/*
 * Thin wrappers that pass the held HWND to the matching system calls; Detach hands the handle out
 * and clears it, and both DestroyWindow and the destructor build on that.
 */
#include "Wnd.h"

CWnd::~CWnd()
{
    DestroyWindow();
}

HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::DestroyWindow()
{
    // Detaching first means a second call, or the destructor after an explicit destroy, finds no
    // handle and does nothing; a handle whose window is already gone fails IsWindow.
    HWND hwnd = Detach();
    return hwnd && ::IsWindow(hwnd) && ::DestroyWindow(hwnd);
}

BOOL CWnd::ShowWindow(int command) const
{
    return ::ShowWindow(m_hWnd, command);
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(RECT* rect) const
{
    if (!::GetClientRect(m_hWnd, rect))
        *rect = RECT{0, 0, 0, 0};
}

HWND CWnd::GetDlgItem(int id) const
{
    return ::GetDlgItem(m_hWnd, id);
}

HMENU CWnd::GetSystemMenu(BOOL revert) const
{
    return ::GetSystemMenu(m_hWnd, revert);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) const
{
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}
