#include "res/Templates.h"

#include "res/Images.h"
#include "res/Resource.h"
#include "res/Version.h"

#include <QCoreApplication>

namespace {

using K = EDlgItemKind;

constexpr uint32_t kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr uint32_t kEditStyle = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// Controls in template order, which is the tab order. The texts are the English source texts;
// each template names the context the dialog translates them in (the dialog's class), and
// QT_TRANSLATE_NOOP shows them to lupdate under it. The product's name and the version line are
// names and stay as they are.
constexpr DLGITEMTEMPLATE kRecorderItems[] = {
    {K::PushButton, IDC_RECORD, QT_TRANSLATE_NOOP("CRecorderDlg", "&Record"), 132, 82, 50, 14,
     BS_DEFPUSHBUTTON | WS_TABSTOP},
    {K::PushButton, IDC_OPTIONS, QT_TRANSLATE_NOOP("CRecorderDlg", "&Options"), 132, 102, 50, 14,
     WS_TABSTOP},
    {K::PushButton, IDC_RESET_PEAK, QT_TRANSLATE_NOOP("CRecorderDlg", "Reset &Peak"), 51, 120, 50,
     14, WS_TABSTOP},
    {K::Static, IDC_METER, "", 17, 18, 17, 116, WS_BORDER | WS_GROUP},
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("CRecorderDlg", "Volume Optimizer"), 8, 7, 109,
     134},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("CRecorderDlg", "Recommendation:"), 43, 19, 70, 9},
    {K::Static, IDC_ADVICE, QT_TRANSLATE_NOOP("CRecorderDlg", "[none]"), 43, 33, 70, 73},
    {K::Static, IDC_STATUS, QT_TRANSLATE_NOOP("CRecorderDlg", "Press 'Record' to start recording"),
     15, 159, 170, 11},
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("CRecorderDlg", "Messages"), 8, 144, 182, 32},
    {K::Static, IDC_STATIC, "", 123, 11, 68, 63, SS_BITMAP, WS_EX_STATICEDGE, IDB_LOGO},
    // What is recorded and how much of it is buffered; filled in by the dialog. Two rows, for
    // the silence notice: the input's name and its advice.
    {K::Static, IDC_INPUT_LINE, "", 10, 180, 180, 18, SS_NOPREFIX},
};

constexpr DLGITEMTEMPLATE kAboutItems[] = {
    {K::Static, IDC_STATIC, "", 11, 17, 20, 20, SS_ICON, 0, IDR_MAINFRAME},
    {K::Static, IDC_STATIC, kszAboutVersionLine, 40, 10, 113, 8, SS_NOPREFIX},
    {K::PushButton, IDOK, QT_TRANSLATE_NOOP("CAboutDlg", "OK"), 54, 105, 50, 14,
     BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
};

constexpr DLGITEMTEMPLATE kOptionsItems[] = {
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "Buffer"), 7, 7, 240, 52},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "&Seconds of music to buffer:"), 19,
     23, 91, 9, WS_GROUP},
    {K::Edit, IDC_BUFFER_SECS, "", 19, 36, 36, 14, kEditStyle},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "Amount of RAM needed:"), 133, 23, 79,
     9, WS_GROUP},
    {K::Static, IDC_RAM_NEEDED, QT_TRANSLATE_NOOP("COptionsDlg", "6 MB"), 133, 37, 76, 14,
     WS_GROUP},
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "Storage"), 7, 62, 240, 52},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "&Directory for recordings:"), 19, 79,
     79, 9, WS_GROUP},
    {K::Edit, IDC_DIRECTORY, "", 19, 92, 163, 14, kEditStyle},
    {K::PushButton, IDC_BROWSE, QT_TRANSLATE_NOOP("COptionsDlg", "&Browse"), 187, 92, 50, 14,
     WS_TABSTOP},
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "Auto Shut-off"), 7, 118, 240, 52},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "&Automatically stop recording after"),
     21, 142, 107, 9, WS_GROUP},
    {K::Edit, IDC_AUTO_SHUTOFF, "", 133, 139, 36, 14, kEditStyle},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "minutes."), 176, 142, 46, 9,
     WS_GROUP},
    {K::GroupBox, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "Input"), 7, 174, 240, 36},
    {K::Static, IDC_STATIC, QT_TRANSLATE_NOOP("COptionsDlg", "&Record from:"), 19, 191, 60, 9,
     WS_GROUP},
    {K::ComboBox, IDC_INPUT, "", 80, 188, 157, 14, WS_TABSTOP},
    {K::PushButton, IDOK, QT_TRANSLATE_NOOP("COptionsDlg", "&OK"), 74, 218, 50, 14,
     BS_DEFPUSHBUTTON | WS_TABSTOP},
    {K::PushButton, IDCANCEL, QT_TRANSLATE_NOOP("COptionsDlg", "&Cancel"), 129, 218, 50, 14,
     WS_TABSTOP},
};

struct CStringEntry {
    int nId;
    const char* pszText;
};

constexpr CStringEntry kStringTable[] = {
    {IDS_ABOUTBOX, QT_TRANSLATE_NOOP("StringTable", "&About Vantorel...")},
};

// The pictures the templates show live in the resource library; this object is linked with the
// templates, so registering them here makes sure they are linked into every program that shows
// a template.
[[maybe_unused]] const bool g_bResourcesRegistered = RegisterResourceImages();

} // namespace

const DLGTEMPLATE g_dlgRecorder = {
    "Quenbrook Vantorel",
    196,
    203,
    kDialogStyle | WS_VISIBLE | WS_MINIMIZEBOX,
    WS_EX_APPWINDOW,
    8,
    "MS Sans Serif",
    kRecorderItems,
    "CRecorderDlg",
};

const DLGTEMPLATE g_dlgAbout = {
    QT_TRANSLATE_NOOP("CAboutDlg", "About Vantorel"),
    159,
    127,
    kDialogStyle,
    0,
    8,
    "MS Sans Serif",
    kAboutItems,
    "CAboutDlg",
};

const DLGTEMPLATE g_dlgOptions = {
    QT_TRANSLATE_NOOP("COptionsDlg", "Options"),
    254,
    239,
    kDialogStyle,
    0,
    8,
    "MS Sans Serif",
    kOptionsItems,
    "COptionsDlg",
};

const char* FindResourceString(int nId) noexcept {
    for (const CStringEntry& entry : kStringTable) {
        if (entry.nId == nId)
            return entry.pszText;
    }
    return nullptr;
}

QString LoadResourceString(int nId) {
    const char* pszText = FindResourceString(nId);
    return pszText != nullptr ? QCoreApplication::translate("StringTable", pszText) : QString();
}
