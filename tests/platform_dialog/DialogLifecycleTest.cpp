// The modal lifecycle of a dialog, the ways out of it, the keyboard, and its message boxes.

#include "platform/ModalUiScripted.h"
#include "res/Resource.h"
#include "res/Templates.h"
#include "tests/platform_dialog/DialogTestSupport.h"
#include "tests/support/DialogTexts.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Keys and focus belong to the active window, so this is called from the actions given to
// RunModal, while the dialog is up.
int FocusId() {
    return GetDlgCtrlID(QApplication::focusWidget());
}

} // namespace

// Ending inside init is the shortest life a dialog can have: controls are built, init runs, the
// result is already set, so DoModal skips showing and looping but still destroys once.
TEST(DialogLifecycle, EndDialogDuringInitEndsBeforeTheLoopWithThatResult) {
    CProbeDialog dlg(g_dlgRecorder);
    bool bControlsAtInit = false;
    dlg.m_fnInit = [&](CProbeDialog& d) {
        // Kept in a flag and checked after DoModal returns, because init code looks controls up by
        // id and they have to exist by then.
        bControlsAtInit = d.GetDlgItem(IDC_RECORD) != nullptr;
        d.EndDialog(322);
        return true;
    };
    EXPECT_EQ(dlg.DoModal(), 322);
    EXPECT_TRUE(bControlsAtInit);
    EXPECT_FALSE(dlg.m_bVisibleAtInit);
    EXPECT_EQ(dlg.m_nShows, 0); // never shown, no modal loop
    EXPECT_EQ(dlg.m_nDestroys, 1);
}

// One dialog object is run twice. The second run has to go through init and destroy again, so both
// counters reach 2, yet return its own result and keep the widgets of the first run.
TEST(DialogLifecycle, DoModalReturnsTheEndResultAfterDestroyWindowAndBuildsControlsOnce) {
    CProbeDialog dlg(g_dlgAbout);
    EXPECT_EQ(RunModal(dlg, [&] { dlg.EndDialog(42); }), 42);
    EXPECT_EQ(dlg.m_nDestroys, 1);
    EXPECT_FALSE(dlg.isVisible());
    QWidget* pOk = dlg.GetDlgItem(IDOK);
    // A null here would let the pointer comparison after the second run pass with both sides null,
    // so the test stops instead.
    ASSERT_NE(pOk, nullptr);

    EXPECT_EQ(RunModal(dlg, [&] { dlg.EndDialog(IDOK); }), IDOK);
    EXPECT_EQ(dlg.GetDlgItem(IDOK), pOk);
    EXPECT_EQ(dlg.m_nInits, 2);
    EXPECT_EQ(dlg.m_nDestroys, 2);
}

enum class ECancelWay { Escape, CloseBox, Reject, CancelButton };

// The fixture holds no state; it carries the parameter, so each way out runs as a test of its own
// with a fresh dialog.
class DialogCancel : public ::testing::TestWithParam<ECancelWay> {};

// Four entry points have to meet in one OnCancel. Exact counts matter: a route that went through
// both close and reject handling would still return IDCANCEL but count two cancels.
TEST_P(DialogCancel, ReachesOnCancelAndEndsWithIdCancel) {
    CProbeDialog dlg(g_dlgOptions);
    const int nResult = RunModal(dlg, [&] {
        switch (GetParam()) {
        case ECancelWay::Escape:
            // The key goes to the focused control, as real typing does, and has to climb from
            // there to the dialog.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case ECancelWay::CloseBox:
            dlg.close();
            break;
        case ECancelWay::Reject:
            // QDialog calls this virtual slot itself for Escape, and other code may call it
            // directly, so it needs the same ending as the Cancel button.
            dlg.reject();
            break;
        case ECancelWay::CancelButton:
            QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton);
            break;
        }
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(dlg.m_nCancels, 1);
    EXPECT_EQ(dlg.m_nOKs, 0);
    EXPECT_EQ(dlg.m_nDestroys, 1);
}

// The returned text becomes the last part of the test's name, as in
// AllWays/DialogCancel.ReachesOnCancelAndEndsWithIdCancel/Escape. GoogleTest accepts only letters,
// digits and underscores there and wants the names unique.
std::string CancelWayName(const ::testing::TestParamInfo<ECancelWay>& info) {
    switch (info.param) {
    case ECancelWay::Escape:
        return "Escape";
    case ECancelWay::CloseBox:
        return "CloseBox";
    case ECancelWay::Reject:
        return "Reject";
    case ECancelWay::CancelButton:
        return "CancelButton";
    }
    // No listed way gets here. A new enumerator needs a case above and an entry in the Values list
    // below; two values falling through to this name would collide.
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(AllWays, DialogCancel,
                         ::testing::Values(ECancelWay::Escape, ECancelWay::CloseBox,
                                           ECancelWay::Reject, ECancelWay::CancelButton),
                         CancelWayName);

TEST(DialogLifecycle, AnOnCancelThatDoesNotEndKeepsTheDialogOpen) {
    CProbeDialog dlg(g_dlgRecorder);
    // The probe still counts the cancel but leaves the dialog running, as a dialog does that
    // refuses to close.
    dlg.m_bCancelEnds = false;
    bool bStillOpen = false;
    const int nResult = RunModal(dlg, [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        dlg.close();
        // Lets pending events run, so that a close that takes effect late would show before
        // visibility is read.
        QTest::qWait(20);
        bStillOpen = dlg.isVisible();
        // The run needs an end of its own. Getting 7 back also shows that neither refused cancel
        // left IDCANCEL behind as the result.
        dlg.EndDialog(7);
    });
    EXPECT_TRUE(bStillOpen);
    EXPECT_EQ(dlg.m_nCancels, 2);
    EXPECT_EQ(nResult, 7);
}

// Qt's own ways to finish a dialog map onto the framework's: accept() goes through OnOK, while
// done(5) ends with 5 at once and calls neither OnOK nor OnCancel.
TEST(DialogLifecycle, AcceptAndDoneGoThroughTheFramework) {
    CProbeDialog accepted(g_dlgAbout);
    EXPECT_EQ(RunModal(accepted, [&] { accepted.accept(); }), IDOK);
    EXPECT_EQ(accepted.m_nOKs, 1);

    CProbeDialog done(g_dlgAbout);
    EXPECT_EQ(RunModal(done, [&] { done.done(5); }), 5);
    EXPECT_EQ(done.m_nOKs, 0);
    EXPECT_EQ(done.m_nCancels, 0);
    EXPECT_EQ(done.m_nDestroys, 1);

    CProbeDialog viaExec(g_dlgAbout);
    // Ending in init lets exec() return by itself. It is called without RunModal here, so no
    // action would be there to close an open dialog.
    viaExec.m_fnInit = [](CProbeDialog& d) {
        d.EndDialog(9);
        return true;
    };
    EXPECT_EQ(viaExec.exec(), 9); // QDialog::exec is DoModal
    EXPECT_EQ(viaExec.m_nInits, 1);
}

TEST(DialogLifecycle, TheOkButtonOfATemplateReachesOnOkUnlessAHandlerTakesIt) {
    CProbeDialog dlg(g_dlgAbout);
    EXPECT_EQ(RunModal(dlg, [&] { QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton); }),
              IDOK);
    EXPECT_EQ(dlg.m_nOKs, 1);

    CProbeDialog handled(g_dlgAbout);
    int nClicks = 0;
    // A registered handler replaces the default for IDOK rather than adding to it. The click is
    // counted, OnOK is not reached and nothing ends the dialog, so RunModal reports kNotEnded.
    handled.OnClicked(IDOK, [&] { ++nClicks; });
    EXPECT_EQ(
        RunModal(handled, [&] { QTest::mouseClick(handled.GetDlgItem(IDOK), Qt::LeftButton); }),
        kNotEnded);
    EXPECT_EQ(nClicks, 1);
    EXPECT_EQ(handled.m_nOKs, 0);
}

// The clicks are collected in order, so the final comparison shows both which button took each key
// and that no key pressed two.
TEST(DialogKeyboard, FocusStartsOnTheFirstTabStopAndEnterPressesTheDefaultButton) {
    CProbeDialog dlg(g_dlgRecorder);
    std::vector<int> clicks;
    for (const int nId : {IDC_RECORD, IDC_OPTIONS, IDC_RESET_PEAK})
        dlg.OnClicked(nId, [&clicks, nId] { clicks.push_back(nId); });
    int nFirstFocus = 0;
    RunModal(dlg, [&] {
        nFirstFocus = FocusId();
        // Record has the focus and is the default button as well, so this press can't tell the two
        // apart; the next two show that a focused button wins over the default one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        dlg.GetDlgItem(IDC_OPTIONS)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the focused button
        dlg.GetDlgItem(IDC_RESET_PEAK)->setFocus();
        // Key_Enter is the key on the numeric pad, a different code from Key_Return, and has to
        // press the button too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    });
    EXPECT_EQ(nFirstFocus, IDC_RECORD);
    EXPECT_EQ(clicks, (std::vector<int>{IDC_RECORD, IDC_OPTIONS, IDC_RESET_PEAK}));
    EXPECT_TRUE(dlg.GetDlgItemAs<QPushButton>(IDC_RECORD)->isDefault());
}

TEST(DialogKeyboard, EnterInAnEditPressesTheDefaultOkButton) {
    CProbeDialog dlg(g_dlgOptions);
    const int nResult = RunModal(dlg, [&] {
        // A line edit doesn't press anything itself; the key has to go on to the dialog, which
        // clicks its default button, here OK.
        dlg.GetDlgItem(IDC_DIRECTORY)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_nOKs, 1);
}

// The expected lists begin with the control focused at the start and end with the same one, so the
// last Tab proves the wrap. For the recorder, three Tabs give Record, Options, Reset Peak, Record.
TEST(DialogKeyboard, TabFollowsTemplateOrderThroughTheTabStopsOnly) {
    struct CCase {
        const DLGTEMPLATE* pTemplate;
        std::vector<int> order;
    };
    const CCase cases[] = {
        {&g_dlgRecorder, {IDC_RECORD, IDC_OPTIONS, IDC_RESET_PEAK, IDC_RECORD}},
        {&g_dlgOptions,
         {IDC_BUFFER_SECS, IDC_DIRECTORY, IDC_BROWSE, IDC_AUTO_SHUTOFF, IDC_INPUT, IDOK, IDCANCEL,
          IDC_BUFFER_SECS}},
    };
    for (const CCase& test : cases) {
        CProbeDialog dlg(*test.pTemplate);
        std::vector<int> order;
        RunModal(dlg, [&] {
            order.push_back(FocusId());
            // Entry 0 was read before any key, so a list of n entries takes n - 1 Tabs.
            for (size_t i = 1; i < test.order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                order.push_back(FocusId());
            }
        });
        EXPECT_EQ(order, test.order) << test.pTemplate->pszCaption;
    }
}

TEST(DialogKeyboard, MnemonicsPressButtonsAndMoveToTheFieldAfterALabel) {
    CProbeDialog recorder(g_dlgRecorder);
    int nRecords = 0;
    recorder.OnClicked(IDC_RECORD, [&] { ++nRecords; });
    RunModal(recorder, [&] {
        // Focus is put on another button first, so the click must come from the letter and not
        // from the focus.
        recorder.GetDlgItem(IDC_RESET_PEAK)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
        // Qt animates a button pressed by its shortcut and emits the click a moment later, so the
        // count can't be read right after the key.
        EXPECT_TRUE(WaitFor([&] { return nRecords == 1; }));
    });
    EXPECT_EQ(nRecords, 1);

    CProbeDialog options(g_dlgOptions);
    int nBrowses = 0;
    options.OnClicked(IDC_BROWSE, [&] { ++nBrowses; });
    std::vector<int> focus;
    RunModal(options, [&] {
        // These letters belong to labels, which move the focus at once: D to the directory, A to
        // the auto shutoff, S to the buffer seconds. No waiting is needed until B, which presses a
        // button.
        for (const Qt::Key key : {Qt::Key_D, Qt::Key_A, Qt::Key_S}) {
            QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
            focus.push_back(FocusId());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
        EXPECT_TRUE(WaitFor([&] { return nBrowses == 1; }));
    });
    EXPECT_EQ(focus, (std::vector<int>{IDC_DIRECTORY, IDC_AUTO_SHUTOFF, IDC_BUFFER_SECS}));
    EXPECT_EQ(nBrowses, 1);
}

// In whatever language the dialog is shown: Alt and each mnemonic letter presses its push
// button, or moves the focus to the field after its label.
TEST(DialogKeyboard, EveryMnemonicPressesItsButtonOrFocusesItsField) {
    for (const DLGTEMPLATE* pTemplate : {&g_dlgRecorder, &g_dlgOptions, &g_dlgAbout}) {
        CProbeDialog dlg(*pTemplate);
        // Built before the run because the handlers are attached by walking the controls; DoModal
        // then uses these same widgets.
        dlg.CreateControls();
        std::vector<int> clicks;
        for (size_t i = 0; i < dlg.GetDlgItemCount(); ++i) {
            const int nId = GetDlgCtrlID(dlg.GetDlgItemAt(i));
            // OK and Cancel get a handler too, which keeps their mnemonics from ending the dialog
            // halfway through the walk. The id is captured by value since the handler outlives
            // this pass.
            if (qobject_cast<QPushButton*>(dlg.GetDlgItemAt(i)) != nullptr)
                dlg.OnClicked(nId, [&clicks, nId] { clicks.push_back(nId); });
        }
        RunModal(dlg, [&] {
            for (size_t i = 0; i < dlg.GetDlgItemCount(); ++i) {
                QWidget* pControl = dlg.GetDlgItemAt(i);
                const QChar chMnemonic = MnemonicOf(ControlText(pControl));
                auto* pLabel = qobject_cast<QLabel*>(pControl);
                // A label without a buddy has no field to lead to, so its letter would have
                // nothing to check.
                if (chMnemonic.isNull() || (pLabel != nullptr && pLabel->buddy() == nullptr))
                    continue;
                SCOPED_TRACE(ControlText(pControl).toStdString());
                // Qt's codes for letter keys equal the upper-case characters: 'r' becomes 'R',
                // 0x52, which is Qt::Key_R.
                const auto key = static_cast<Qt::Key>(chMnemonic.toUpper().unicode());
                clicks.clear();
                // Each check starts from the same control, so focus left by the previous letter
                // can't pass for the work of this one.
                dlg.GetDlgItemAt(0)->setFocus();
                QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
                if (pLabel != nullptr) {
                    EXPECT_EQ(QApplication::focusWidget(), pLabel->buddy());
                } else {
                    EXPECT_TRUE(WaitFor([&] { return !clicks.empty(); }));
                    // Exactly one id is expected. Qt doesn't click a button whose shortcut is
                    // ambiguous, so a letter shared with another control makes the wait above
                    // fail.
                    EXPECT_EQ(clicks, std::vector<int>{GetDlgCtrlID(pControl)});
                }
            }
        });
    }
}

TEST(DialogKeyboard, F1AsksForHelp) {
    CProbeDialog dlg(g_dlgAbout);
    // Help doesn't end the dialog, so the run's result says nothing here and is dropped; the
    // counter is the check.
    RunModal(dlg, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1); });
    EXPECT_EQ(dlg.m_nHelps, 1);
}

TEST(DialogEvents, PostedPrivateEventsReachDefWindowProcDuringTheModalLoop) {
    const auto eHandled = static_cast<QEvent::Type>(QEvent::User + 1);
    const auto eOther = static_cast<QEvent::Type>(QEvent::User + 2);
    CProbeDialog dlg(g_dlgAbout);
    // The return value tells the dialog whether the event was dealt with. The first event is
    // declined and the loop goes on; the second ends the dialog with 55.
    dlg.m_fnDefWindowProc = [&](QEvent* pEvent) {
        if (pEvent->type() == eHandled)
            dlg.EndDialog(55);
        return pEvent->type() == eHandled;
    };
    const int nResult = RunModal(dlg, [&] {
        // Posted events must come from the heap, since the queue deletes them after delivery. Two
        // of equal priority for one receiver arrive in posting order, which the recorded list
        // relies on.
        QCoreApplication::postEvent(&dlg, new QEvent(eOther));
        QCoreApplication::postEvent(&dlg, new QEvent(eHandled));
        // The events are still queued at this point; waiting runs the loop until the handler has
        // ended the dialog.
        EXPECT_TRUE(WaitFor([&] { return !dlg.IsModalRunning(); }));
    });
    EXPECT_EQ(nResult, 55);
    EXPECT_EQ(dlg.m_defWindowProcTypes, (std::vector<int>{eOther, eHandled}));
}

TEST(DialogMessageBox, GoesThroughTheSeamOwnedByTheDialogWithTheAppNameAsCaption) {
    // Answers are used up in the order they are scripted: IDOK for the first box, IDNO for the
    // second. The dialog itself is never run, so a message box needs only the object as owner.
    CScriptedModalUi ui;
    ui.ExpectMessage(IDOK);
    ui.ExpectMessage(IDNO);
    CProbeDialog dlg(g_dlgAbout);
    EXPECT_EQ(dlg.MessageBox(QStringLiteral("Couldn't start recording!")), IDOK);
    EXPECT_EQ(dlg.MessageBox(QStringLiteral("Replace?"), QStringLiteral("Not enough memory"),
                             MB_YESNO | MB_ICONQUESTION),
              IDNO);
    // The calls are indexed below, so a missing one has to stop the test here.
    ASSERT_EQ(ui.Calls().size(), 2u);
    EXPECT_EQ(ui.Calls()[0].strCaption, QStringLiteral("Vantorel"));
    EXPECT_EQ(ui.Calls()[0].pOwner, &dlg);
    EXPECT_EQ(ui.Calls()[0].nType, MB_OK);
    EXPECT_EQ(ui.Calls()[1].strCaption, QStringLiteral("Not enough memory"));
    EXPECT_EQ(ui.Calls()[1].nType, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(ui.Failures().isEmpty()) << ui.Failures().join('\n').toStdString();
}

TEST(DialogWaitCursor, NestsAndIsRestoredWhenTheDialogGoes) {
    // Override cursors form one stack for the whole application, so one left by an earlier test
    // would spoil every check below.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        CProbeDialog dlg(g_dlgAbout);
        dlg.BeginWaitCursor();
        // Two begins need two ends: after the first end the wait cursor is still there, after the
        // second it is gone.
        dlg.BeginWaitCursor();
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        dlg.EndWaitCursor();
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
        dlg.EndWaitCursor();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        dlg.EndWaitCursor(); // unmatched: restores nobody else's cursor
        // Left open on purpose, so that the end of the scope must take the cursor back when the
        // dialog is destroyed.
        dlg.BeginWaitCursor();
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
