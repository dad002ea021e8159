/*
 * Moves text between dialog controls and members, and attaches control objects, through the
 * dialog's window; a missing control leaves the value untouched.
 */
#include "DataExchange.h"

#include "Wnd.h"

HWND CDataExchange::PrepareCtrl(int id) const
{
    return m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value)
{
    const HWND control = pDX->PrepareCtrl(id);
    if (!control)
        return;
    if (!pDX->m_bSaveAndValidate) {
        ::SetWindowTextA(control, value.c_str());
        return;
    }
    const int length = ::GetWindowTextLengthA(control);
    // One byte more than the reported length for the terminator; the count GetWindowTextA returns
    // then trims it, and an empty or failing read gives an empty string.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    const int got = ::GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    value = std::move(text);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    if (control.m_hWnd)
        return;
    control.Attach(pDX->PrepareCtrl(id));
}
