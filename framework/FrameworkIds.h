#pragma once
// Identifiers the framework gives a meaning to. Plain #defines so that resource
// scripts can include this file too.

// The Help command: F1 in a dialog sends it, and the application's map routes it
// to CWinApp::OnHelp.
#define ID_HELP 0xE146

// The string resource CWinApp::OnHelp shows: how to use the program.
#define IDS_APP_HELP 0xE146
