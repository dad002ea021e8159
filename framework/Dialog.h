#pragma once
#include "Wnd.h"

class CDataExchange;

// A dialog made from a template in the program's resources, either modal
// (DoModal) or modeless (Create). One dialog procedure serves every dialog: it
// finds the object through the window and dispatches through its message map.
class CDialog : public CWnd {
public:
    // With no parent the application's main window becomes the owner.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; the result is what EndDialog was given, or -1
    // when the dialog could not be created.
    INT_PTR DoModal();
    // Creates the dialog as a modeless window; false when that fails.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);

    // Modal: ends the dialog with `result`. Modeless: hides the window.
    void EndDialog(int result);

    // Runs the data exchange: controls -> members when `saveAndValidate`,
    // members -> controls otherwise.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    const MessageMap* GetMessageMap() const override;

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_templateId;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND OwnerWindow() const;
    bool TemplateAtOrigin() const;
    void CenterIfAtOrigin();
    void OnHelpRequest();

    bool m_modal = false;
};
