#pragma once
#include <string>

#include "framework/DataExchange.h"
#include "framework/Dialog.h"

// The main window: six path fields filled through their "..." buttons, Build
// and Exit. The build itself is the core's; this dialog only collects the
// paths and answers the build's questions through a CDialogBuildHost.
class CMainDlg : public CDialog {
public:
    explicit CMainDlg(CWnd* pParent = nullptr);
    ~CMainDlg() override;

    const MessageMap* GetMessageMap() const override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBrowsePartition();
    void OnBrowseApploader();
    void OnBrowseDol();
    void OnBrowseSource();
    void OnBuild();
    void OnBrowseBi2();
    void OnBrowseBoot();

private:
    // Lets the user pick an existing file, offering `initialName`; the choice
    // goes into `member` and all six fields are refreshed.
    void BrowseForFile(const char* initialName, std::string& member);

    std::string m_partitionPath;
    std::string m_dolPath;
    std::string m_sourceDir;
    std::string m_apploaderPath;
    std::string m_bootPath;
    std::string m_bi2Path;
    HICON m_hIcon;

    // A build runs inside OnBuild while its polls dispatch this dialog's
    // messages: a second Build press is ignored then, and Exit is held back
    // until the build has ended.
    bool m_building = false;
    bool m_exitPending = false;
};
