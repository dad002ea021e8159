#pragma once
#include <memory>

#include "core/build/BuildHost.h"
#include "framework/Wnd.h"

class CProgressDlg;

// Answers the build's questions with the program's windows: message boxes,
// the save dialog, the progress window and a one-message poll of the queue;
// while a large file is copied, the whole queue every megabyte.
class CDialogBuildHost : public vantrel::BuildHost {
public:
    // `mainDialog` owns the progress window and receives its cancel request.
    explicit CDialogBuildHost(CWnd& mainDialog);
    ~CDialogBuildHost() override;
    CDialogBuildHost(const CDialogBuildHost&) = delete;
    CDialogBuildHost& operator=(const CDialogBuildHost&) = delete;

    void ShowMessage(vantrel::MessageKind kind, const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> ChooseOutput() override;
    void OpenProgress(uint32_t entryCount, uint64_t dataBytes, const std::string& status) override;
    void SetProgressPos(int32_t position) override;
    void CloseProgress() override;
    vantrel::Status Poll() override;
    // Between the megabytes of a large file: repaints, the bar and a Cancel
    // click are handled; the cancel request it finds waits for the next Poll.
    void Copying() override;

private:
    CWnd& m_mainDialog;
    std::unique_ptr<CProgressDlg> m_progress;
    bool m_cancelSeen = false; // a WM_BUILD_CANCEL taken off the queue by Copying
};
