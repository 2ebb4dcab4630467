#pragma once

// Dialog templates as data: the window of a dialog and its controls, in the order in which they
// are created, which is also the tab order. Positions and sizes are in dialog units, so a
// dialog follows the font it is shown in (see CDialogBaseUnits in platform/Dialog.h). The texts
// are the English source texts; the dialog shows them translated in the template's context.
//
// The style bits keep their classic values. The low bits are read per kind of control, as on
// the classic platform: BS_DEFPUSHBUTTON for a push button, ES_AUTOHSCROLL for an edit, SS_*
// for a static.

#include <cstdint>
#include <span>

// Window styles.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000; // on a dialog's window; WS_GROUP on a control
constexpr uint32_t DS_MODALFRAME = 0x00000080;

// Extended window styles.
constexpr uint32_t WS_EX_STATICEDGE = 0x00020000;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;

// Push buttons.
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;

// Edits.
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;

// Statics.
constexpr uint32_t SS_ICON = 0x0003;
constexpr uint32_t SS_BITMAP = 0x000E;
constexpr uint32_t SS_TYPEMASK = 0x001F;
constexpr uint32_t SS_NOPREFIX = 0x0080; // ampersands are shown as they are

// The id of controls that nothing refers to, and the ids of the standard buttons and of the
// answers of a message box.
constexpr int IDC_STATIC = -1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum class EDlgItemKind : uint8_t {
    PushButton, // BS_DEFPUSHBUTTON makes it the default button
    GroupBox,   // a frame with a title around other controls (not their parent)
    Static,     // text; with WS_BORDER a framed area; SS_BITMAP/SS_ICON a picture (nImageId)
    Edit,       // a one-line edit field with a border
    ComboBox,   // a drop-down list to choose one entry from
};

struct DLGITEMTEMPLATE {
    EDlgItemKind eKind = EDlgItemKind::Static;
    int nId = IDC_STATIC;
    const char* pszText = ""; // UTF-8; "&x" marks a mnemonic unless SS_NOPREFIX
    int16_t x = 0;
    int16_t y = 0;
    int16_t cx = 0;
    int16_t cy = 0;
    uint32_t nStyle = 0;
    uint32_t nExStyle = 0;
    int nImageId = 0; // the picture of an SS_BITMAP or SS_ICON static
};

struct DLGTEMPLATE {
    const char* pszCaption = ""; // UTF-8
    int16_t cx = 0;              // client area, dialog units
    int16_t cy = 0;
    uint32_t nStyle = 0;
    uint32_t nExStyle = 0;
    int nPointSize = 8;
    const char* pszFontFace = "MS Sans Serif";
    std::span<const DLGITEMTEMPLATE> items;
    // The translation context of the caption and the controls' texts (the dialog's class, as
    // QT_TRANSLATE_NOOP names it in the template); nullptr: the texts are shown as they are.
    const char* pszContext = nullptr;
};
