#pragma once
#include "framework/Dialog.h"

// The about box, opened from the main dialog's system menu.
class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
