#pragma once
#include "framework/WinApp.h"

// The application: runs the main dialog and ends when it closes.
class CMainApp : public CWinApp {
public:
    CMainApp();
    ~CMainApp() override;

    BOOL InitInstance() override;
    const MessageMap* GetMessageMap() const override;
};

extern CMainApp theApp;
