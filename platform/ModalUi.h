#pragma once

// The seam through which every modal box and chooser of the program goes: message boxes, the
// save dialog and the folder browser. The real one shows Qt's dialogs; tests install a scripted
// one (platform/ModalUiScripted.h) that answers them.
//
// What callers rely on: each call is modal to its owner and runs a nested event loop in which
// posted events keep being handled; it returns when the user has answered.

#include <QList>
#include <QPair>
#include <QString>

class QFileDialog;
class QWidget;

// The save dialog's request, after the classic common-dialog record.
struct OPENFILENAME {
    QWidget* hwndOwner = nullptr;
    QList<QPair<QString, QString>> filters; // (description, patterns), e.g. ("Wave Files", "*.wav")
    int nFilterIndex = 0;  // 1-based; 0 or 1 select the first filter; set to the chosen one
    QString strFile;       // preselected name (may be a full path), selected in the name field,
                           // so that typing replaces it; out: the full chosen path
    QString strInitialDir; // where the dialog starts when strFile gives no directory
    unsigned Flags = 0;
    QString strDefExt; // added to a typed name without an extension, e.g. "wav", under a
                       // filter of several patterns or "*.*"; a filter of one pattern "*.flac"
                       // adds its own ("flac") while it is selected
};

constexpr unsigned OFN_OVERWRITEPROMPT = 0x2; // confirm before replacing an existing file
constexpr unsigned OFN_HIDEREADONLY = 0x4;    // no read-only box (Qt's dialog has none)

class IModalUi {
public:
    virtual ~IModalUi() = default;

    // nType: MB_OK or MB_YESNO, with one MB_ICON* and for Yes/No MB_DEFBUTTON1 or MB_DEFBUTTON2
    // (platform/Dialog.h); Escape answers No. Returns IDOK, IDYES or IDNO. The caption is used as
    // given (the dialog fills in the application's name).
    virtual int MessageBox(QWidget* pOwner, const QString& strText, const QString& strCaption,
                           unsigned nType) = 0;
    // True with ofn.strFile the full chosen path; false when the user cancelled.
    virtual bool GetSaveFileName(OPENFILENAME& ofn) = 0;
    // True with strPath the chosen folder's full path; false (strPath unchanged) when cancelled.
    // A non-empty strPath on entry is where the browser starts, else the home folder.
    virtual bool BrowseForFolder(QWidget* pOwner, const QString& strTitle, QString& strPath) = 0;
};

IModalUi& ModalUi();          // the real one unless a test set another
void SetModalUi(IModalUi* p); // nullptr restores the real one

// How the real save dialog is set up from a request (exposed so its configuration can be
// checked): non-native Qt dialog in save mode, the request's filters (a "*.*" pattern reads as
// every file, as on the classic platform), the selected filter, the default suffix, overwrite
// confirmation only with OFN_OVERWRITEPROMPT, the initial directory and preselected file, whose
// name is selected in the name field.
void ConfigureSaveDialog(QFileDialog& dlg, const OPENFILENAME& ofn);
