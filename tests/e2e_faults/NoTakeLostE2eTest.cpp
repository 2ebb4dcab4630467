// The built program where a take used to be lost by accident, driven as a user drives it: a
// counter-coded signal (each frame names its own index) plays into a null sink, real key
// presses (XTEST) record and save, the texts are read through the accessibility interface, and
// every file is checked frame by frame:
//   - Record pressed while the sound server is away begins with the music buffered before;
//   - the user-interface thread stalls (as under a debugger) while the device goes on;
//   - the program is killed moments after Record, with a long buffered past;
//   - the program starts before the sound server is up.

#include "tests/support/e2e/E2e.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

constexpr int kRecaptureTimeoutMs = 15000; // capture is back after the server returns
// Watching for a message box that must not come: longer than two capture retries.
constexpr int kQuietWatchMs = 4500;

const QString kDeviceStoppedText = QStringLiteral("Device stopped.  Capture resumes when back.");
const QString kCaptureFailedText =
    QStringLiteral("Couldn't start recording!  See Help Topic B for more information.");

class NoTakeLostE2e : public CProgramTest {
protected:
    NoTakeLostE2e() { m_strScreenshotDir = ScreenshotRoot() + "/no-take-lost"; }

    // Stops the program's user-interface thread alone for `nMs`, as a debugger stopped at a
    // breakpoint does: the program's audio thread and the sound server go on, so the device
    // fills every block queued to it meanwhile. The main thread's id is the process id.
    void StallUserInterfaceThread(int nMs) {
        const pid_t nThread = pid_t(ProgramPid());
        ASSERT_EQ(::ptrace(PTRACE_SEIZE, nThread, nullptr, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, nThread, nullptr, nullptr), 0) << std::strerror(errno);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(nThread, &nStatus, __WALL), nThread) << std::strerror(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
        ASSERT_EQ(::ptrace(PTRACE_DETACH, nThread, nullptr, nullptr), 0) << std::strerror(errno);
    }
};

// Record pressed while the sound server is away: the recording begins with the music that was
// buffered before the outage, and the capture that comes back goes on behind it. The file holds
// that music whole, then the music after the outage; no silence stands in for any of it.
TEST_F(NoTakeLostE2e, RecordDuringAServerOutageBeginsWithTheMusicFromBeforeIt) {
    constexpr int kBufferMs = 8000;
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
    Pump(kBufferMs);

    const pid_t nServer = OwnServerPid();
    ASSERT_GT(nServer, 0);
    ASSERT_EQ(::kill(nServer, SIGKILL), 0);
    const double dPlayedSecs = PlayedMs() / 1000.0;
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record, during the outage
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();
    ExpectNoOtherWindowFor(kQuietWatchMs, "while the server was away");

    StopPlayer();
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    EXPECT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kRecaptureTimeoutMs))
        << "no capture stream " << kRecaptureTimeoutMs << " ms after the server returned";
    // Three seconds of music after the outage, then Stop. The take begins with the buffered
    // past: everything the ring held of the counter, up to the kill.
    CRun before;
    CRun after;
    std::string strRuns;
    ASSERT_NO_FATAL_FAILURE(SaveATakeAcrossAnOutage("record-during-outage.wav", 3.0, dPlayedSecs,
                                                    kBufferMs / 1000.0, before, after, strRuns));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The program stalls during a recording (here its user-interface thread is stopped as a
// debugger stops it) while the device goes on filling every block queued to it. With the
// smallest windows the file must still hold the music in the order it was played: input the
// device could not deliver during the stall may be missing, but no later music takes the place
// of earlier music, and no silence stands in for any.
class NoTakeLostE2eStall : public NoTakeLostE2e, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NoTakeLostE2eStall, AStallKeepsTheFileInOrder) {
    constexpr int kStalls = 3;
    constexpr int kStallMs = 2600; // longer than the eight blocks in flight last
    ASSERT_NO_FATAL_FAILURE(WriteSettings(GetParam()));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2));
    for (int i = 0; i < kStalls; ++i) {
        ASSERT_NO_FATAL_FAILURE(StallUserInterfaceThread(kStallMs));
        Pump(1500);
    }
    ASSERT_TRUE(ProgramRunning());
    const QString strSaved = m_strSavedDir + "/stalled.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));

    std::string strRuns;
    std::vector<CRun> runs = SignalRuns(strSaved, strRuns);
    ASSERT_FALSE(runs.empty()) << strRuns;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_FALSE(runs[i].bSilence) << "run " << i << ": " << strRuns;
        if (i > 0 && !runs[i].bSilence && !runs[i - 1].bSilence) {
            EXPECT_GT(runs[i].nFirstIndex, runs[i - 1].LastIndex())
                << "run " << i << " holds music from before the end of run " << i - 1 << ": "
                << strRuns;
        }
    }
    // The music went on being recorded around the stalls.
    EXPECT_GE(InspectWav(strSaved).SignalSecs(), kStalls * 1.5) << strRuns;
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Windows, NoTakeLostE2eStall, ::testing::Values(2u, 3u),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

// The program starts before the sound server is up (as at login): it says it cannot capture,
// then stays open waiting for a device, trying again every two seconds without a word; once the
// server is up it captures and records as if it had started then.
TEST_F(NoTakeLostE2e, StartedBeforeTheSoundServerWaitsForItAndThenRecords) {
    ServeFromOwnServer(); // not started yet
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false, false));
    const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no message without a server; windows: " << WindowTitles().join(", ").toStdString();
    EXPECT_TRUE(WaitForLabel("Vantorel", kCaptureFailedText, kWindowTimeoutMs));
    Screenshot("no-capture-at-start");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
    m_strMainWindow = WaitForWindow("^" + kMainTitle + "$", kStartTimeoutMs);
    ASSERT_FALSE(m_strMainWindow.isEmpty())
        << "the program did not stay open; it " << ProgramState()
        << "; stderr: " << ProgramStderr().toStdString();
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();
    Screenshot("waiting-for-a-device");
    ExpectNoOtherWindowFor(kQuietWatchMs, "while no server was up");
    ASSERT_TRUE(ProgramRunning()) << ProgramState();

    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    EXPECT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kRecaptureTimeoutMs))
        << "no capture stream " << kRecaptureTimeoutMs << " ms after the server came up";
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
    ASSERT_GE(WaitForSteadyCapture(), 0) << "the capture does not settle";
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
    ASSERT_NO_FATAL_FAILURE(StopAndSaveTheCounter("server-came-later.wav", 2.0,
                                                  "the recording once the server was up"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The program killed (as a power cut would end it) moments after Record on a ring that holds
// more than twenty seconds of music: the buffered past reaches the disk within a few arrivals,
// so the file the kill leaves holds most of it after one second and all of it after 2.5.
struct CEarlyKillCase {
    const char* pszName;
    int nKillAfterMs;
    double dMinSecsOnDisk;
};
void PrintTo(const CEarlyKillCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class NoTakeLostE2eEarlyKill : public NoTakeLostE2e,
                               public ::testing::WithParamInterface<CEarlyKillCase> {};

TEST_P(NoTakeLostE2eEarlyKill, ThePrerollIsOnDiskSoonAfterRecord) {
    constexpr int kBufferMs = 20000;
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    Pump(kBufferMs);
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    Pump(GetParam().nKillAfterMs);
    ASSERT_NO_FATAL_FAILURE(KillProgram());

    const QStringList temps = TempFiles();
    ASSERT_EQ(temps.size(), 1) << temps.join(", ").toStdString();
    const CWavReport left = InspectWav(temps.first());
    RecordProperty("signal_frames_on_disk_at_kill", std::to_string(left.nSignalFrames));
    ExpectCounterWav(left, GetParam().dMinSecsOnDisk, "the temporary file left by the kill");
}

INSTANTIATE_TEST_SUITE_P(Moments, NoTakeLostE2eEarlyKill,
                         ::testing::Values(CEarlyKillCase{"OneSecondAfterRecord", 1000, 8.0},
                                           CEarlyKillCase{"TwoAndAHalfSecondsAfterRecord", 2500,
                                                          20.0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
