/*
 * Answers the build's callbacks with message boxes, a save dialog and a modeless progress window,
 * and keeps the windows responsive during a build on the calling thread by pumping the queue. Poll
 * handles one queued message per call and turns WM_BUILD_CANCEL into a Cancelled status. Copying
 * drains the whole queue but only records a cancel in m_cancelSeen, which the next Poll reports
 * before reading the queue. SetProgressPos does nothing before OpenProgress and after
 * CloseProgress.
 */
#include "DialogBuildHost.h"

#include "FileFilter.h"
#include "ProgressDlg.h"
#include "framework/FileDialog.h"
#include "framework/MessageBox.h"
#include "res/resource.h"

namespace {

// Yes and No, the stop icon, No as the default button.
constexpr UINT kYesNoStyle = MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2;
static_assert(kYesNoStyle == 0x114);

} // namespace

CDialogBuildHost::CDialogBuildHost(CWnd& mainDialog) : m_mainDialog(mainDialog)
{}

CDialogBuildHost::~CDialogBuildHost() = default;

// The message kind is ignored; every message gets a plain OK box.
void CDialogBuildHost::ShowMessage(vantrel::MessageKind, const std::string& text)
{
    AfxMessageBox(text, MB_OK);
}

bool CDialogBuildHost::AskYesNo(const std::string& text)
{
    // Any answer other than Yes counts as No.
    return AfxMessageBox(text, kYesNoStyle) == IDYES;
}

std::optional<std::string> CDialogBuildHost::ChooseOutput()
{
    CFileDialog dialog(FALSE, "*.*", "partition1.img", OFN_OVERWRITEPROMPT, kAllFilesFilter);
    if (dialog.DoModal() != IDOK)
        return std::nullopt;
    return dialog.GetPathName();
}

void CDialogBuildHost::OpenProgress(uint32_t entryCount, uint64_t, const std::string& status)
{
    // A second call replaces the progress object made by the first.
    m_progress = std::make_unique<CProgressDlg>(&m_mainDialog);
    // Should the window fail to appear, the build still runs to its end; its
    // calls on the missing window do nothing.
    m_progress->Create(IDD_PROGRESS);
    m_progress->ShowWindow(SW_SHOW);
    m_progress->SetRange32(0, static_cast<int>(entryCount));
    m_progress->SetPos(0);
    m_progress->SetStatusText(status);
}

void CDialogBuildHost::SetProgressPos(int32_t position)
{
    if (m_progress)
        m_progress->SetPos(position);
}

void CDialogBuildHost::CloseProgress()
{
    m_progress.reset();
}

vantrel::Status CDialogBuildHost::Poll()
{
    if (m_cancelSeen) {
        m_cancelSeen = false;
        return vantrel::Cancelled();
    }
    MSG msg;
    if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return {};
    // The cancel message is consumed here and not dispatched.
    if (msg.message == WM_BUILD_CANCEL)
        return vantrel::Cancelled();
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
    return {};
}

void CDialogBuildHost::Copying()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_BUILD_CANCEL) {
            m_cancelSeen = true;
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}
