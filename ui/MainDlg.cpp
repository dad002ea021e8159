/*
 * Runs the main window in which six paths are entered or chosen and a build is started.
 * DoDataExchange ties each edit control to a string member, so handlers call UpdateData(TRUE)
 * before reading members and UpdateData(FALSE) after changing them. OnBuild runs the whole build
 * synchronously with a CDialogBuildHost that pumps messages, so other handlers can run while
 * m_building is set. OnOK then only records the exit request, and OnBuild ends the dialog once the
 * build has returned.
 */
#include "MainDlg.h"

#include <shlobj.h>

#include "AboutDlg.h"
#include "DialogBuildHost.h"
#include "FileFilter.h"
#include "core/build/BuildOperation.h"
#include "framework/FileDialog.h"
#include "framework/WinApp.h"
#include "platform/win32/Win32DirectoryLister.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Text.h"
#include "res/resource.h"

namespace {

constexpr const char* kFolderTitle = "Select a Starting Directory";

} // namespace

CMainDlg::CMainDlg(CWnd* pParent)
    : CDialog(IDD_MAIN_DIALOG, pParent), m_hIcon(::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME)))
{}

// The icon is a shared resource icon and is not destroyed.
CMainDlg::~CMainDlg() = default;

// Both tables are built once, on the first call, and the map names CDialog's map as its base.
const MessageMap* CMainDlg::GetMessageMap() const
{
    static const MessageMapEntry entries[] = {
        OnMessage<&CMainDlg::OnSysCommand>(WM_SYSCOMMAND),
        OnMessage<&CMainDlg::OnPaint>(WM_PAINT),
        OnMessage<&CMainDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
        OnCommand<&CMainDlg::OnBrowsePartition>(IDC_BROWSE_PARTITION),
        OnCommand<&CMainDlg::OnBrowseApploader>(IDC_BROWSE_APPLOADER),
        OnCommand<&CMainDlg::OnBrowseDol>(IDC_BROWSE_DOL),
        OnCommand<&CMainDlg::OnBrowseSource>(IDC_BROWSE_SOURCE),
        OnCommand<&CMainDlg::OnBuild>(IDC_BUILD),
        OnCommand<&CMainDlg::OnBrowseBi2>(IDC_BROWSE_BI2),
        OnCommand<&CMainDlg::OnBrowseBoot>(IDC_BROWSE_BOOT),
    };
    static const MessageMap map{CDialog::GetMessageMap(), entries};
    return &map;
}

void CMainDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, IDC_PARTITION_PATH, m_partitionPath);
    DDX_Text(pDX, IDC_DOL_PATH, m_dolPath);
    DDX_Text(pDX, IDC_SOURCE_DIR, m_sourceDir);
    DDX_Text(pDX, IDC_APPLOADER_PATH, m_apploaderPath);
    DDX_Text(pDX, IDC_BOOT_PATH, m_bootPath);
    DDX_Text(pDX, IDC_BI2_PATH, m_bi2Path);
}

BOOL CMainDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // The separator and the About entry are added together, and only when the string resource
    // loads non-empty.
    if (HMENU systemMenu = GetSystemMenu(FALSE)) {
        const std::string aboutText = AfxLoadString(IDS_ABOUTBOX);
        if (!aboutText.empty()) {
            ::AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText.c_str());
        }
    }
    // The same icon serves as the large and the small one.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    return TRUE;
}

void CMainDlg::OnOK()
{
    // An OK that arrives while RunBuild pumps messages is recorded instead of ending the dialog
    // under the running build; OnBuild honours it after RunBuild returns.
    if (m_building) {
        m_exitPending = true;
        return;
    }
    CDialog::OnOK();
}

// Esc, the close box, Alt+F4 and Close in the system menu leave the window open.
void CMainDlg::OnCancel()
{}

void CMainDlg::OnSysCommand(UINT nID, LPARAM)
{
    // The low four bits of a WM_SYSCOMMAND id are used by the system, so they are masked off
    // before the comparison.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

// While minimised the dialog draws its icon centred in the client area.
void CMainDlg::OnPaint()
{
    if (!IsIconic()) {
        Default();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    // Centres the icon, the +1 rounding an odd leftover up; e.g. a 37-pixel-wide client and a
    // 32-pixel icon give x = (37 - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

HCURSOR CMainDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CMainDlg::BrowseForFile(const char* initialName, std::string& member)
{
    // Reads the controls first so the later UpdateData(FALSE) does not overwrite edits not yet
    // stored in the other members.
    UpdateData(TRUE);
    CFileDialog dialog(TRUE, "*.*", initialName, OFN_FILEMUSTEXIST, kAllFilesFilter);
    // On cancel neither the member nor the controls change.
    if (dialog.DoModal() != IDOK)
        return;
    member = dialog.GetPathName();
    UpdateData(FALSE);
}

void CMainDlg::OnBrowsePartition()
{
    BrowseForFile("partition.bin", m_partitionPath);
}
void CMainDlg::OnBrowseApploader()
{
    BrowseForFile("apploader.img", m_apploaderPath);
}
void CMainDlg::OnBrowseDol()
{
    BrowseForFile("main.dol", m_dolPath);
}
void CMainDlg::OnBrowseBoot()
{
    BrowseForFile("boot.bin", m_bootPath);
}
void CMainDlg::OnBrowseBi2()
{
    BrowseForFile("bi2.bin", m_bi2Path);
}

void CMainDlg::OnBrowseSource()
{
    UpdateData(TRUE);
    IMalloc* allocator = nullptr;
    // Without the shell allocator the returned item list could not be freed, so the browser is not
    // shown.
    if (::SHGetMalloc(&allocator) != S_OK || !allocator)
        return;

    char displayName[MAX_PATH] = {};
    BROWSEINFOA info{};
    info.hwndOwner = m_hWnd;
    info.pidlRoot = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = kFolderTitle;
    // Only file-system folders can be confirmed.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    info.lpfn = nullptr;
    info.lParam = 0;

    if (LPITEMIDLIST items = ::SHBrowseForFolderA(&info)) {
        // The path read wide: in UTF-8 it may take more than MAX_PATH bytes.
        wchar_t path[MAX_PATH] = {};
        // A choice that has no file-system path, or that ActiveFromWide cannot convert, leaves
        // m_sourceDir unchanged.
        if (::SHGetPathFromIDListW(items, path)) {
            if (std::optional<std::string> chosen = vantrel::ActiveFromWide(path)) {
                m_sourceDir = std::move(*chosen);
                UpdateData(FALSE);
            }
        }
        // The item list is freed whether or not a path was taken from it, and before the allocator
        // is released.
        allocator->Free(items);
    }
    allocator->Release();
}

void CMainDlg::OnBuild()
{
    // Guards against re-entry: the host's message pumping can deliver another Build click while
    // RunBuild is running.
    if (m_building)
        return;
    UpdateData(TRUE);
    const vantrel::BuildInputs inputs{
        .partitionPath = m_partitionPath,
        .dolPath = m_dolPath,
        .apploaderPath = m_apploaderPath,
        .sourceDir = m_sourceDir,
        .bi2Path = m_bi2Path,
        .bootPath = m_bootPath,
    };
    // The host, file system and lister live only for this one build.
    CDialogBuildHost host(*this);
    vantrel::Win32FileSystem files;
    vantrel::Win32DirectoryLister lister;

    m_building = true;
    vantrel::RunBuild(inputs, vantrel::BuildEnvironment{host, files, lister});
    m_building = false;

    // An OK pressed during the build closes the dialog now that RunBuild has returned.
    if (m_exitPending) {
        m_exitPending = false;
        CDialog::OnOK();
    }
}
