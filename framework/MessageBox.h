#pragma once
#include <string>

#include <windows.h>

// A message box owned by the application's main window and captioned with the
// application's name. A style that names no icon gets the exclamation icon.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
