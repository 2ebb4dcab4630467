// The modal-UI seam: the real save dialog and folder browser, set up as the program asks for
// them and answered the way a user would; and the scripted seam that tests use.

#include "platform/ModalUi.h"
#include "platform/Dialog.h"
#include "platform/ModalUiScripted.h"
#include "tests/platform_dialog/DialogTestSupport.h"
#include "tests/support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The save request the program makes when a recording is stopped.
OPENFILENAME RecordingRequest(const QString& strDir) {
    OPENFILENAME ofn;
    ofn.filters = {{QStringLiteral("Wave Files"), QStringLiteral("*.wav")},
                   {QStringLiteral("All files"), QStringLiteral("*.*")}};
    // Filter numbers count from 1. With 0 no filter is named, and the tests below expect the first
    // one, Wave Files, to be selected and 1 to come back.
    ofn.nFilterIndex = 0;
    ofn.strInitialDir = strDir;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    ofn.strDefExt = QStringLiteral("wav");
    return ofn;
}

// Runs fnUser on the first modal widget of type T that opens (polling), once.
template <class T> void WhenModalOpens(std::function<void(T*)> fnUser) {
    // Call this before the blocking modal call, since the timer can only fire inside the loop
    // which that call spins. The timer belongs to qApp and so outlives this function. Whatever
    // fnUser captures by reference must live until the modal call returns.
    auto* pTimer = new QTimer(qApp);
    QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, fnUser] {
        if (auto* pWidget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // The timer is stopped before fnUser runs, because fnUser may spin the event loop
            // itself (a qWait, a nested box) and a timer still running would call it a second
            // time. Deletion is deferred because this lambda belongs to the timer's connection and
            // is still executing.
            pTimer->stop();
            pTimer->deleteLater();
            fnUser(pWidget);
        }
    });
    pTimer->start(10);
}

// Finds the name field by the object name that Qt's own file dialog gives it, so it depends on the
// non-native dialog being in use. A failed ASSERT here returns from this helper only; the caller
// goes on and accepts the dialog.
void TypeFileName(QFileDialog* pDlg, const QString& strName) {
    auto* pNameEdit = pDlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(pNameEdit, nullptr);
    pNameEdit->clear();
    QTest::keyClicks(pNameEdit, strName);
}

// Tests on this fixture install no scripted seam, so ModalUi() opens real Qt dialogs and blocks
// until a WhenModalOpens handler, registered beforehand, answers them.
class RealModalUi : public CPrivateEnvTest {
protected:
    QString Scratch() const { return QString::fromStdString(ScratchDir()); }
    QWidget m_owner;
};

TEST_F(RealModalUi, TheSaveDialogIsSetUpAsTheRequestAsks) {
    QFileDialog dlg;
    ConfigureSaveDialog(dlg, RecordingRequest(Scratch()));
    EXPECT_TRUE(dlg.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dlg.acceptMode(), QFileDialog::AcceptSave);
    // The request's "*.*" reaches Qt as "*", which also matches names without a dot.
    EXPECT_EQ(dlg.nameFilters(),
              (QStringList{QStringLiteral("Wave Files (*.wav)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(dlg.selectedNameFilter(), QStringLiteral("Wave Files (*.wav)"));
    EXPECT_EQ(dlg.defaultSuffix(), QStringLiteral("wav"));
    EXPECT_FALSE(dlg.testOption(QFileDialog::DontConfirmOverwrite));
    // Both sides are made canonical so that a symbolic link in the scratch path can't make equal
    // directories differ.
    EXPECT_EQ(QDir(dlg.directory()).canonicalPath(), QDir(Scratch()).canonicalPath());
    // Qt's own title, in the language of the tests ("Save As" in English).
    EXPECT_EQ(dlg.windowTitle(), QCoreApplication::translate("QFileDialog", "Save As"));

    // The second request turns the choices round: filter 2 is All files, the overwrite prompt flag
    // is left out, and a full path is offered as the file.
    OPENFILENAME second = RecordingRequest(Scratch());
    second.nFilterIndex = 2;
    second.Flags = OFN_HIDEREADONLY;
    second.strFile = Scratch() + QStringLiteral("/take.wav");
    QFileDialog again;
    ConfigureSaveDialog(again, second);
    EXPECT_EQ(again.selectedNameFilter(), QStringLiteral("All files (*)"));
    EXPECT_TRUE(again.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(again.selectedFiles().value(0), Scratch() + QStringLiteral("/take.wav"));
}

TEST_F(RealModalUi, ATypedNameWithoutExtensionIsSavedAsWav) {
    OPENFILENAME ofn = RecordingRequest(Scratch());
    ofn.hwndOwner = &m_owner;
    QWidget* pParent = nullptr;
    WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
        pParent = pDlg->parentWidget();
        TypeFileName(pDlg, QStringLiteral("take1"));
        // QFileDialog declares accept() protected, while QDialog has it public. The cast makes the
        // call compile, and virtual dispatch still runs the file dialog's version, with its suffix
        // and overwrite handling.
        static_cast<QDialog*>(pDlg)->accept();
    });
    ASSERT_TRUE(ModalUi().GetSaveFileName(ofn));
    EXPECT_EQ(ofn.strFile, Scratch() + QStringLiteral("/take1.wav"));
    // The request went in with 0; the filter that was really in use comes back, counted from 1.
    EXPECT_EQ(ofn.nFilterIndex, 1);
    EXPECT_EQ(pParent, &m_owner);
}

// A name typed without an extension gets the selected filter's, also after the user picked
// another filter; under "All files" the request's default.
TEST_F(RealModalUi, ATypedNameWithoutExtensionGetsTheSelectedFiltersExtension) {
    OPENFILENAME ofn = RecordingRequest(Scratch());
    // The filters are now 1 Wave, 2 FLAC, 3 All files, so index 2 opens the dialog on FLAC
    // although the request's default extension is still wav.
    ofn.filters.insert(1, {QStringLiteral("FLAC Files"), QStringLiteral("*.flac")});
    ofn.nFilterIndex = 2;
    ofn.hwndOwner = &m_owner;
    WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
        EXPECT_EQ(pDlg->defaultSuffix(), QStringLiteral("flac"));
        TypeFileName(pDlg, QStringLiteral("Song One"));
        static_cast<QDialog*>(pDlg)->accept();
    });
    ASSERT_TRUE(ModalUi().GetSaveFileName(ofn));
    EXPECT_EQ(ofn.strFile, Scratch() + QStringLiteral("/Song One.flac"));
    EXPECT_EQ(ofn.nFilterIndex, 2);

    // nPick is a row of the combo box and counts from 0. Each round starts on FLAC, copied from
    // ofn: row 0 changes to Wave and gives .wav, row 2 changes to All files and falls back to the
    // default wav, and row 1 stays on FLAC.
    for (const auto& [nPick, strExpected] :
         {std::pair{0, QStringLiteral("/take.wav")}, std::pair{2, QStringLiteral("/take.wav")},
          std::pair{1, QStringLiteral("/take.flac")}}) {
        OPENFILENAME again = ofn;
        // The copy still holds the path saved above, which would otherwise be offered as the name.
        again.strFile.clear();
        // The init capture is needed because C++17 doesn't let a lambda capture a structured
        // binding by name.
        WhenModalOpens<QFileDialog>([&, nPick = nPick](QFileDialog* pDlg) {
            auto* pCombo = pDlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(pCombo, nullptr);
            // Setting the index in code doesn't emit activated or textActivated, which Qt keeps
            // for a choice by the user, so both signals are emitted by hand below.
            pCombo->setCurrentIndex(nPick);
            // As the user's pick does.
            emit pCombo->activated(nPick);
            emit pCombo->textActivated(pCombo->itemText(nPick));
            TypeFileName(pDlg, QStringLiteral("take"));
            static_cast<QDialog*>(pDlg)->accept();
        });
        ASSERT_TRUE(ModalUi().GetSaveFileName(again));
        EXPECT_EQ(again.strFile, Scratch() + strExpected) << nPick;
        // Row 1 of the combo box is filter 2 of the request.
        EXPECT_EQ(again.nFilterIndex, nPick + 1);
    }
}

// The offered name stands selected in the open dialog: typed keys replace it, Return keeps it.
TEST_F(RealModalUi, TheOfferedNameIsSelectedSoThatTypingReplacesIt) {
    struct CCase {
        QString strKeys; // typed into the dialog as it opens; empty: Return at once
        QString strSaved;
    };
    // In the first case no keys are typed, so Return must save the offered name as it stands. In
    // the second, "mine" must replace the whole offered name, the old extension included, and then
    // gain .wav.
    for (const CCase& c : {CCase{QString(), QStringLiteral("2026-12-22 21.05.33.wav")},
                           CCase{QStringLiteral("mine"), QStringLiteral("mine.wav")}}) {
        OPENFILENAME ofn = RecordingRequest(Scratch());
        ofn.strFile = QStringLiteral("2026-12-22 21.05.33.wav");
        QString strSelected;
        WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
            auto* pNameEdit = pDlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(pNameEdit, nullptr);
            // Once the dialog has shown and taken the focus.
            QTest::qWait(50);
            // Read before any key is sent, since the first typed character replaces the selection.
            strSelected = pNameEdit->selectedText();
            QTest::keyClicks(pNameEdit, c.strKeys);
            QTest::keyClick(pNameEdit, Qt::Key_Return);
        });
        ASSERT_TRUE(ModalUi().GetSaveFileName(ofn)) << c.strKeys.toStdString();
        EXPECT_EQ(strSelected, QStringLiteral("2026-12-22 21.05.33.wav"));
        EXPECT_EQ(ofn.strFile, Scratch() + u'/' + c.strSaved) << c.strKeys.toStdString();
    }
}

TEST_F(RealModalUi, ReplacingAnExistingFileIsConfirmedFirst) {
    // An empty file is enough: its existence alone makes the dialog ask.
    QFile existing(Scratch() + QStringLiteral("/take2.wav"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    // Answer "No" first: the dialog stays; then cancel it.
    OPENFILENAME ofn = RecordingRequest(Scratch());
    bool bAsked = false;
    WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
        TypeFileName(pDlg, QStringLiteral("take2"));
        // The handler for the question is registered before accept() is queued, because accept()
        // blocks inside the message box until someone answers it.
        WhenModalOpens<QMessageBox>([&, pDlg](QMessageBox* pBox) {
            bAsked = true;
            pBox->button(QMessageBox::No)->click();
            // At this point accept() is still on the stack, waiting for the box. The queued reject
            // lets the "No" take effect first and then ends the file dialog, which would otherwise
            // stay open and hang the test. With pDlg as context the call is dropped if the dialog
            // is gone.
            QTimer::singleShot(0, pDlg, [pDlg] { pDlg->reject(); });
        });
        // Queued so that this handler returns before accept() opens the nested box.
        QTimer::singleShot(0, pDlg, [pDlg] { static_cast<QDialog*>(pDlg)->accept(); });
    });
    // False comes from the reject after the "No"; bAsked shows that the question really came up
    // before it.
    EXPECT_FALSE(ModalUi().GetSaveFileName(ofn));
    EXPECT_TRUE(bAsked);

    // Then "Yes": the existing file's path is the answer.
    WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
        TypeFileName(pDlg, QStringLiteral("take2"));
        WhenModalOpens<QMessageBox>(
            [](QMessageBox* pBox) { pBox->button(QMessageBox::Yes)->click(); });
        QTimer::singleShot(0, pDlg, [pDlg] { static_cast<QDialog*>(pDlg)->accept(); });
    });
    ASSERT_TRUE(ModalUi().GetSaveFileName(ofn));
    EXPECT_EQ(ofn.strFile, Scratch() + QStringLiteral("/take2.wav"));
}

TEST_F(RealModalUi, CancellingTheSaveDialogAnswersFalse) {
    OPENFILENAME ofn = RecordingRequest(Scratch());
    WhenModalOpens<QFileDialog>([](QFileDialog* pDlg) { pDlg->reject(); });
    EXPECT_FALSE(ModalUi().GetSaveFileName(ofn));
    // The name was empty in the request, and a cancelled dialog must leave it so.
    EXPECT_TRUE(ofn.strFile.isEmpty());
}

TEST_F(RealModalUi, TheFolderBrowserShowsFoldersOnlyAndAnswersTheChosenOne) {
    ASSERT_TRUE(QDir(Scratch()).mkpath(QStringLiteral("music")));
    const QString strTitle =
        QStringLiteral("Choose a default folder in which to place recorded files");
    bool bDirsOnly = false;
    QString strShownTitle;
    WhenModalOpens<QFileDialog>([&](QFileDialog* pDlg) {
        bDirsOnly = pDlg->testOption(QFileDialog::ShowDirsOnly) &&
                    pDlg->fileMode() == QFileDialog::Directory &&
                    pDlg->testOption(QFileDialog::DontUseNativeDialog);
        strShownTitle = pDlg->windowTitle();
        TypeFileName(pDlg, QStringLiteral("music"));
        static_cast<QDialog*>(pDlg)->accept();
    });
    // The path goes both ways: it names the folder to start in and receives the chosen one.
    // "music" is typed relative to the scratch directory, so the answer is that directory plus
    // /music.
    QString strPath = Scratch();
    ASSERT_TRUE(ModalUi().BrowseForFolder(&m_owner, strTitle, strPath));
    EXPECT_EQ(strPath, Scratch() + QStringLiteral("/music"));
    EXPECT_TRUE(bDirsOnly);
    EXPECT_EQ(strShownTitle, strTitle);

    // A cancelled browser answers false and must leave the path from the first round alone.
    WhenModalOpens<QFileDialog>([](QFileDialog* pDlg) { pDlg->reject(); });
    EXPECT_FALSE(ModalUi().BrowseForFolder(&m_owner, strTitle, strPath));
    EXPECT_EQ(strPath, Scratch() + QStringLiteral("/music")); // unchanged
}

TEST_F(RealModalUi, AMessageBoxHasTheAskedButtonsIconAndCaption) {
    struct CCase {
        unsigned nType;
        QMessageBox::Icon eIcon;
        QMessageBox::StandardButton eClick;
        int nResult;
    };
    for (const CCase& test :
         {CCase{MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
          CCase{MB_OK | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok, IDOK},
          CCase{MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::No, IDNO},
          CCase{MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes, IDYES}}) {
        QMessageBox::StandardButtons buttons;
        // Critical is expected by none of the cases, so a handler that never ran can't pass as a
        // match.
        QMessageBox::Icon eIcon = QMessageBox::Critical;
        QString strCaption;
        QString strText;
        WhenModalOpens<QMessageBox>([&](QMessageBox* pBox) {
            buttons = pBox->standardButtons();
            eIcon = pBox->icon();
            strCaption = pBox->windowTitle();
            strText = pBox->text();
            pBox->button(test.eClick)->click();
        });
        // The empty caption must come out as the program's name, and the text must reach the box
        // with its tags unaltered.
        EXPECT_EQ(ModalUi().MessageBox(&m_owner, QStringLiteral("<b>not rich</b>"), QString(),
                                       test.nType),
                  test.nResult);
        // The mask strips the icon bits, so MB_YESNO | MB_ICONQUESTION still counts as a yes/no
        // box.
        const bool bYesNo = (test.nType & MB_TYPEMASK) == MB_YESNO;
        EXPECT_EQ(buttons, bYesNo ? (QMessageBox::Yes | QMessageBox::No)
                                  : QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(eIcon, test.eIcon);
        EXPECT_EQ(strCaption, QStringLiteral("Vantorel"));
        EXPECT_EQ(strText, QStringLiteral("<b>not rich</b>"));
    }
}

TEST(ScriptedModalUi, PostedEventsKeepBeingHandledWhileAnAnswerSpins) {
    CScriptedModalUi ui;
    int nHandled = 0;
    QObject receiver;
    // The answer is held back until the counter reaches 3. Only then does the callback choose a
    // path and return 1, which makes GetSaveFileName answer true.
    ui.Expect(EModalKind::SaveFile, CScriptedModalUi::SpinThen([&] { return nHandled == 3; }, 5000,
                                                               [](CModalCall& call) {
                                                                   call.strChosen =
                                                                       QStringLiteral("/tmp/x.wav");
                                                                   return 1;
                                                               }));
    // Queued calls wait for an event loop, and none runs before GetSaveFileName. The count can
    // therefore reach 3 only if the scripted answer handles events while it waits.
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(
            &receiver, [&] { ++nHandled; }, Qt::QueuedConnection);
    OPENFILENAME ofn;
    ofn.strFile = QStringLiteral("/tmp/before.wav");
    ASSERT_TRUE(ModalUi().GetSaveFileName(ofn));
    EXPECT_EQ(nHandled, 3);
    EXPECT_EQ(ofn.strFile, QStringLiteral("/tmp/x.wav"));
    ASSERT_EQ(ui.Calls().size(), 1u);
    // The recorded call keeps the request as it was before the answer overwrote ofn.strFile, and
    // holds the chosen path separately.
    EXPECT_EQ(ui.Calls()[0].ofn.strFile, QStringLiteral("/tmp/before.wav")); // as requested
    EXPECT_EQ(ui.Calls()[0].strChosen, QStringLiteral("/tmp/x.wav"));
}

TEST_F(RealModalUi, ReturnPressesTheDefaultButtonAndEscapeAnswersNo) {
    struct CCase {
        unsigned nType;
        Qt::Key nKey;
        int nResult;
    };
    // MB_DEFBUTTON2 moves the default from Yes to No, so Return and Enter then answer IDNO. Escape
    // answers IDNO wherever the default is.
    for (const CCase& test :
         {CCase{MB_YESNO | MB_ICONQUESTION, Qt::Key_Return, IDYES},
          CCase{MB_YESNO | MB_ICONQUESTION, Qt::Key_Escape, IDNO},
          CCase{MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, Qt::Key_Return, IDNO},
          CCase{MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, Qt::Key_Enter, IDNO},
          CCase{MB_YESNO | MB_DEFBUTTON2, Qt::Key_Escape, IDNO}}) {
        SCOPED_TRACE(testing::Message() << "key " << test.nKey << ", type " << test.nType);
        bool bClosedByKey = false;
        WhenModalOpens<QMessageBox>([&](QMessageBox* pBox) {
            QTest::keyClick(pBox, test.nKey);
            // The key is delivered synchronously, so a box that took it is already hidden here.
            bClosedByKey = !pBox->isVisible();
            if (!bClosedByKey) // not to hang a failing test
                pBox->button(QMessageBox::Yes)->click();
        });
        EXPECT_EQ(ModalUi().MessageBox(&m_owner, QStringLiteral("Discard?"), QString(), test.nType),
                  test.nResult);
        // Checked apart from the result: in the first case the fallback click on Yes would also
        // give IDYES and hide a key that did nothing.
        EXPECT_TRUE(bClosedByKey);
    }
}

TEST(ScriptedModalUi, UnexpectedCallsAreRecordedAndChangeNothing) {
    // The scripted seam installs itself when constructed and puts the former one back when
    // destroyed. The inner braces end its life so that the last line can check this.
    IModalUi* pBefore = &ModalUi();
    {
        CScriptedModalUi ui;
        EXPECT_EQ(&ModalUi(), &ui);
        ui.ExpectBrowse(QStringLiteral("/music"));
        // A call of the wrong kind gets the declining answer and also uses up the queued
        // expectation, so the save dialog after it finds an empty queue.
        EXPECT_EQ(ModalUi().MessageBox(nullptr, QStringLiteral("surprise"), QString(), MB_YESNO),
                  IDNO); // a browser was expected
        OPENFILENAME ofn;
        EXPECT_FALSE(ModalUi().GetSaveFileName(ofn)); // nothing queued at all
        ASSERT_EQ(ui.Failures().size(), 2);
        EXPECT_TRUE(ui.Failures()[0].contains(QStringLiteral("expected a folder browser")));
        EXPECT_TRUE(ui.Failures()[1].contains(QStringLiteral("unexpected save dialog")));
        // Calls that failed are recorded too.
        EXPECT_EQ(ui.Calls().size(), 2u);
    }
    EXPECT_EQ(&ModalUi(), pBefore);
}

} // namespace

namespace {
// A question whose "cancel" answer leads back to it (No to "Discard this recording?" brings the
// save dialog back) ends the test instead of asking for ever.
TEST(ScriptedModalUiDeathTest, AQuestionAskedForEverStopsTheTest) {
    // The block runs in a child process, which must die with this text on its error output.
    // Nothing is queued, so each save dialog is declined and leads to the question, two unexpected
    // calls a round. The loop is bounded so that the child ends, and the test fails, if nothing
    // stops it.
    EXPECT_DEATH(
        {
            CScriptedModalUi ui;
            for (int i = 0; i < 10000; ++i) {
                OPENFILENAME ofn;
                if (!ModalUi().GetSaveFileName(ofn))
                    ModalUi().MessageBox(nullptr, QStringLiteral("Discard?"), QString(), MB_YESNO);
            }
        },
        "CScriptedModalUi: unexpected");
}
} // namespace
