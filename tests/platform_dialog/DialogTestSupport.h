#pragma once

#include "platform/Dialog.h"
#include "tests/support/EventLoop.h"

#include <QString>

#include <functional>
#include <ostream>
#include <vector>

// Texts in test messages.
inline void PrintTo(const QString& str, std::ostream* pStream) {
    *pStream << '"' << str.toStdString() << '"';
}

// Runs dlg with DoModal; fnSteps runs inside its modal loop once the dialog is shown and active.
// If the steps leave the dialog running it is ended with kNotEnded; a watchdog ends a dialog that
// hangs with kWatchdog. Returns what DoModal returned.
constexpr int kNotEnded = -77;
constexpr int kWatchdog = -99;
int RunModal(CDialog& dlg, std::function<void()> fnSteps);

// A dialog that counts what the framework calls and lets a test decide OnInitDialog.
class CProbeDialog : public CDialog {
    Q_OBJECT
public:
    using CDialog::CDialog;
    using CDialog::OnClicked;
    using CDialog::OnEditChange;

    std::function<bool(CProbeDialog&)> m_fnInit; // replaces the base OnInitDialog when set
    std::function<bool(QEvent*)> m_fnDefWindowProc;
    std::vector<int> m_defWindowProcTypes; // user-type events that reached the hook
    bool m_bCancelEnds = true;
    int m_nInits = 0;
    int m_nOKs = 0;
    int m_nCancels = 0;
    int m_nDestroys = 0;
    int m_nShows = 0;
    int m_nHelps = 0;
    bool m_bVisibleAtInit = false;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool DestroyWindow() override;
    void OnHelp() override { ++m_nHelps; }
    bool DefWindowProc(QEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
};
