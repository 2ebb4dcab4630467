#pragma once

// The dialog framework on Qt Widgets: a dialog built from a template (platform/DialogTemplate.h),
// run modally, with controls found by id, message-map entries for button clicks and edit
// changes, data exchange (platform/DataExchange.h) and message boxes owned by the dialog.
//
// What a derived dialog relies on:
// - DoModal builds the controls once, calls OnInitDialog, shows the dialog application-modal
//   and runs a nested event loop until EndDialog; posted events keep being handled meanwhile.
//   EndDialog during OnInitDialog ends the dialog before it is shown. DestroyWindow runs when
//   the dialog ends; DoModal then returns the result given to EndDialog.
// - Escape, the close box and reject() reach OnCancel; accept() reaches OnOK; done(n) reaches
//   EndDialog(n). Enter presses the default push button, which is the one the template marks
//   BS_DEFPUSHBUTTON unless another push button has the focus. F1 reaches OnHelp.
// - A dialog runs only through DoModal (or exec); QDialog::open() and a bare show() give no
//   modal loop for EndDialog to end.
// - The push buttons IDOK and IDCANCEL call OnOK and OnCancel unless a handler was registered
//   for their id with OnClicked.
// - Template order is the tab order; controls without WS_TABSTOP are not reached by Tab. A
//   static's "&x" moves the focus to the next tab stop after it, a push button's "&x" presses it.
// - Dialog units are converted with the dialog font's base units (CDialogBaseUnits), so the
//   layout follows the user's font and scale; in a font or a language too wide for the
//   template's labels, buttons, group titles and text blocks the unit is widened until they
//   fit (GetBaseUnits).
// - The caption and the controls' texts are the template's English texts translated in its
//   context (DLGTEMPLATE::pszContext), in the language installed when the controls are built.
//
// Everything runs on the user-interface thread.

#include "platform/DialogTemplate.h"

#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class QCloseEvent;
class QEvent;
class QEventLoop;
class QFont;
class QKeyEvent;
class QLabel;

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
// The default button, the one Return presses: the first unless MB_DEFBUTTON2 names the second
// (No in a Yes/No box, for questions whose Yes would throw something away).
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFMASK = 0xF00;

// The kinds of the controls a template builds, by the framework's names.
using CButton = QPushButton;
using CEdit = QLineEdit;
using CStatic = QLabel;

class CDialog;

// An edit's typing limit: no more than nChars characters can be typed or pasted into it (0: no
// limit). A longer text set by the program (SetEditText, SetDlgItemText, DDX_Text) is shown
// whole; it can be shortened, but not lengthened again beyond the limit. Texts set with
// QLineEdit::setText directly bypass this and should not be longer than the limit.
void SetEditTypingLimit(QLineEdit* pEdit, int nChars);
int GetEditTypingLimit(const QLineEdit* pEdit);
// Sets an edit's text from the program, shown whole whatever its typing limit.
void SetEditText(QLineEdit* pEdit, const QString& str);

// The application's name, the caption of every message box shown without one of its own: the
// application object's name (QCoreApplication::applicationName, which the program sets to
// "Vantorel").
QString AfxGetAppName();

// The template id of a dialog's control (IDC_STATIC for those without one); 0 for a widget that
// is not a control of a dialog.
int GetDlgCtrlID(const QWidget* pControl);

// The pictures of SS_BITMAP and SS_ICON statics, by image id; the resource library registers it.
using DialogImageLoader = QIcon (*)(int nImageId);
void SetDialogImageLoader(DialogImageLoader pfnLoader) noexcept;

// The size of a dialog unit for a font: the average width of the letters A to Z and a to z
// (rounded as the classic platform rounds it) and the font's height, in logical pixels.
// x dialog units are x * m_nAvgWidth / 4 pixels, y units y * m_nHeight / 8, rounded to nearest.
struct CDialogBaseUnits {
    int m_nAvgWidth = 0;
    int m_nHeight = 0;

    static CDialogBaseUnits FromFont(const QFont& font);
    int XToPixels(int x) const noexcept;
    int YToPixels(int y) const noexcept;
    QRect MapDialogRect(int x, int y, int cx, int cy) const noexcept;
};

// The context of one run of DoDataExchange.
class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, bool bSaveAndValidate) noexcept
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    bool m_bSaveAndValidate; // true: out of the controls, with checks; false: into them
    CDialog* m_pDlgWnd;
    int m_idLastControl = 0; // the control the last DDX_ prepared, the one a failure points at
    bool m_bEditLastControl = false;

    // The control nId (nullptr when there is none), remembered as the one a failure points at.
    QWidget* PrepareCtrl(int nId);
    QWidget* PrepareEditCtrl(int nId);

    // A check failed (its message has been shown): the focus goes to the last prepared control,
    // an edit's whole text is selected, and the exchange ends; UpdateData returns false.
    // Only to be called within an exchange that UpdateData runs.
    [[noreturn]] void Fail();
};

class CDialog : public QDialog {
    Q_OBJECT

public:
    CDialog(const DLGTEMPLATE& tmpl, QWidget* pParent = nullptr);
    ~CDialog() override;

    // Builds the controls from the template (once), calls OnInitDialog(), then runs the modal
    // loop unless EndDialog was called during OnInitDialog; calls DestroyWindow() when the
    // dialog ends; returns the result given to EndDialog (IDCANCEL when the application quit
    // the loop without one).
    virtual int DoModal();
    void EndDialog(int nResult);
    // True from the start of the modal loop until EndDialog.
    bool IsModalRunning() const noexcept { return m_pModalLoop != nullptr && !m_bEnded; }

    // Builds the controls from the template, if not done yet; DoModal calls it.
    void CreateControls();

    QWidget* GetDlgItem(int nId) const; // nullptr when there is no such control
    // The controls in template order (none before CreateControls).
    size_t GetDlgItemCount() const noexcept { return m_items.size(); }
    QWidget* GetDlgItemAt(size_t nIndex) const; // nullptr past the end
    template <class T> T* GetDlgItemAs(int nId) const { return qobject_cast<T*>(GetDlgItem(nId)); }
    // The text of a push button, static, group box or edit. A text set into an edit is shown
    // whole even when it is longer than the edit's typing limit.
    void SetDlgItemText(int nId, const QString& str);
    QString GetDlgItemText(int nId) const;

    // A modal message box owned by this dialog, one OK button (or Yes/No with MB_YESNO); with an
    // empty caption the application's name is the caption. Goes through the modal-UI seam.
    int MessageBox(const QString& strText, const QString& strCaption = QString(),
                   unsigned nType = MB_OK);

    // Runs DoDataExchange in the given direction; false when a check failed.
    bool UpdateData(bool bSaveAndValidate = true);

    // The wait cursor over the whole application between the two calls; calls nest.
    void BeginWaitCursor();
    void EndWaitCursor();

    // The dialog units this dialog is laid out in: the platform's units for the dialog font
    // (CDialogBaseUnits::FromFont), with the unit's width raised where needed so that every
    // text of the template, and every one OtherTextsOf names, fits its control whole: a
    // one-line static, a push button with its margins, a group box's title, a block of text
    // (a static several lines high) wrapped within its height. Fixed once the controls exist.
    CDialogBaseUnits GetBaseUnits() const;

    // A text of the template as the dialog shows it: translated in the template's context.
    QString TemplateText(const char* pszText) const;
    // The texts, besides its template text, that the program may set into control nId (the
    // status line's, a button's other caption), as shown: the layout makes room for them
    // (GetBaseUnits). Base: none.
    virtual QStringList OtherTextsOf(int nId) const;

    // The QDialog entries that would end the dialog behind the framework's back.
    int exec() override;             // DoModal()
    void done(int nResult) override; // EndDialog(nResult)
    void accept() override;          // OnOK()
    void reject() override;          // OnCancel()

protected:
    virtual bool OnInitDialog(); // base: UpdateData(false); returns true (focus on first tab stop)
    virtual void DoDataExchange(CDataExchange* pDX); // base: nothing
    virtual void OnOK();          // base: if UpdateData(true) then EndDialog(IDOK)
    virtual void OnCancel();      // base: EndDialog(IDCANCEL)
    virtual bool DestroyWindow(); // base: hides the window; returns true
    virtual void OnHelp();        // F1; base: ShowHelp(this), the program's help file

    // Message-map entries: BN_CLICKED of a push button, EN_CHANGE of an edit control (every
    // change of its text, typed or set by the program). Entries may be made before the
    // controls exist; several for one id run in the order they were made.
    void OnClicked(int nId, std::function<void()> fnHandler);
    void OnEditChange(int nId, std::function<void()> fnHandler);

    // Every event the class does not handle itself reaches this hook: events of user types
    // (posted private messages) first, before Qt's own handling; other events only when Qt did
    // not handle them. Return true when handled. Base: false.
    virtual bool DefWindowProc(QEvent* pEvent);

    bool event(QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    struct CItem {
        int nId;
        QWidget* pWidget; // a child of this dialog
    };

    QWidget* CreateItem(const DLGITEMTEMPLATE& item, const CDialogBaseUnits& units);
    // The width in pixels a one-line control needs to show strText whole.
    int TextWidthNeeded(const DLGITEMTEMPLATE& item, const QString& strText) const;
    void ApplyWindowStyle();
    void DispatchClicked(int nId);
    void DispatchEditChange(int nId);

    const DLGTEMPLATE& m_template;
    CDialogBaseUnits m_units;   // the layout's units, once the controls exist
    std::vector<CItem> m_items; // template order
    std::map<int, std::vector<std::function<void()>>> m_clickHandlers;
    std::map<int, std::vector<std::function<void()>>> m_changeHandlers;
    QEventLoop* m_pModalLoop = nullptr;
    int m_nModalResult = IDCANCEL;
    int m_nWaitCursors = 0;
    bool m_bControlsCreated = false;
    bool m_bEnded = false;
};
