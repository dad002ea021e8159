#pragma once
#include <string>

#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "framework/ProgressCtrl.h"

// Posted by the progress window's Cancel to the main dialog; the build's poll
// takes it off the queue and stops the writing pass.
constexpr UINT WM_BUILD_CANCEL = WM_USER + 20;

// The modeless window shown while the writing pass copies the files: a status
// line, a bar and a Cancel button.
class CProgressDlg : public CDialog {
public:
    explicit CProgressDlg(CWnd* pParent);
    ~CProgressDlg() override;

    void SetRange32(int lower, int upper);
    void SetPos(int position);
    void SetStatusText(std::string text);

    const MessageMap* GetMessageMap() const override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;

private:
    CWnd* m_pParent;
    CProgressCtrl m_progress;
    std::string m_statusText;
};
