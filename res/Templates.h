#pragma once

// The program's dialog templates and its string table.

#include "platform/DialogTemplate.h"

#include <QString>

extern const DLGTEMPLATE g_dlgRecorder; // IDD_RECORDER_DIALOG, the main dialog
extern const DLGTEMPLATE g_dlgAbout;    // IDD_ABOUTBOX
extern const DLGTEMPLATE g_dlgOptions;  // IDD_OPTIONS

// The string table: the text of string nId (UTF-8), or nullptr when there is no such string.
const char* FindResourceString(int nId) noexcept;
// The same translated (context "StringTable"); empty when there is no such string.
QString LoadResourceString(int nId);
