#pragma once

// A fixture for scenarios with the built program: a private directory tree (home, settings,
// recording and saved directories), the accessibility bus, the counter signal as a file, and at
// most one program, one player and one sound server of the test's own at a time. Everything it
// starts ends in TearDown, or with the test process.

#include "tests/support/e2e/Accessibility.h"
#include "tests/support/e2e/Process.h"
#include "tests/support/e2e/Signal.h"
#include "tests/support/e2e/Wav.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Condition waits: generous for a loaded machine, each ends as soon as its condition holds.
inline constexpr int kStartTimeoutMs = 20000;  // the program's window shows and it captures
inline constexpr int kWindowTimeoutMs = 15000; // a dialog or a message box shows
inline constexpr int kRecordTimeoutMs = 30000; // a recording reaches a length, a disk fills
inline constexpr int kSaveTimeoutMs = 15000;   // the save dialog closes, the file is in place
inline constexpr int kSecondReturnMs = 4000;   // a save dialog still open gets another Return
inline constexpr int kExitTimeoutMs = 15000;   // the program ends after Escape or a kill
// A capture is steady once one record stream has stayed open this long: past the program's
// wait for a first block and its two-second retry.
inline constexpr int kSteadyCaptureMs = 3000;
inline constexpr int kSteadyTimeoutMs = 40000;
// The signal file outlasts every scenario.
inline constexpr uint32_t kSignalSecs = 150;

// The program's own texts.
inline const QString kMainTitle = QStringLiteral("Quenbrook Vantorel");
inline const QString kIdleStatusText = QStringLiteral("Press 'Record' to start recording");

class CProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- settings, sound server, signal

    // The settings file: the recording directory RecDir(), a 10-minute shut-off, the window.
    void WriteSettings(uint32_t nWindowSecs);

    // A sound server for this test alone, which it may kill; the program and the player started
    // afterwards are pointed at it. Started again at the same place, it serves at the same
    // address.
    void StartOwnServer();
    // Points the program and the player at this test's own server before it runs (a program
    // started before its sound server).
    void ServeFromOwnServer();
    pid_t OwnServerPid() const;

    // The counter signal from its file at 0 dB into the sink (CSignalPlayer); PlayedMs() is the
    // player's clock.
    void StartPlayer();
    void StopPlayer();
    qint64 PlayedMs() const { return m_player.ElapsedMs(); }

    // The indices of the record streams open on the server, in order, or "?" when it does not
    // answer; their number, or -1.
    QString SourceOutputIds();
    int SourceOutputs();
    // Waits until one record stream has stayed open for kSteadyCaptureMs; returns how long that
    // took (from the call), or -1.
    qint64 WaitForSteadyCapture();

    // ---- the program

    // Starts the program (through `wrapper`, a command that ends by running it) and waits until
    // its window shows and it captures, and unless `bSteady` is false, until that capture has
    // settled. With `bCaptures` false it does not wait at all (a program that cannot capture
    // shows its message before its window; the scenario sets m_strMainWindow itself). Its
    // stdout and stderr go to files of the test (ProgramStderr()).
    void LaunchProgram(const QStringList& wrapper = {}, bool bSteady = true, bool bCaptures = true);
    qint64 ProgramPid() const;
    std::string ProgramState() const;
    bool ProgramRunning() const;
    // What the program wrote on the terminal, less the lines that PortAudio's ALSA code prints
    // from its audio thread when the sound server dies under it: Debian's libportaudio2 exports
    // no hook to silence them (a known limit, noted where the device layer silences the rest).
    QByteArray ProgramStderr() const;
    void KillProgram(); // SIGKILL, and waits for its end
    void StopProgram();
    // Escape on the idle main window closes the program, which ends with 0 and said nothing.
    void CloseProgram();

    // ---- the display (the program's windows; Press and Type come from Display.h)

    // The program's visible top-level windows whose title matches `strRegex`.
    QStringList Windows(const QString& strRegex);
    QString WaitForWindow(const QString& strRegex, int nTimeoutMs);
    // Titles of every visible window of the program.
    QStringList WindowTitles();
    // A screenshot of the whole screen into ScreenshotDir(), named after the test and the step.
    void Screenshot(const QString& strStep);

    // ---- what the program shows, through its accessibility interface

    std::vector<CUiWindow> UiWindows();
    bool FindUiWindow(const QString& strTitle, CUiWindow& found);
    // Waits until the window titled `strTitle` shows `strText` in one of its labels.
    bool WaitForLabel(const QString& strTitle, const QString& strText, int nTimeoutMs);
    // The main window's labels and buttons, for messages when a wait failed.
    std::string MainLabels();
    std::string MainButtons();
    // Waits until the main window's Record/Stop button says strText.
    bool WaitForRecordButton(const QString& strText);
    // Watches for `nMs` that the main window is the only window the program shows.
    void ExpectNoOtherWindowFor(int nMs, const std::string& strWhen);

    // ---- recordings

    // The temporary recording files (kvt????.tmp) in the recording directory, as this test sees
    // it.
    QStringList TempFiles() const;
    // The temporary files once there is one: the disk writer's thread makes a take's file a
    // moment after the take began (empty after kWindowTimeoutMs).
    QStringList WaitForTempFile() const;
    qint64 TempDataBytes() const; // of the one temporary file, or -1
    // Waits until the open recording holds `dSecs` of music on disk.
    void WaitForRecordedSecs(double dSecs);
    // Waits until the open recording ends in `dSecs` of the counter played anew from its start
    // (the player started again after a sound-server outage).
    void WaitForMusicPlayedAnew(double dSecs);
    // A saved recording split into runs of the counter and of silence, the silence before the
    // signal left out; the runs also go to the test's property "runs" and to `strRuns`.
    std::vector<CRun> SignalRuns(const QString& strPath, std::string& strRuns);
    // Answers the save dialog (titled m_strSaveTitle) with a full path and waits until the
    // dialog has closed and the recording is in place (moved, or copied and the temporary file
    // deleted).
    void SaveAs(const QString& strDialog, const QString& strPath);
    // Stop on the main window, then save as `strPath`.
    void StopAndSave(const QString& strPath);
    // The counter playing and the program started with a window of `nWindowSecs`, Record
    // pressed, and `dSecs` of the take on disk.
    void LaunchAndRecord(uint32_t nWindowSecs, double dSecs);
    // The save dialog `strDialog` answered with `strName` in m_strSavedDir, and the file the
    // counter, unbroken, of at least `dMinSecs` (ExpectCounterWav, naming it `strWhat`).
    void SaveTheCounterAs(const QString& strDialog, const QString& strName, double dMinSecs,
                          const std::string& strWhat);
    // Stop, and the take saved and checked as SaveTheCounterAs does.
    void StopAndSaveTheCounter(const QString& strName, double dMinSecs, const std::string& strWhat);
    // A take across a sound-server outage: once `dAfterSecs` of the counter have played anew,
    // Stop, and the take saved as `strName` in m_strSavedDir. Its runs (in `strRuns`): the music
    // up to the outage (`before`, of at least `dMinBeforeSecs`, ending within a second of
    // `dPlayedSecs` of the counter), perhaps the sink's silence, then the music played anew
    // (`after`, of at least `dAfterSecs`); nothing else.
    void SaveATakeAcrossAnOutage(const QString& strName, double dAfterSecs, double dPlayedSecs,
                                 double dMinBeforeSecs, CRun& before, CRun& after,
                                 std::string& strRuns);

    QTemporaryDir m_tmp;
    CPrivateHome m_home;
    CAccessibility m_a11y;
    QString m_strScreenshotDir = ScreenshotRoot();
    QString m_strRecDir;
    QString m_strRecView; // the recording directory as this test sees the program's view of it
    QString m_strSavedDir;
    QString m_strSignal;
    QString m_strSink;
    QString m_strOwnServer;
    QProcessEnvironment m_serverEnv; // the sound server of the player and the program
    CSignalPlayer m_player;
    std::unique_ptr<QProcess> m_program;
    QString m_strProgramErr;
    int m_nLaunches = 0;
    QString m_strMainWindow;
    // The program's language: its locale (LANG, "de_DE.UTF-8"; LANGUAGE its language alone),
    // and the title of Qt's save dialog in it. Empty: English, and "Save As".
    QString m_strLocale;
    QString m_strSaveTitle = QStringLiteral("Save As");
};

} // namespace e2e
