#include "ProgressDlg.h"

#include "res/resource.h"

CProgressDlg::CProgressDlg(CWnd* pParent) : CDialog(IDD_PROGRESS, pParent), m_pParent(pParent)
{}

CProgressDlg::~CProgressDlg() = default;

const MessageMap* CProgressDlg::GetMessageMap() const
{
    static const MessageMapEntry entries[] = {
        OnCommand<&CProgressDlg::OnCancel>(IDC_PROGRESS_CANCEL),
    };
    static const MessageMap map{CDialog::GetMessageMap(), entries};
    return &map;
}

void CProgressDlg::SetRange32(int lower, int upper)
{
    m_progress.SetRange32(lower, upper);
}

void CProgressDlg::SetPos(int position)
{
    m_progress.SetPos(position);
}

void CProgressDlg::SetStatusText(std::string text)
{
    m_statusText = std::move(text);
    UpdateData(FALSE);
}

void CProgressDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_PROGRESS_BAR, m_progress);
    DDX_Text(pDX, IDC_PROGRESS_TEXT, m_statusText);
}

// Enter must not close the window.
void CProgressDlg::OnOK()
{}

// The cancel request goes into the queue before the window hides, so the
// build's next poll finds it.
void CProgressDlg::OnCancel()
{
    if (m_pParent)
        m_pParent->PostMessage(WM_BUILD_CANCEL, 0, 0);
    CDialog::OnCancel();
}
