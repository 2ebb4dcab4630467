// A disk that stops taking writes during a take, as a USB stick flushing its cache or a network
// share that hiccups does: the recording directory is an ext4 file system in a file, mounted
// through a loop device in the program's own mount namespace, and frozen (fsfreeze) while the
// program records:
//   - a stall inside the ring's slack loses nothing, and the window answers throughout;
//   - a stall longer than the slack loses what the status line reports, and the take goes on;
//   - Stop during a stall saves once the disk is back; SIGTERM during a stall ends the program
//     within its bound and keeps what reached the disk.

#include "tests/support/e2e/E2e.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

namespace {

using namespace e2e;

const QRegularExpression kDiskSlowText(R"(^Disk slow: (\d+) s waiting to be written$)");
const QRegularExpression kStoppingText(R"(^Stopping: (\d+) s still to be written$)");
const QRegularExpression kLostText(R"(Lost: (\d+) (ms|s)$)");

class DiskStallE2e : public CProgramTest {
protected:
    DiskStallE2e() { m_strScreenshotDir = ScreenshotRoot() + "/disk"; }

    void SetUp() override {
        CProgramTest::SetUp();
        m_strImage = m_tmp.filePath("disk.ext4");
        const CRunResult make = RunCommand(
            "sh", {"-c", "truncate -s 64M \"$1\" && mkfs.ext4 -q -F \"$1\"", "sh", m_strImage});
        if (make.nExit != 0)
            GTEST_SKIP() << "no ext4 file system can be made here: " << make.err.toStdString();
        const QString strProbe = m_tmp.filePath("probe");
        QDir().mkpath(strProbe);
        const CRunResult probe = RunCommand("unshare", {"-m", "--propagation", "private", "mount",
                                                        "-o", "loop", m_strImage, strProbe});
        if (probe.nExit != 0)
            GTEST_SKIP() << "a loop device cannot be mounted in a private mount namespace here "
                            "(needs root and a free loop device): "
                         << probe.err.trimmed().toStdString();
    }
    void TearDown() override {
        // A frozen file system must never outlive the test; the descriptor keeps it reachable
        // after the program and its mount namespace are gone, and closing it unmounts it.
        Thaw();
        if (m_nDirFd >= 0)
            ::close(m_nDirFd);
        CProgramTest::TearDown();
    }

    // The counter playing, and the program, with a window of `nWindowSecs`, in a mount namespace
    // of its own with the file system over its recording directory; this test sees that
    // directory through the program's /proc entry.
    void LaunchOnTheLoopDisk(uint32_t nWindowSecs) {
        ASSERT_NO_FATAL_FAILURE(WriteSettings(nWindowSecs));
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_NO_FATAL_FAILURE(
            LaunchProgram({"unshare", "-m", "--propagation", "private", "sh", "-c",
                           "mount -o loop \"$2\" \"$1\" && shift 2 && exec \"$@\"", "sh",
                           m_strRecDir, m_strImage}));
        m_strRecView = QString("/proc/%1/root%2").arg(ProgramPid()).arg(m_strRecDir);
        m_nDirFd =
            ::open(m_strRecView.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_nDirFd, 0) << std::strerror(errno);
    }
    // The same, Record pressed, and the disk frozen once two seconds of the take are on it.
    void RecordAndFreezeTheLoopDisk(uint32_t nWindowSecs) {
        ASSERT_NO_FATAL_FAILURE(LaunchOnTheLoopDisk(nWindowSecs));
        ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
        ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2));
        ASSERT_NO_FATAL_FAILURE(Freeze());
    }
    // What fsfreeze -f and -u do, on the descriptor.
    void Freeze() {
        ASSERT_EQ(::ioctl(m_nDirFd, FIFREEZE, 0), 0) << std::strerror(errno);
        m_bFrozen = true;
    }
    void Thaw() {
        if (m_bFrozen) {
            EXPECT_EQ(::ioctl(m_nDirFd, FITHAW, 0), 0) << std::strerror(errno);
        }
        m_bFrozen = false;
    }

    // Once the disk is back the take records on; Stop and the take saved as `strName`: the
    // counter of at least `dMinSecs`, unbroken (after any silence before it).
    void ThawAndSaveAnUnbrokenTake(const QString& strName, double dMinSecs,
                                   const std::string& strWhat) {
        Thaw();
        EXPECT_TRUE(WaitFor([&] { return Status().contains("of music recorded..."); }, 10000))
            << Status().toStdString();
        const QString strSaved = m_strSavedDir + "/" + strName;
        ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));
        const CWavReport wav = InspectWav(strSaved);
        ExpectCounterWav(wav, dMinSecs, strWhat);
        // One run of the counter (after any leading silence), split only where the server
        // dropped cycles (InspectWav).
        EXPECT_EQ(FrameRuns(wav).size(), (wav.nLeadingSilence ? 2u : 1u) + 2u * wav.nServerDrops)
            << DescribeRuns(FrameRuns(wav));
    }

    // The status line's text.
    QString Status() {
        CUiWindow main;
        if (!FindUiWindow(kMainTitle, main))
            return {};
        for (const QString& strLabel : main.labels)
            if (strLabel.contains("recorded") || strLabel.startsWith("Disk") ||
                strLabel.startsWith("Stopping") || strLabel.startsWith("Press"))
                return strLabel;
        return {};
    }
    // Waits until the status matches `re`; its first number, or -1.
    int WaitForStatus(const QRegularExpression& re, int nTimeoutMs) {
        int nValue = -1;
        WaitFor(
            [&] {
                const QRegularExpressionMatch match = re.match(Status());
                if (match.hasMatch())
                    nValue = match.captured(1).toInt();
                return match.hasMatch();
            },
            nTimeoutMs);
        return nValue;
    }

    // The main thread has ended once it is a zombie or gone; its disk writer may still wait in
    // the kernel for the frozen disk (and the process with it).
    static bool MainThreadEnded(qint64 nPid) {
        QFile stat(QString("/proc/%1/stat").arg(nPid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype nAt = line.lastIndexOf(')');
        const char cState = nAt > 0 && nAt + 2 < line.size() ? line[nAt + 2] : '?';
        return cState == 'Z' || cState == 'X' ||
               !QFileInfo::exists(QString("/proc/%1/task/%1").arg(nPid));
    }
    // Where the program's threads wait, for a failure's message.
    static std::string Tasks(qint64 nPid) {
        std::string strTasks;
        for (const QString& strTask : QDir(QString("/proc/%1/task").arg(nPid))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stack(QString("/proc/%1/task/%2/stack").arg(nPid).arg(strTask));
            stack.open(QIODevice::ReadOnly);
            strTasks +=
                "[" + strTask.toStdString() + ": " + stack.readAll().left(300).toStdString() + "] ";
        }
        return strTasks;
    }

    QString m_strImage;
    int m_nDirFd = -1; // the mounted recording directory
    bool m_bFrozen = false;
};

// Eight seconds of a frozen disk with a 30-second window: the status says how far the disk is
// behind and counts on (the window answers), and the saved take is the counter, unbroken.
TEST_F(DiskStallE2e, AStallInsideTheSlackLosesNothingAndTheWindowAnswers) {
    ASSERT_NO_FATAL_FAILURE(RecordAndFreezeTheLoopDisk(30));
    const int nFirst = WaitForStatus(kDiskSlowText, 10000);
    EXPECT_GE(nFirst, 2) << Status().toStdString();
    const int nLater = WaitForStatus(
        QRegularExpression(QString(R"(^Disk slow: ([6-9]|\d\d) s waiting to be written$)")), 10000);
    EXPECT_GE(nLater, 6) << "the status stopped counting: " << Status().toStdString();
    Screenshot("disk-frozen");
    ASSERT_NO_FATAL_FAILURE(
        ThawAndSaveAnUnbrokenTake("frozen-inside-slack.wav", 8.0, "a take across a frozen disk"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// Record pressed while the disk is already frozen: the take begins at once (Stop on the button,
// the status counting what waits for the disk), the window answering throughout; once the disk
// is back the take is the counter, unbroken, from its pre-roll on.
TEST_F(DiskStallE2e, RecordPressedOnAFrozenDiskBeginsAtOnceAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(LaunchOnTheLoopDisk(30));
    ASSERT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs));
    Pump(1000); // a second of pre-roll
    ASSERT_NO_FATAL_FAILURE(Freeze());
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    EXPECT_GE(WaitForStatus(kDiskSlowText, 5000), 2) << Status().toStdString();
    CUiWindow main;
    ASSERT_TRUE(FindUiWindow(kMainTitle, main));
    EXPECT_TRUE(main.buttons.contains("Stop")) << main.buttons.join(", ").toStdString();
    EXPECT_GE(WaitForStatus(QRegularExpression(
                                QString(R"(^Disk slow: ([4-9]|\d\d) s waiting to be written$)")),
                            5000),
              4)
        << "the status stopped counting: " << Status().toStdString();
    Screenshot("record-on-frozen-disk");
    EXPECT_TRUE(TempFiles().isEmpty()) << "a file was made on the frozen disk";
    ASSERT_NO_FATAL_FAILURE(ThawAndSaveAnUnbrokenTake("begun-on-frozen-disk.wav", 3.5,
                                                      "a take begun on a frozen disk"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The smallest window (a 12-block ring) and a disk frozen for 13 seconds: once every block waits
// for the disk and the sound server's backlog is full, input is lost, and the file's gap is what
// the status line says was lost.
TEST_F(DiskStallE2e, AStallLongerThanTheSlackLosesWhatIsReported) {
    ASSERT_NO_FATAL_FAILURE(RecordAndFreezeTheLoopDisk(1));
    // The ring's 3 seconds and the sound server's 7 of backlog, then input is lost.
    Pump(13000);
    EXPECT_EQ(WaitForStatus(kDiskSlowText, 1000), 3) << Status().toStdString();
    Thaw();
    // The backlog the sound server kept comes in, then four seconds more of music.
    const qint64 nBeforeThaw = TempDataBytes();
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(double(nBeforeThaw) / kBytesPerSec + 11));
    QString strLost = Status();
    EXPECT_TRUE(kLostText.match(strLost).hasMatch()) << strLost.toStdString();
    const QRegularExpressionMatch lost = kLostText.match(strLost);
    const double dLostSecs =
        lost.captured(1).toDouble() / (lost.captured(2) == "ms" ? 1000.0 : 1.0);
    const QString strSaved = m_strSavedDir + "/frozen-past-slack.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));

    std::string strRuns;
    std::vector<CRun> runs = SignalRuns(strSaved, strRuns);
    std::vector<CRun> signal;
    for (const CRun& run : runs)
        if (!run.bSilence)
            signal.push_back(run);
    ASSERT_EQ(signal.size(), 2u) << strRuns << "; status: " << strLost.toStdString();
    const double dGapSecs =
        double(signal[1].nFirstIndex - signal[0].LastIndex() - 1) / double(kSampleRate);
    RecordProperty("lost_shown_s", std::to_string(dLostSecs));
    RecordProperty("gap_in_file_s", std::to_string(dGapSecs));
    EXPECT_GT(dGapSecs, 2.0) << strRuns;
    // The device counts what it could not deliver; the status shows it in whole milliseconds.
    EXPECT_NEAR(dGapSecs, dLostSecs, 0.002) << strRuns << "; status: " << strLost.toStdString();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// Stop while the disk is frozen: the status says the take waits for the disk, no save dialog
// comes; once the disk is back the save dialog does, and the take is whole. Then a second take
// and SIGTERM while the disk is frozen: the program ends within its two-second bound (its
// disk writer, blocked in the kernel, ends with the thaw) and the file holds whole blocks.
TEST_F(DiskStallE2e, StopAndSigtermDuringAStallKeepTheTake) {
    ASSERT_NO_FATAL_FAILURE(RecordAndFreezeTheLoopDisk(30));
    Pump(3000);
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    EXPECT_GE(WaitForStatus(kStoppingText, 5000), 2) << Status().toStdString();
    Screenshot("stopping");
    ExpectNoOtherWindowFor(1500, "while the disk was frozen after Stop");
    Thaw();
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "no save dialog once the disk was back";
    ASSERT_NO_FATAL_FAILURE(SaveTheCounterAs(strDialog, "stopped-while-frozen.wav", 5.0,
                                             "a take stopped while the disk was frozen"));

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record again
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2));
    const qint64 nOnDisk = TempDataBytes();
    const QString strTemp = TempFiles().value(0);
    ASSERT_NO_FATAL_FAILURE(Freeze());
    Pump(1000);
    const qint64 nPid = ProgramPid();
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_EQ(::kill(pid_t(nPid), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return MainThreadEnded(nPid); }, 6000))
        << "the program did not end with the disk frozen: " << Tasks(nPid);
    RecordProperty("ms_from_sigterm_to_end", std::to_string(sinceKill.elapsed()));
    // What reached the disk is a valid WAV of whole blocks, whatever the writer that was
    // blocked in the kernel does after the thaw.
    Thaw();
    ASSERT_TRUE(WaitFor([&] { return !ProgramRunning(); }, kExitTimeoutMs));
    const QString strKept = m_tmp.filePath("kept.wav");
    {
        const int nIn = ::openat(m_nDirFd, QFileInfo(strTemp).fileName().toLocal8Bit().constData(),
                                 O_RDONLY | O_CLOEXEC);
        ASSERT_GE(nIn, 0) << std::strerror(errno);
        QFile in;
        ASSERT_TRUE(in.open(nIn, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QFile out(strKept);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(in.readAll());
    }
    const CWavReport kept = InspectWav(strKept);
    ExpectCounterWav(kept, double(nOnDisk) / kBytesPerSec - 0.5, "the take kept at SIGTERM");
    EXPECT_EQ(kept.nDataSize % kBlockBytes, 0u);
}

// Escape while the disk is frozen and Yes to the discard question: the program ends at once,
// within its two-second bound, though the disk still holds the take's last write and the
// removal of its name; both are the kernel's once the disk is back.
TEST_F(DiskStallE2e, ADiscardDuringAStallEndsTheProgramWithoutWaitingForTheDisk) {
    ASSERT_NO_FATAL_FAILURE(RecordAndFreezeTheLoopDisk(30));
    Pump(1000);
    const qint64 nPid = ProgramPid();
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Escape"));
    const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no discard question; windows: " << WindowTitles().join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "alt+y"));
    EXPECT_TRUE(WaitFor([&] { return MainThreadEnded(nPid); }, 6000))
        << "the program did not end with the disk frozen: " << Tasks(nPid);
    Thaw();
    ASSERT_TRUE(WaitFor([&] { return !ProgramRunning(); }, kExitTimeoutMs));
}

} // namespace
