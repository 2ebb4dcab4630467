/*
 * Runs a dialog's modal loop under a test's control and records which of its virtual handlers were
 * reached. RunModal queues the test's steps before it calls DoModal, which blocks, so they execute
 * inside that loop. The probe overrides count or note a call first and then pass it to CDialog,
 * unless a test's callback or flag takes the base's place.
 */
#include "tests/platform_dialog/DialogTestSupport.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

int RunModal(CDialog& dlg, std::function<void()> fnSteps) {
    // The steps may destroy the dialog, so this guarded pointer, null after destruction, is
    // checked before EndDialog.
    QPointer<CDialog> pDlg(&dlg);
    bool bStarted = false;
    QTimer::singleShot(0, &dlg, [&] {
        bStarted = true;
        if (!QTest::qWaitForWindowActive(&dlg, 5000))
            ADD_FAILURE() << "the dialog never became the active window";
        fnSteps();
        if (pDlg && pDlg->IsModalRunning())
            pDlg->EndDialog(kNotEnded);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dlg, [&] { dlg.EndDialog(kWatchdog); });
    watchdog.start(20000);
    const int nResult = dlg.DoModal();
    EXPECT_TRUE(bStarted) << "the modal loop never ran";
    return nResult;
}

bool CProbeDialog::OnInitDialog() {
    ++m_nInits;
    m_bVisibleAtInit = isVisible();
    return m_fnInit ? m_fnInit(*this) : CDialog::OnInitDialog();
}

void CProbeDialog::OnOK() {
    ++m_nOKs;
    CDialog::OnOK();
}

void CProbeDialog::OnCancel() {
    ++m_nCancels;
    if (m_bCancelEnds)
        CDialog::OnCancel();
}

bool CProbeDialog::DestroyWindow() {
    ++m_nDestroys;
    return CDialog::DestroyWindow();
}

void CProbeDialog::showEvent(QShowEvent* pEvent) {
    ++m_nShows;
    CDialog::showEvent(pEvent);
}

bool CProbeDialog::DefWindowProc(QEvent* pEvent) {
    // Types below QEvent::User, such as paint and timer events, stay out of the list.
    if (pEvent->type() >= QEvent::User)
        m_defWindowProcTypes.push_back(pEvent->type());
    return m_fnDefWindowProc ? m_fnDefWindowProc(pEvent) : CDialog::DefWindowProc(pEvent);
}
