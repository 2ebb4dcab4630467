// The built program under real faults, driven as a user drives it. A counter-coded signal (each
// frame names its own index) plays into a null sink; the program runs on the Xvfb display with a
// private home and settings; real key presses (XTEST, through xdotool) record, stop, answer and
// save. Then a fault is made to happen:
//   - the sound server is killed in the middle of a recording, and later started again (the
//     take goes on across the outage);
//   - the program itself is killed (SIGKILL) in the middle of a recording, and started again;
//   - the recording directory fills up (a 2 MB tmpfs in the program's own mount namespace, or a
//     file size limit on the program's process);
//   - the recording directory is removed under the running program.
// What the user gets is checked: which window shows and when, the exact texts of message boxes
// and of the status line (read through the program's accessibility interface, AT-SPI over a
// private D-Bus daemon, as a screen reader reads them), and every saved file frame by frame: a
// valid WAV whose header states its length, silence, then the counter without a gap.

#include "tests/support/e2e/E2e.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using namespace e2e;

constexpr int kRecaptureTimeoutMs = 15000; // capture is back after the server returns
// A device that stops is noticed within two seconds (no block for longer than the eight in
// flight last) and the open recording's music is put on disk at once: about three seconds after
// the server died at the latest, with a second's margin for a loaded machine.
constexpr int kOnDiskAfterServerKillMs = 4000;
// Watching for a message box that must not come: longer than two capture retries.
constexpr int kQuietWatchMs = 4500;

const QString kDeviceStoppedText = QStringLiteral("Device stopped.  Capture resumes when back.");
const QString kWriteFailedText =
    QStringLiteral("Error writing to recording file.  You may have run out of disk space.");
const QString kBeginFailedText =
    QStringLiteral("There was an error trying to write to file!  Please be sure that you have "
                   "enough disk space and that the file is not write-protected.");
const QString kUnsavedFoundText = QStringLiteral(
    "A recording that was not saved was found (%1, %2:%3).  Save it now?  No deletes it.");

// The harness's fixture (tests/support/e2e/ProgramTest.h); screenshots of these scenarios go to
// <build>/screenshots/faults.
class FaultsE2e : public CProgramTest {
protected:
    FaultsE2e() { m_strScreenshotDir = ScreenshotRoot() + "/faults"; }

    // The server killed mid-recording and started again, the program recording the input
    // stored as `Input` (empty: the default input).
    void KillTheServerMidRecording(const QByteArray& input);
};

// ---------------------------------------------------------------------------------------------

// The ground the faults below stand on: with nothing wrong, the capture opens once and runs on.
// From the moment the window shows there is one record stream, never closed and opened anew,
// and the status line never says that the device stopped. A device whose first block takes a
// while (a sound server starts a new record stream with a long first fragment) has not stopped.
TEST_F(FaultsE2e, CaptureOpensOnceAndRunsOn) {
    // A capture taken for stopped closes its stream within two seconds of the start; five
    // starts, since the first block's delay varies from start to start.
    constexpr int kStarts = 5;
    constexpr int kWatchMs = 3000;
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    for (int nStart = 1; nStart <= kStarts; ++nStart) {
        SCOPED_TRACE("start " + std::to_string(nStart));
        ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
        QStringList streams;
        QString strLast;
        bool bSaidStopped = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWatchMs) {
            const QString strIds = SourceOutputIds();
            if (strIds != strLast) {
                streams.append(QString("%1 ms: [%2]").arg(clock.elapsed()).arg(strIds));
                strLast = strIds;
            }
            CUiWindow main;
            if (FindUiWindow(kMainTitle, main) && main.labels.contains(kDeviceStoppedText))
                bSaidStopped = true;
            Pump(100);
        }
        EXPECT_EQ(streams.size(), 1)
            << "record streams seen after the window showed: " << streams.join(", ").toStdString();
        EXPECT_FALSE(bSaidStopped) << "the status line said: " << kDeviceStoppedText.toStdString();
        EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
        ASSERT_NO_FATAL_FAILURE(CloseProgram());
    }
}

// The sound server dies in the middle of a recording: the recording stays open with all its
// music on disk at once, the status line says why, and the capture is tried again without a
// word until the server is back; then the take goes on, the outage shown as input lost, and
// Stop saves the music from before and after the outage in one file, nothing of it silenced.
TEST_F(FaultsE2e, SoundServerKilledMidRecordingKeepsTheTakeAndGoesOnWhenItReturns) {
    KillTheServerMidRecording({});
}

// The same with the sound playing on this computer: the output's monitor is found again on the
// server that returns.
TEST_F(FaultsE2e, TheSoundPlayingIsKeptAcrossAServerRestart) {
    KillTheServerMidRecording("@DEFAULT_MONITOR@");
}

void FaultsE2e::KillTheServerMidRecording(const QByteArray& input) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    if (!input.isEmpty()) {
        QFile settings(m_home.SettingsPath());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("Input=" + input + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(4));
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();

    const pid_t nServer = OwnServerPid();
    ASSERT_GT(nServer, 0);
    ASSERT_EQ(::kill(nServer, SIGKILL), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    const double dPlayedSecs = PlayedMs() / 1000.0;
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();
    // The music up to the death reaches the disk as soon as the stop is noticed: the file ends
    // within a second of the player's clock at the kill.
    double dEndBehindSecs = 99;
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::vector<CRun> runs = FrameRuns(InspectWav(TempFiles().value(0)));
            if (!runs.empty() && !runs.back().bSilence)
                dEndBehindSecs = dPlayedSecs - double(runs.back().LastIndex() + 1) / kSampleRate;
            return dEndBehindSecs < 1.0;
        },
        kOnDiskAfterServerKillMs))
        << "the temporary file ends " << dEndBehindSecs << " s behind the player at the kill";
    RecordProperty("ms_from_server_kill_to_music_on_disk", std::to_string(sinceKill.elapsed()));
    Screenshot("recording-while-the-server-is-away");

    // No server: the status line keeps saying so, the take stays open (no save dialog), and the
    // retries every two seconds show nothing.
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();
    ExpectNoOtherWindowFor(kQuietWatchMs, "while the server was away");
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();

    // The server returns with the player (whose counter starts again from 0): the capture is
    // back without a message box, and the status line counts the outage.
    StopPlayer();
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    EXPECT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kRecaptureTimeoutMs))
        << "no capture stream " << kRecaptureTimeoutMs << " ms after the server returned";
    RecordProperty("ms_from_server_restart_to_capture", std::to_string(sinceRestart.elapsed()));
    QString strStatus;
    EXPECT_TRUE(WaitFor(
        [&] {
            CUiWindow main;
            if (!FindUiWindow(kMainTitle, main))
                return false;
            for (const QString& strLabel : main.labels)
                if (strLabel.contains("of music recorded...") && strLabel.contains("Lost: "))
                    strStatus = strLabel;
            return !strStatus.isEmpty();
        },
        kRecaptureTimeoutMs))
        << MainLabels();
    const QRegularExpressionMatch lost =
        QRegularExpression("  Lost: (\\d+) (ms|s)$").match(strStatus);
    ASSERT_TRUE(lost.hasMatch()) << strStatus.toStdString();
    const int nLostMs = lost.captured(1).toInt() * (lost.captured(2) == "s" ? 1000 : 1);
    RecordProperty("lost_ms_shown", std::to_string(nLostMs));
    // The server was away for the quiet watch at least.
    EXPECT_GE(nLostMs, kQuietWatchMs) << strStatus.toStdString();
    Screenshot("recording-after-the-server-returned");
    ExpectNoOtherWindowFor(1000, "after the server returned");

    // Three more seconds of the take after the outage, then Stop. The file: (silence before the
    // signal), the music up to the kill, (the sink's silence until the player played again),
    // the music after the outage; nothing else.
    CRun before;
    CRun after;
    std::string strRuns;
    ASSERT_NO_FATAL_FAILURE(SaveATakeAcrossAnOutage("across-the-outage.wav", 3.0, dPlayedSecs, 3.0,
                                                    before, after, strRuns));
    EXPECT_LT(after.nFirstIndex, kSampleRate * 5) << "the music after the outage: " << strRuns;
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// Options during an outage: the new buffer length is taken without a message (nothing is
// recording, and the status line already says that capture resumes by itself), and the capture
// comes back on the new ring when the server returns.
TEST_F(FaultsE2e, OptionsDuringAnOutageTakesTheNewRingQuietlyAndCaptureResumes) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    const pid_t nServer = OwnServerPid();
    ASSERT_GT(nServer, 0);
    ASSERT_EQ(::kill(nServer, SIGKILL), 0);
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "alt+o"));
    const QString strOptions = WaitForWindow("^Options$", kWindowTimeoutMs);
    ASSERT_FALSE(strOptions.isEmpty()) << "no Options dialog";
    ASSERT_NO_FATAL_FAILURE(Press(strOptions, "alt+s"));
    ASSERT_NO_FATAL_FAILURE(Press(strOptions, "ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(Type(strOptions, "20"));
    ASSERT_NO_FATAL_FAILURE(Press(strOptions, "Return"));
    EXPECT_TRUE(WaitFor([&] { return Windows("^Options$").isEmpty(); }, kWindowTimeoutMs));
    ExpectNoOtherWindowFor(kQuietWatchMs, "after Options during the outage");
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    EXPECT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kRecaptureTimeoutMs))
        << "no capture stream after the server returned";
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kRecaptureTimeoutMs)) << MainLabels();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
    QFile settings(m_home.SettingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("WindowSecs=20")) << "the new length was not stored";
}

// The recording directory is removed under the running program: Record says it cannot write
// and the program stays idle; once the directory is back, Record works.
TEST_F(FaultsE2e, RecordingDirectoryRemovedRefusesRecordUntilItIsBack) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_TRUE(QDir().rmdir(m_strRecDir));

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    const QString strBox = WaitForWindow("^File writing error$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no message; windows: " << WindowTitles().join(", ").toStdString();
    EXPECT_TRUE(WaitForLabel("File writing error", kBeginFailedText, kWindowTimeoutMs));
    Screenshot("record-without-directory");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
    ASSERT_TRUE(
        WaitFor([&] { return Windows("^File writing error$").isEmpty(); }, kWindowTimeoutMs));
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    EXPECT_FALSE(QFileInfo::exists(m_strRecDir));
    ExpectNoOtherWindowFor(1000, "after the message");

    ASSERT_TRUE(QDir().mkpath(m_strRecDir));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();
    ASSERT_NO_FATAL_FAILURE(StopAndSaveTheCounter("directory-back.wav", 2.0,
                                                  "the recording once the directory was back"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// ---------------------------------------------------------------------------------------------
// The program killed in the middle of a recording: the temporary file is a valid WAV of what
// reached the disk, and the next start offers it; Yes (the default, Return) saves it, No
// deletes it.

struct CAnswerCase {
    const char* pszName;
    const char* pszKeys;
    bool bSave;
};
void PrintTo(const CAnswerCase& answer, std::ostream* pOut) {
    *pOut << answer.pszName;
}

class FaultsE2eCrash : public FaultsE2e, public ::testing::WithParamInterface<CAnswerCase> {};

TEST_P(FaultsE2eCrash, ProgramKilledMidRecordingIsOfferedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(30, 4));
    const double dPlayedSecs = PlayedMs() / 1000.0;
    ASSERT_NO_FATAL_FAILURE(KillProgram());

    // What the crash left: one temporary file, a valid WAV (its sizes were kept current) of
    // the counter up to the last flush.
    const QStringList temps = TempFiles();
    ASSERT_EQ(temps.size(), 1) << temps.join(", ").toStdString();
    const QString& strTemp = temps.first();
    const CWavReport left = InspectWav(strTemp);
    ExpectCounterWav(left, 3.0, "the temporary file left by the crash");
    const double dBehindSecs = dPlayedSecs - double(left.LastIndex() + 1) / kSampleRate;
    RecordProperty("signal_frames_on_disk_at_kill", std::to_string(left.nSignalFrames));
    RecordProperty("ms_file_end_behind_player_clock_at_kill",
                   std::to_string(int(dBehindSecs * 1000)));
    EXPECT_LT(dBehindSecs, 1.5) << "the file ends at signal frame " << left.LastIndex()
                                << "; the player had played for " << dPlayedSecs << " s";

    // A take the user saved earlier under a name that begins like the temporary ones: the
    // user's, never offered, and No leaves it alone.
    const QString strUsersTake = m_strRecView + "/kvtunes live.wav";
    ASSERT_TRUE(QFile::copy(strTemp, strUsersTake));

    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no question at start; windows: " << WindowTitles().join(", ").toStdString();
    const uint32_t nSecs = uint32_t(left.nDataSize / kBytesPerSec);
    const QString strQuestion =
        kUnsavedFoundText.arg(strTemp).arg(nSecs / 60).arg(nSecs % 60, 2, 10, QChar('0'));
    EXPECT_TRUE(WaitForLabel("Vantorel", strQuestion, kWindowTimeoutMs))
        << "expected: " << strQuestion.toStdString();
    CUiWindow box;
    ASSERT_TRUE(FindUiWindow("Vantorel", box));
    EXPECT_EQ(box.buttons, QStringList({"Yes", "No"})) << box.buttons.join(", ").toStdString();
    Screenshot("question-at-start");

    ASSERT_NO_FATAL_FAILURE(Press(strBox, GetParam().pszKeys));
    if (GetParam().bSave) {
        const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
        ASSERT_FALSE(strDialog.isEmpty())
            << "Yes opened no save dialog; windows: " << WindowTitles().join(", ").toStdString();
        const QString strSaved = m_strSavedDir + "/after-crash.wav";
        ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
        const CWavReport saved = InspectWav(strSaved);
        ExpectCounterWav(saved, 3.0, "the recording saved after the crash");
        EXPECT_TRUE(saved.data == left.data) << "the saved music differs from what the crash left";
    } else {
        EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(strTemp); }, kWindowTimeoutMs))
            << "No kept " << strTemp.toStdString();
        EXPECT_TRUE(Windows("^Save As$").isEmpty());
    }
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(", ").toStdString();
    ExpectNoOtherWindowFor(1000, "after the answer");
    EXPECT_TRUE(InspectWav(strUsersTake).data == left.data) << "the user's take was touched";
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Answers, FaultsE2eCrash,
                         ::testing::Values(CAnswerCase{"YesByReturn", "Return", true},
                                           CAnswerCase{"NoByAltN", "alt+n", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---------------------------------------------------------------------------------------------
// The recording directory fills up during a recording: a message says so, the music that reached
// the disk is offered in the save dialog (saved elsewhere) as a valid WAV, capture goes on, and
// once there is room again the next Record works.

enum class EFullKind {
    Tmpfs,         // a 2 MB tmpfs, half taken by a filler file: the write fails with ENOSPC
    FileSizeLimit, // RLIMIT_FSIZE set on the running program: the write fails with EFBIG,
                   // mid-frame
};

struct CFullCase {
    const char* pszName;
    EFullKind eKind;
};
void PrintTo(const CFullCase& full, std::ostream* pOut) {
    *pOut << full.pszName;
}

constexpr qint64 kTmpfsBytes = 2 * 1024 * 1024;
constexpr qint64 kFillerBytes = 1024 * 1024;
// Five seconds of music and half a frame: the cut falls inside a frame.
constexpr qint64 kFileSizeLimit = kWavHeaderBytes + 5 * kBytesPerSec + 2;

class FaultsE2eFullDisk : public FaultsE2e, public ::testing::WithParamInterface<CFullCase> {
protected:
    // The program runs in a mount namespace of its own in which a small tmpfs covers the
    // recording directory, a filler file taking half of it; this test sees that directory
    // through the program's /proc entry.
    QStringList TmpfsWrapper() const {
        return {"unshare",
                "-m",
                "--propagation",
                "private",
                "sh",
                "-c",
                QString("mount -t tmpfs -o size=%1 vantorel-full \"$1\" && "
                        "head -c %2 /dev/zero >\"$1/filler\" && shift && exec \"$@\"")
                    .arg(kTmpfsBytes)
                    .arg(kFillerBytes),
                "sh",
                m_strRecDir};
    }
    bool CanMountTmpfs(std::string& strWhy) {
        const QString strProbe = m_tmp.filePath("probe");
        QDir().mkpath(strProbe);
        const CRunResult run =
            RunCommand("unshare", {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                                   "size=64k", "vantorel-probe", strProbe});
        strWhy = run.err.trimmed().toStdString();
        return run.nExit == 0;
    }
};

TEST_P(FaultsE2eFullDisk, WriteFailureOffersTheMusicOnDiskAndTheNextRecordWorks) {
    const EFullKind eKind = GetParam().eKind;
    QStringList wrapper;
    if (eKind == EFullKind::Tmpfs) {
        std::string strWhy;
        if (!CanMountTmpfs(strWhy))
            GTEST_SKIP() << "a tmpfs cannot be mounted in a private mount namespace here (needs "
                            "root or CAP_SYS_ADMIN): "
                         << strWhy;
        wrapper = TmpfsWrapper();
    }
    // A short pre-roll (at most two seconds), so that a recording fits the emptied disk.
    ASSERT_NO_FATAL_FAILURE(WriteSettings(4));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram(wrapper));
    if (eKind == EFullKind::Tmpfs) {
        m_strRecView = QString("/proc/%1/root%2").arg(ProgramPid()).arg(m_strRecDir);
        ASSERT_TRUE(QFileInfo::exists(m_strRecView + "/filler")) << m_strRecView.toStdString();
    } else {
        // Set on the running program: started under the limit, it would not get this far (the
        // sound server's client library sizes its shared memory past it at start).
        ASSERT_EQ(RunCommand("prlimit", {"--pid", QString::number(ProgramPid()),
                                         QString("--fsize=%1:unlimited").arg(kFileSizeLimit)})
                      .nExit,
                  0);
    }

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    QElapsedTimer sinceRecord;
    sinceRecord.start();
    const QString strBox = WaitForWindow("^Vantorel$", kRecordTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no message when the disk filled; windows: " << WindowTitles().join(", ").toStdString()
        << "; temporary files: " << TempFiles().join(", ").toStdString();
    RecordProperty("ms_from_record_to_message", std::to_string(sinceRecord.elapsed()));
    EXPECT_TRUE(WaitForLabel("Vantorel", kWriteFailedText, kWindowTimeoutMs));
    Screenshot("disk-full-message");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));

    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "the music on disk was not offered; windows: "
                                      << WindowTitles().join(", ").toStdString();
    const QString strSaved = m_strSavedDir + "/disk-full.wav";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
    const CWavReport wav = InspectWav(strSaved);
    ExpectCounterWav(wav, 2.0, "the music that reached the full disk");
    RecordProperty("data_bytes_kept", std::to_string(wav.nDataSize));
    RecordProperty("signal_frames_kept", std::to_string(wav.nSignalFrames));
    // Every whole block that fitted is kept; the part of a block behind them is cut off.
    const qint64 nRoom = eKind == EFullKind::Tmpfs ? kTmpfsBytes - kFillerBytes : kFileSizeLimit;
    EXPECT_EQ(qint64(wav.nDataSize), (nRoom - kWavHeaderBytes) / kBlockBytes * kBlockBytes);
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(", ").toStdString();

    // Capture went on; room again, and the next recording works.
    EXPECT_GT(SourceOutputs(), 0);
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    if (eKind == EFullKind::Tmpfs) {
        ASSERT_TRUE(QFile::remove(m_strRecView + "/filler"));
    } else {
        ASSERT_EQ(
            RunCommand("prlimit", {"--pid", QString::number(ProgramPid()), "--fsize=unlimited"})
                .nExit,
            0);
    }
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(6));
    EXPECT_TRUE(Windows("^Vantorel$").isEmpty()) << "a message during the next recording";
    const QString strNext = m_strSavedDir + "/room-again.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strNext));
    ExpectCounterWav(InspectWav(strNext), 5.0, "the recording once there was room again");
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultsE2eFullDisk,
                         ::testing::Values(CFullCase{"Tmpfs", EFullKind::Tmpfs},
                                           CFullCase{"FileSizeLimit", EFullKind::FileSizeLimit}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
