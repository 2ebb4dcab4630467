#pragma once

// Resource ids: dialog templates (IDD_), controls (IDC_), strings (IDS_), the application icon
// (IDR_), the logo picture (IDB_) and the system-menu command (IDM_).

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_RECORDER_DIALOG = 102;
constexpr int IDD_OPTIONS = 131;

// Strings.
constexpr int IDS_ABOUTBOX = 101;

// Pictures.
constexpr int IDR_MAINFRAME = 128; // the application icon
constexpr int IDB_LOGO = 134;      // the product logo of the main dialog

// Controls of the main dialog.
constexpr int IDC_RECORD = 1001;
constexpr int IDC_METER = 1002;
constexpr int IDC_RESET_PEAK = 1003;
constexpr int IDC_ADVICE = 1004;
constexpr int IDC_STATUS = 1005;
constexpr int IDC_OPTIONS = 1006;
constexpr int IDC_INPUT_LINE = 1007; // what is recorded, and the seconds buffered

// Controls of the Options dialog.
constexpr int IDC_DIRECTORY = 1010;
constexpr int IDC_BROWSE = 1011;
constexpr int IDC_AUTO_SHUTOFF = 1012;
constexpr int IDC_BUFFER_SECS = 1015;
constexpr int IDC_RAM_NEEDED = 1016;
constexpr int IDC_INPUT = 1017; // the input to record

// Commands.
constexpr int IDM_ABOUTBOX = 0x0010; // system menu: the About box
constexpr int ID_HELP = 57670;       // F1: the help file
