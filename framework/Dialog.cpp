#include "Dialog.h"

#include "DataExchange.h"
#include "WinApp.h"

namespace {

// Messages whose result a dialog procedure returns itself instead of storing
// it in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message)
{
    switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM: return true;
    default: return false;
    }
}

} // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent)
{}

CDialog::~CDialog()
{
    // Cut the window loose first, so that the messages of its destruction do
    // not reach an object that is half destroyed.
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        ::SetWindowLongPtrA(m_hWnd, DWLP_USER, 0);
        ::DestroyWindow(Detach());
    }
    m_hWnd = nullptr;
}

const MessageMap* CDialog::GetMessageMap() const
{
    static const MessageMapEntry entries[] = {
        OnCommand<&CDialog::OnOK>(IDOK),
        OnCommand<&CDialog::OnCancel>(IDCANCEL),
        OnMessage<&CDialog::OnHelpRequest>(WM_HELP),
    };
    static const MessageMap map{CCmdTarget::GetMessageMap(), entries};
    return &map;
}

HWND CDialog::OwnerWindow() const
{
    if (m_pParentWnd && m_pParentWnd->m_hWnd)
        return m_pParentWnd->m_hWnd;
    const CWnd* main = AfxGetMainWnd();
    if (main && main != this && main->m_hWnd && ::IsWindow(main->m_hWnd))
        return main->m_hWnd;
    return nullptr;
}

INT_PTR CDialog::DoModal()
{
    m_modal = true;
    const INT_PTR result = ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_templateId), OwnerWindow(),
                                             &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    m_modal = false;
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_templateId = templateId;
    if (parent)
        m_pParentWnd = parent;
    m_modal = false;
    const HWND hwnd = ::CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(templateId), OwnerWindow(),
                                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

void CDialog::EndDialog(int result)
{
    if (!m_hWnd)
        return;
    if (m_modal)
        ::EndDialog(m_hWnd, result);
    else
        ::ShowWindow(m_hWnd, SW_HIDE);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    if (!m_hWnd)
        return FALSE;
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*)
{}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// F1 arrives as WM_HELP; on its own (without Shift, Ctrl or Alt) it becomes
// the Help command, which the application handles unless the dialog does.
void CDialog::OnHelpRequest()
{
    for (const int modifier : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
        if (::GetKeyState(modifier) < 0)
            return;
    }
    SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
}

// Whether the dialog's template places it at 0,0 (standard or extended form).
bool CDialog::TemplateAtOrigin() const
{
    const HINSTANCE instance = AfxGetInstanceHandle();
    const HRSRC found = ::FindResourceA(instance, MAKEINTRESOURCEA(m_templateId), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    const HGLOBAL loaded = found ? ::LoadResource(instance, found) : nullptr;
    const auto* bytes = static_cast<const BYTE*>(loaded ? ::LockResource(loaded) : nullptr);
    const DWORD size = found ? ::SizeofResource(instance, found) : 0;
    auto word = [bytes](DWORD at) { return static_cast<WORD>(bytes[at] | (bytes[at + 1] << 8)); };
    if (!bytes || size < 14)
        return false;
    const bool extended = size >= 22 && word(0) == 1 && word(2) == 0xFFFF;
    const DWORD at = extended ? 18 : 10; // x, then y
    return word(at) == 0 && word(at + 2) == 0;
}

// A popup whose template lies at 0,0 without DS_CENTER is centred over its
// owner, or on the screen when it has no visible owner.
void CDialog::CenterIfAtOrigin()
{
    const LONG_PTR style = ::GetWindowLongPtrA(m_hWnd, GWL_STYLE);
    if ((style & (DS_CENTER | WS_CHILD)) || !TemplateAtOrigin())
        return;
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    RECT window;
    if (!::GetWindowRect(m_hWnd, &window))
        return;

    RECT workArea;
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0))
        workArea = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    RECT area = workArea;
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);

    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    LONG x = area.left + (area.right - area.left - width) / 2;
    LONG y = area.top + (area.bottom - area.top - height) / 2;
    if (x + width > workArea.right)
        x = workArea.right - width;
    if (y + height > workArea.bottom)
        y = workArea.bottom - height;
    if (x < workArea.left)
        x = workArea.left;
    if (y < workArea.top)
        y = workArea.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    CCmdTarget* target = this;
    const MessageMapEntry* entry = FindMessageEntry(message, wParam);
    if (!entry && message == WM_COMMAND && AfxGetApp()) {
        // Commands the dialog does not handle go on to the application.
        target = AfxGetApp();
        entry = target->FindMessageEntry(message, wParam);
    }
    if (!entry)
        return FALSE;

    // Handlers can run message loops that dispatch to this dialog again, so
    // the default-processing request is kept per call.
    const bool outerRequest = m_defaultRequested;
    m_defaultRequested = false;
    const LRESULT result = entry->thunk(*target, wParam, lParam);
    const bool useDefault = m_defaultRequested;
    m_defaultRequested = outerRequest;

    if (useDefault)
        return FALSE;
    if (ReturnsResultDirectly(message))
        return static_cast<INT_PTR>(result);
    if (m_hWnd)
        ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        const BOOL setFocus = self->OnInitDialog();
        self->CenterIfAtOrigin();
        return setFocus;
    }
    auto* self = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        return FALSE;
    }
    return self->HandleMessage(message, wParam, lParam);
}
