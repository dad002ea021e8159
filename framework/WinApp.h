#pragma once
#include <string>

#include <windows.h>

#include "CmdTarget.h"
#include "FrameworkIds.h"

class CWnd;

// The application object. A program defines exactly one, as a global; the
// framework's WinMain initialises it and calls InitInstance.
class CWinApp : public CCmdTarget {
public:
    // With no name the application is named after its executable's file name,
    // without the directory and the extension.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // False ends the program at once; true runs the message loop.
    virtual BOOL InitInstance();
    // The message loop; its result is the process's exit code.
    virtual int Run();

    // The Help command: shows the program's string IDS_APP_HELP, how to use it.
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    std::string m_appName;

private:
    friend int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);
    void Start(HINSTANCE instance);
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
const char* AfxGetAppName();

// Loads a string resource of the program; empty when there is none.
std::string AfxLoadString(UINT id);
