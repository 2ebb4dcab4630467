// No take lost by accident, with the built program driven as a user drives it: a counter-coded
// signal plays into the null sink, the program runs on the Xvfb display with a private home and
// settings, real key presses (XTEST, through xdotool) record, stop and answer, the texts of its
// message boxes and status line are read through its accessibility interface, and every file
// is checked frame by frame. The scenarios:
//   - Escape during a recording, then Return (or Escape) in the question: the recording goes on;
//   - Escape in the save dialog: a question first, whose No brings the dialog back;
//   - the temporary file itself chosen in the save dialog: refused, the take kept;
//   - SIGTERM, SIGINT or SIGHUP during a recording: the program ends at once with 0, and the
//     whole recording (the pre-roll the pacing had not yet written included) is kept and offered
//     at the next start.

#include "tests/support/e2e/E2e.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

using namespace e2e;

const QString kUnsavedFoundText = QStringLiteral(
    "A recording that was not saved was found (%1, %2:%3).  Save it now?  No deletes it.");
const QString kDiscardQuestion =
    QStringLiteral("A recording is in progress.  Stop and discard it?");
const QString kDiscardTake = QStringLiteral("Discard this recording?");
const QString kOwnTempFileText =
    QStringLiteral("'%1' is the recording's own temporary file.  Please choose another name.");

// The harness's fixture (tests/support/e2e/ProgramTest.h); screenshots of these scenarios go to
// <build>/screenshots/keep.
class KeepE2e : public CProgramTest {
protected:
    KeepE2e() { m_strScreenshotDir = ScreenshotRoot() + "/keep"; }

    // Waits for the program's message box showing `strText`; returns its window.
    QString WaitForQuestion(const QString& strText) {
        QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
        EXPECT_FALSE(strBox.isEmpty())
            << "no message box; windows: " << WindowTitles().join(", ").toStdString();
        EXPECT_TRUE(WaitForLabel("Vantorel", strText, kWindowTimeoutMs))
            << "expected: " << strText.toStdString();
        return strBox;
    }
    // Waits until no message box of the program shows.
    bool MessageBoxGone() {
        return WaitFor([&] { return Windows("^Vantorel$").isEmpty(); }, kWindowTimeoutMs);
    }
    // The open recording still grows: `dMoreSecs` more music reach the disk.
    void ExpectStillRecording(double dMoreSecs) {
        const qint64 nNow = TempDataBytes();
        EXPECT_TRUE(
            WaitFor([&] { return TempDataBytes() >= nNow + qint64(dMoreSecs * kBytesPerSec); },
                    kRecordTimeoutMs))
            << "the recording stopped growing at " << nNow
            << " bytes; windows: " << WindowTitles().join(", ").toStdString();
        EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();
    }
};

// Escape during a recording asks; Return, and Escape, in that question both answer No, and the
// recording goes on to be saved whole.
TEST_F(KeepE2e, EscapeThenReturnDuringARecordingKeepsRecording) {
    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(5, 2));
    for (const char* pszAnswer : {"Return", "Escape"}) {
        SCOPED_TRACE(pszAnswer);
        ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Escape"));
        const QString strBox = WaitForQuestion(kDiscardQuestion);
        ASSERT_FALSE(strBox.isEmpty());
        Screenshot(QString("discard-question-before-%1").arg(pszAnswer));
        ASSERT_NO_FATAL_FAILURE(Press(strBox, pszAnswer));
        EXPECT_TRUE(MessageBoxGone()) << pszAnswer << " did not answer the question";
        ASSERT_TRUE(ProgramRunning()) << "the program ended: " << ProgramState();
        ExpectStillRecording(1.0);
    }
    ASSERT_NO_FATAL_FAILURE(StopAndSaveTheCounter("kept-after-escape.wav", 4.0,
                                                  "the recording that Escape did not discard"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// Escape in the save dialog asks before the take goes: Return (No) brings the dialog back and
// the take is saved whole; Yes (Alt+Y) on a second take deletes it.
TEST_F(KeepE2e, EscapeInTheSaveDialogAsksAndNoReturnsToIt) {
    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(5, 3));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "Stop opened no save dialog";
    ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Escape"));
    QString strBox = WaitForQuestion(kDiscardTake);
    ASSERT_FALSE(strBox.isEmpty());
    CUiWindow box;
    ASSERT_TRUE(FindUiWindow("Vantorel", box));
    EXPECT_EQ(box.buttons, QStringList({"Yes", "No"})) << box.buttons.join(", ").toStdString();
    Screenshot("discard-take-question");
    EXPECT_EQ(TempFiles().size(), 1) << "the take went before the answer";
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
    strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "No did not bring the save dialog back";
    ASSERT_NO_FATAL_FAILURE(SaveTheCounterAs(strDialog, "second-try.wav", 2.5,
                                             "the recording saved after Escape and No"));

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record again
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(1));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Escape"));
    strBox = WaitForQuestion(kDiscardTake);
    ASSERT_FALSE(strBox.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "alt+y"));
    EXPECT_TRUE(WaitFor([&] { return TempFiles().isEmpty(); }, kWindowTimeoutMs))
        << "Yes kept " << TempFiles().join(", ").toStdString();
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    ExpectNoOtherWindowFor(1000, "after the take was discarded");
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The temporary file chosen in the save dialog (it is listed there) and its replacement
// confirmed: refused with a message, the dialog comes again, and the take is saved whole.
TEST_F(KeepE2e, TheTemporaryFileChosenAsTheNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(5, 3));
    const QStringList temps = TempFiles();
    ASSERT_EQ(temps.size(), 1);
    const QString& strTemp = temps.first();
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Type(strDialog, strTemp));
    ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
    // The file chooser asks before it replaces the existing file (a second "Save As" window);
    // a Return taken by the chooser's completion list is pressed again, as a user would.
    const auto confirm = [&] {
        QStringList ids = Windows("^Save As$");
        ids.removeAll(strDialog);
        return ids.isEmpty() ? QString() : ids.first();
    };
    if (!WaitFor([&] { return !confirm().isEmpty(); }, kSecondReturnMs)) {
        ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
    }
    ASSERT_TRUE(WaitFor([&] { return !confirm().isEmpty(); }, kWindowTimeoutMs))
        << "no replace question; windows: " << WindowTitles().join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(Press(confirm(), "alt+y"));

    const QString strBox = WaitForQuestion(kOwnTempFileText.arg(strTemp));
    ASSERT_FALSE(strBox.isEmpty());
    Screenshot("own-temporary-file-refused");
    EXPECT_TRUE(QFileInfo::exists(strTemp)) << "the take went";
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
    EXPECT_TRUE(MessageBoxGone());
    const QString strAgain = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strAgain.isEmpty()) << "the save dialog did not come again";
    ASSERT_NO_FATAL_FAILURE(Press(strAgain, "ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(SaveTheCounterAs(strAgain, "not-the-temp.wav", 2.5,
                                             "the recording saved after the refusal"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// A polite kill during a recording (logout, shutdown, Ctrl+C, a closed terminal): the program
// ends promptly with 0, and the recording file holds all of it, the pre-roll that the pacing
// had not yet written included, with its sizes right; the next start offers it.
struct CKillCase {
    const char* pszName;
    int nSignal;
    uint32_t nWindowSecs;
};
void PrintTo(const CKillCase& kill, std::ostream* pOut) {
    *pOut << kill.pszName;
}

class KeepE2ePoliteKill : public KeepE2e, public ::testing::WithParamInterface<CKillCase> {};

TEST_P(KeepE2ePoliteKill, KeepsTheWholeRecordingForTheNextStart) {
    const CKillCase& kill = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteSettings(kill.nWindowSecs));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    // A full ring: N - 2 seconds of pre-roll.
    const double dPreRollSecs = kill.nWindowSecs - 2.0;
    Pump(int(std::max<qint64>(0, (kill.nWindowSecs + 1) * 1000 - sinceLaunch.elapsed())));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, kWindowTimeoutMs));
    QElapsedTimer recording;
    recording.start();
    Pump(4000);
    const qint64 nOnDiskBefore = TempDataBytes();
    const double dRecordedSecs = recording.elapsed() / 1000.0;

    ASSERT_EQ(::kill(pid_t(ProgramPid()), kill.nSignal), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_TRUE(m_program->waitForFinished(kExitTimeoutMs)) << "the program did not end";
    RecordProperty("ms_from_signal_to_exit", std::to_string(sinceKill.elapsed()));
    EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit) << "it died of the signal";
    EXPECT_EQ(m_program->exitCode(), 0);
    EXPECT_EQ(ProgramStderr().toStdString(), "") << "the program wrote on the terminal";

    const QStringList temps = TempFiles();
    ASSERT_EQ(temps.size(), 1) << "the recording was not kept: " << temps.join(", ").toStdString();
    const QString& strTemp = temps.first();
    const CWavReport left = InspectWav(strTemp);
    RecordProperty("bytes_on_disk_before_the_signal", std::to_string(nOnDiskBefore));
    RecordProperty("signal_frames_kept", std::to_string(left.nSignalFrames));
    // All of it: the pre-roll and the seconds recorded, less a block of tolerance for the
    // moment of the press (the disk writer keeps the file up to the last block that arrived).
    ExpectCounterWav(left, dPreRollSecs + dRecordedSecs - 0.5, "the recording kept at the signal");
    EXPECT_EQ(left.nLeadingSilence, 0u);
    EXPECT_GE(qint64(left.nDataSize), nOnDiskBefore);

    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    const uint32_t nSecs = uint32_t(left.nDataSize / kBytesPerSec);
    const QString strBox = WaitForQuestion(
        kUnsavedFoundText.arg(strTemp).arg(nSecs / 60).arg(nSecs % 60, 2, 10, QChar('0')));
    ASSERT_FALSE(strBox.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return")); // Yes
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "Yes opened no save dialog";
    const QString strSaved = m_strSavedDir + "/after-" + kill.pszName + ".wav";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
    const CWavReport saved = InspectWav(strSaved);
    ExpectCounterWav(saved, dPreRollSecs + dRecordedSecs - 0.5, "the kept recording, saved");
    EXPECT_TRUE(saved.data == left.data) << "the saved music differs from what was kept";
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Signals, KeepE2ePoliteKill,
                         ::testing::Values(CKillCase{"SIGTERM", SIGTERM, 30},
                                           CKillCase{"SIGINT", SIGINT, 6},
                                           CKillCase{"SIGHUP", SIGHUP, 6}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
