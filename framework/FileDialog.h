#pragma once
#include <string>

// windows.h first: commdlg.h takes its types from it.
#include <windows.h>

#include <commdlg.h>

class CWnd;

// The system's explorer-style open or save dialog.
class CFileDialog {
public:
    // `filter` lists pairs "shown text|pattern|", ending in an extra '|'.
    // With no parent the application's main window becomes the owner.
    CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user chose a file, IDCANCEL otherwise (also on an error).
    INT_PTR DoModal();
    // The full path of the chosen file.
    std::string GetPathName() const;

    OPENFILENAMEA m_ofn;

private:
    BOOL m_openFileDialog;
    std::string m_filter;
    std::string m_defaultExt;
    CWnd* m_pParentWnd;
    // MAX_PATH characters, each up to three bytes in UTF-8 (the code page of
    // the program's manifest).
    char m_fileName[MAX_PATH * 3] = {};
};
