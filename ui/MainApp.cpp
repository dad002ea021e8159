#include "MainApp.h"

#include "MainDlg.h"

CMainApp theApp;

CMainApp::CMainApp() = default;

CMainApp::~CMainApp() = default;

const MessageMap* CMainApp::GetMessageMap() const
{
    static const MessageMapEntry entries[] = {
        OnCommand<&CWinApp::OnHelp>(ID_HELP, 0),
    };
    static const MessageMap map{CWinApp::GetMessageMap(), entries};
    return &map;
}

// Runs the main dialog; false afterwards, so no message loop follows and the
// program ends.
BOOL CMainApp::InitInstance()
{
    CMainDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
