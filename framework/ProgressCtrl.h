#pragma once
#include "Wnd.h"

// A progress bar control ("msctls_progress32"). Destroying the object destroys
// the bar's window.
class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lower, int upper) const;
    int SetPos(int position) const;
};
