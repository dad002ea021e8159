#pragma once
#include <string>

#include <windows.h>

class CWnd;

// One run of a dialog's data exchange, in one direction.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // The dialog's control `id`, or null when the template has none.
    HWND PrepareCtrl(int id) const;

    BOOL m_bSaveAndValidate; // true: controls -> members
    CWnd* m_pDlgWnd;
};

// The text of control `id` <-> `value`.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// Attaches `control` to the dialog's control `id`, the first time only.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
