/*
 * Keeps the application object in a global that the Afx functions read, and runs the program from
 * WinMain: Start stores the instance, fills a default name and registers the progress bar class,
 * InitInstance decides whether Run's message loop runs, and the main window pointer is cleared
 * before returning.
 */
#include "WinApp.h"

#include <commctrl.h>

#include "MessageBox.h"
#include "Wnd.h"

namespace {

// Set by the constructor and cleared only by the destructor of that same object; null before any
// application object is constructed.
CWinApp* g_app = nullptr;

std::string NameFromModule(HINSTANCE instance)
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(instance, path, MAX_PATH);
    // GetModuleFileNameA returns MAX_PATH when it truncates, so the length is capped there; for
    // example "C:\bin\tool.exe" gives "tool".
    std::string name(path, length < MAX_PATH ? length : MAX_PATH);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

CWinApp::CWinApp(const char* appName)
{
    if (appName)
        m_appName = appName;
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::Start(HINSTANCE instance)
{
    m_hInstance = instance;
    if (m_appName.empty())
        m_appName = NameFromModule(instance);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
}

BOOL CWinApp::InitInstance()
{
    return FALSE;
}

int CWinApp::Run()
{
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        // GetMessageA returns -1 on an error, which ends the program with -1; 0 means WM_QUIT,
        // whose wParam becomes the exit code.
        if (got == -1)
            return -1;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void CWinApp::OnHelp()
{
    const std::string text = AfxLoadString(IDS_APP_HELP);
    if (!text.empty())
        AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    // Falls back to the executable's own module when no application exists or Start has not yet
    // run.
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleA(nullptr);
}

const char* AfxGetAppName()
{
    return g_app ? g_app->m_appName.c_str() : "";
}

std::string AfxLoadString(UINT id)
{
    // LoadStringA with a zero length would hand back a pointer to read-only
    // memory; a buffer of the largest string a table entry can hold is simpler.
    std::string text(4096, '\0');
    const int length = ::LoadStringA(AfxGetInstanceHandle(), id, text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->Start(instance);
    int result = 0;
    if (app->InitInstance())
        result = app->Run();
    app->m_pMainWnd = nullptr;
    return result;
}
