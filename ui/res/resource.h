// Resource identifiers of Vantrel.exe, shared by Vantrel.rc and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_PROGRESS 129

// Main dialog
#define IDC_BROWSE_PARTITION 1000
#define IDC_BROWSE_APPLOADER 1001
#define IDC_BROWSE_DOL 1002
#define IDC_BROWSE_SOURCE 1003
#define IDC_PARTITION_PATH 1004
#define IDC_APPLOADER_PATH 1005
#define IDC_DOL_PATH 1006
#define IDC_SOURCE_DIR 1007
#define IDC_BUILD 1008
#define IDC_BROWSE_BOOT 1009
#define IDC_BOOT_PATH 1010
#define IDC_BI2_PATH 1011
#define IDC_BROWSE_BI2 1012

// Progress window
#define IDC_PROGRESS_TEXT 1011
#define IDC_PROGRESS_BAR 1012
#define IDC_PROGRESS_CANCEL 1013

// System menu command of the about box
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
