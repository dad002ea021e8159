/*
 * Fills an OPENFILENAMEA once, at construction, from copies of the arguments kept in members, so
 * the pointers it holds live as long as the object; DoModal then picks the owner and runs the
 * system's open or save dialog, which writes the chosen path into the fixed buffer that
 * GetPathName reads.
 */
#include "FileDialog.h"

#include <algorithm>
#include <cstring>

#include "WinApp.h"
#include "Wnd.h"

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_ofn{}, m_openFileDialog(openFileDialog), m_pParentWnd(parent)
{
    if (filter) {
        // The system wants NUL-separated pairs ending in two NULs; the string's
        // own terminator supplies the last one.
        m_filter = filter;
        // For example "Discs|*.iso||" becomes "Discs\0*.iso\0\0".
        std::replace(m_filter.begin(), m_filter.end(), '|', '\0');
    }
    if (defaultExt)
        m_defaultExt = defaultExt;
    if (fileName) {
        // Capped one byte short of the buffer, so the zero-initialised buffer always stays
        // terminated.
        const size_t length = std::min(std::strlen(fileName), sizeof m_fileName - 1);
        std::memcpy(m_fileName, fileName, length);
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFilter = filter ? m_filter.c_str() : nullptr;
    m_ofn.lpstrFile = m_fileName;
    m_ofn.nMaxFile = sizeof m_fileName;
    m_ofn.lpstrDefExt = defaultExt ? m_defaultExt.c_str() : nullptr;
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
}

INT_PTR CFileDialog::DoModal()
{
    HWND owner = nullptr;
    if (m_pParentWnd) {
        owner = m_pParentWnd->m_hWnd;
    } else if (const CWnd* main = AfxGetMainWnd(); main && ::IsWindow(main->m_hWnd)) {
        owner = main->m_hWnd;
    }
    m_ofn.hwndOwner = owner;
    m_ofn.hInstance = AfxGetInstanceHandle();
    const BOOL chosen = m_openFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
    return chosen ? IDOK : IDCANCEL;
}

std::string CFileDialog::GetPathName() const
{
    return m_fileName;
}
