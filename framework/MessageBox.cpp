/*
 * Shows a message box owned by the main window only while that window exists, otherwise with no
 * owner.
 */
#include "MessageBox.h"

#include "WinApp.h"
#include "Wnd.h"

int AfxMessageBox(const std::string& text, UINT type)
{
    if ((type & MB_ICONMASK) == 0)
        type |= MB_ICONEXCLAMATION;
    const CWnd* main = AfxGetMainWnd();
    HWND owner = main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
    return ::MessageBoxA(owner, text.c_str(), AfxGetAppName(), type);
}
