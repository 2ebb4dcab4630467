// The recorder when the machine misbehaves: the capture device stops by itself, input is lost,
// a crash left a recording behind, the recording directory disappears.

#include "tests/app/RecorderDlgFixture.h"

#include "recording/UnsavedRecordings.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <QTimer>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

namespace {
constexpr char kDeviceStopped[] = "Device stopped.  Capture resumes when back.";

} // namespace

// The lost input that the status line shows ("  Lost: N ms" or "  Lost: N s"), in
// milliseconds; -1 when the text shows none.
int LostMs(const QString& strStatus) {
    const QRegularExpressionMatch match =
        QRegularExpression("  Lost: (\\d+) (ms|s)$").match(strStatus);
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toInt() * (match.captured(2) == "s" ? 1000 : 1);
}

// A recording goes on across a device that stops by itself: what it had is on disk at once, the
// capture is tried again without a word, comes back after the last block that arrived, and the
// take goes on; the outage is shown as input lost.
TEST_F(CRecorderDlgTest, ADeviceThatStopsByItselfKeepsTheRecordingGoingWhenItComesBack) {
    const std::string strChosen = ScratchDir() + "/kept.wav";
    Run([&] {
        Arrive(20);
        PressRecord();
        Arrive(6);
        m_wave.SetOpenResult(MMSYSERR_NODRIVER); // not back yet
        m_wave.PostStopped();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(Dlg().TakeOpen());
        EXPECT_EQ(RecordText(), "&Stop");
        EXPECT_FALSE(OptionsEnabled());
        EXPECT_EQ(Status(), kDeviceStopped);
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        // Every block of the take is on disk while the device is away.
        ExpectWavOfBlocks(Dlg().m_file.m_strTempFile, 0, 26);
        // Tries without a message box each time, and resumes once the device is back.
        QTest::qWait(2300);
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        m_wave.SetOpenResult(MMSYSERR_NOERROR);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
        EXPECT_EQ(Dlg().m_ring.m_nNext, 26u);
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Status(), kDeviceStopped); // until the first block is back
        EXPECT_EQ(Arrive(1), 1u);
        EXPECT_TRUE(Status().startsWith("00:06 of music recorded...")) << Status().toStdString();
        EXPECT_GE(LostMs(Status()), 2000) << Status().toStdString();
        EXPECT_EQ(Arrive(13), 13u);
        EXPECT_GE(LostMs(Status()), 2000) << Status().toStdString(); // 00:10, still counted
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    ExpectWavOfBlocks(strChosen, 0, 40);
}

// Record pressed while the device is away begins with the music buffered before the outage,
// and the capture that comes back goes on after it: no block of it is lost or silenced.
TEST_F(CRecorderDlgTest, RecordDuringAnOutageBeginsWithTheMusicFromBeforeIt) {
    const std::string strChosen = ScratchDir() + "/before.wav";
    Run([&] {
        Arrive(40);
        m_wave.SetOpenResult(MMSYSERR_NODRIVER);
        m_wave.PostStopped();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Status(), kDeviceStopped);
        PressRecord();
        EXPECT_TRUE(Dlg().TakeOpen());
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 40u);
        m_wave.SetOpenResult(MMSYSERR_NOERROR);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
        EXPECT_EQ(Arrive(4), 4u);
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    ExpectWavOfBlocks(strChosen, 0, 44);
}

struct COutageCase {
    const char* pszName;
    uint32_t nWindowSecs;
    uint32_t nAfter; // blocks between the device's return and Record
    bool bCounted;   // the buffered past reaches back across the outage
};
void PrintTo(const COutageCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}
class COutageBeforeRecordTest : public CRecorderDlgTest,
                                public ::testing::WithParamInterface<COutageCase> {};

// An outage before Record counts against the recording only while the buffered past it begins
// with reaches back across it.
TEST_P(COutageBeforeRecordTest, CountsOnlyWhenThePrerollSpansIt) {
    const COutageCase& c = GetParam();
    RegWriteDword(kRegWindowSecs, c.nWindowSecs);
    Run([&] {
        Arrive(10);
        m_wave.PostStopped();
        QCoreApplication::sendPostedEvents();
        QTest::qWait(300);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
        Arrive(c.nAfter);
        PressRecord();
        const uint32_t b = Dlg().m_file.m_nBlocksRecorded;
        Arrive(20 - b % 20);
        const QString strStatus = Status();
        EXPECT_TRUE(strStatus.contains("of music recorded...")) << strStatus.toStdString();
        if (c.bCounted)
            EXPECT_GE(LostMs(strStatus), 1) << strStatus.toStdString();
        else
            EXPECT_EQ(LostMs(strStatus), -1) << strStatus.toStdString();
        ExpectSaveDiscarded();
        PressRecord();
    });
}

INSTANTIATE_TEST_SUITE_P(Outages, COutageBeforeRecordTest,
                         ::testing::Values(COutageCase{"InsideThePreroll", 30, 10, true},
                                           COutageCase{"OlderThanThePreroll", 3, 10, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The blocks that a closed device gave back are told from a new device's by its generation,
// also when the new device lands at the address of the old one. A device that comes back after
// a stop but does not start is closed at the next retry and a new one opened at once, while the
// old one's eight headers, given back by its reset, still wait in the event queue.
TEST_F(CRecorderDlgTest, BlocksOfAClosedDeviceAreIgnoredEvenAtTheSameAddress) {
    Run([&] {
        Arrive(3);
        m_wave.SetStartResult(MMSYSERR_ERROR);
        m_wave.PostStopped();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_wave.Handle() != nullptr; }, 5000));
        EXPECT_FALSE(m_wave.IsStarted());
        const HWAVEIN hOld = m_wave.Handle();
        m_wave.SetStartResult(MMSYSERR_NOERROR);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_wave.IsStarted(); }, 5000));
        QCoreApplication::sendPostedEvents();
        if (m_wave.Handle() != hOld)
            std::cout << "note: the new device did not reuse the old address\n";
        // None of the old device's headers was taken as a block or queued again.
        EXPECT_EQ(Dlg().m_ring.m_nNext, 3u);
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Arrive(9), 9u);
        EXPECT_EQ(Dlg().m_ring.m_nNext, 12u);
        ExpectEightInFlightFromNext();
    });
}

// Whether a device still delivers is the device's to tell: blocks that stop coming for longer
// than the blocks in flight last stop nothing until the device posts MM_WIM_STOPPED, and then
// the dialog stops at once.
TEST_F(CRecorderDlgTest, BlocksThatStopComingWaitForTheDeviceToSayItStopped) {
    Run([&] {
        PressRecord();
        Arrive(2);
        QTest::qWait(3000);
        EXPECT_TRUE(Dlg().TakeOpen());
        EXPECT_NE(Status(), kDeviceStopped);
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::Open), 1u);
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::Close), 0u);
        m_wave.PostStopped();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == kDeviceStopped; }, 1000));
        EXPECT_TRUE(Dlg().TakeOpen());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
        EXPECT_EQ(Arrive(1), 1u);
        ExpectSaveDiscarded();
        PressRecord();
    });
    EXPECT_TRUE(RecordingDirFiles().empty());
}

TEST_F(CRecorderDlgTest, ASlowFirstBlockIsNotTakenForAStoppedDevice) {
    // A sound server takes a second or two to set up a new stream before its first block.
    Run([&] {
        QTest::qWait(3000);
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::Open), 1u) << "the capture was restarted";
        EXPECT_EQ(Status(), "Press 'Record' to start recording");
        EXPECT_EQ(Arrive(1), 1u);
    });
}

TEST_F(CRecorderDlgTest, ABusyUserInterfaceThreadIsNotMistakenForAStoppedDevice) {
    Run([&] {
        Arrive(1);
        // Blocks that the device handed back while this thread was busy (a slow save) reach the
        // event loop only after the watchdog's time has run out.
        QTimer::singleShot(1600, &Dlg(), [&] {
            for (int i = 0; i < 2; ++i)
                m_wave.CompleteHead(CounterBlock(100 + i), kBlockBytes);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        QTest::qWait(700);
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::Open), 1u) << "the capture was restarted";
        EXPECT_EQ(Dlg().m_ring.m_nNext, 3u);
        EXPECT_NE(Status(), kDeviceStopped);
    });
}

TEST_F(CRecorderDlgTest, LostInputDuringARecordingIsShownInTheStatusLine) {
    Run([&] {
        m_wave.SetLostFrames(441); // before the recording: not counted
        PressRecord();
        Arrive(19);
        m_wave.SetLostFrames(441 + 22050);
        Arrive(1);
        EXPECT_EQ(Status(), "00:05 of music recorded...  Lost: 500 ms");
        ExpectSaveDiscarded();
        PressRecord();
    });
}

TEST_F(CRecorderDlgTest, ARecordingLeftByACrashIsOfferedOnceAndSavedWhole) {
    const std::string strLeft = ScratchDir() + "/kvt1234.tmp";
    WriteCrashedRecording(strLeft, 8, 6);
    std::ofstream(ScratchDir() + "/kvtjunk.tmp") << "not a recording";
    const std::string strChosen = ScratchDir() + "/rescued.wav";
    m_pUi->ExpectMessage(IDYES);
    m_pUi->ExpectSave(QString::fromStdString(strChosen));
    Run([&] { QCoreApplication::processEvents(); });
    ASSERT_GE(m_pUi->Calls().size(), 1u);
    EXPECT_EQ(m_pUi->Calls()[0].strText.toStdString(),
              "A recording that was not saved was found (" + strLeft +
                  ", 0:02).  Save it now?  No deletes it.");
    EXPECT_EQ(m_pUi->Calls()[0].nType & MB_TYPEMASK, MB_YESNO);
    ExpectWavOfBlocks(strChosen, 0, 8);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(strLeft)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(ScratchDir() + "/kvtjunk.tmp")));
}

TEST_F(CRecorderDlgTest, ARecordingLeftByACrashIsDeletedWhenTheUserDeclines) {
    const std::string strLeft = ScratchDir() + "/kvtABCD.tmp";
    WriteCrashedRecording(strLeft, 2, 2);
    m_pUi->ExpectMessage(IDNO);
    Run([&] { QCoreApplication::processEvents(); });
    EXPECT_FALSE(QFile::exists(QString::fromStdString(strLeft)));
}

// Only the recorder's own temporary names, of this user, are offered: a take the user saved
// under a name that begins like them, other programs' files, and (where the test can make one)
// another user's file in a shared directory are neither offered nor touched by No.
TEST_F(CRecorderDlgTest, OnlyTheRecordersOwnTemporaryFilesAreOfferedAndNoDeletesNothingElse) {
    const std::string strOwn = ScratchDir() + "/kvt1234.tmp";
    WriteCrashedRecording(strOwn, 2, 2);
    std::vector<std::string> others;
    for (const char* pszName : {"kvtunes live.wav", "kvt1234.tmp.wav", "kvt12345.tmp",
                                "kvtabcd.tmp", "kvt12G4.tmp", "kvt123.tmp"}) {
        others.push_back(ScratchDir() + "/" + pszName);
        WriteCrashedRecording(others.back(), 2, 2);
    }
    if (::geteuid() == 0) {
        others.push_back(ScratchDir() + "/kvt5555.tmp");
        WriteCrashedRecording(others.back(), 2, 2);
        ASSERT_EQ(::chown(others.back().c_str(), 65534, 65534), 0);
    }
    m_pUi->ExpectMessage(IDNO);
    Run([&] { QCoreApplication::processEvents(); });
    ASSERT_EQ(m_pUi->Calls().size(), 1u) << "one question, for the recorder's own file";
    EXPECT_NE(m_pUi->Calls()[0].strText.indexOf(QString::fromStdString(strOwn)), -1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(strOwn))) << "No deletes, as it says";
    for (const std::string& strOther : others)
        EXPECT_TRUE(QFile::exists(QString::fromStdString(strOther))) << strOther;
}

// Record where no temporary file can be made says why, each reason in its own words (never that
// the disk may be full when it is not): other files hold every temporary name (a shared
// directory that another user filled), the directory takes no new file (a read-only disk), or
// the disk has no room for one more file (no inode left).
TEST_F(CRecorderDlgTest, RecordWhereNoTemporaryFileCanBeMadeSaysWhy) {
    enum class EWhy { NamesTaken, ReadOnly, NoSpace };
    struct CCase {
        const char* pszName;
        EWhy eWhy;
        const char* pszText;
    };
    const CCase kCases[] = {
        {"taken", EWhy::NamesTaken,
         "No recording can be started in '%1': every temporary file name there is taken by other "
         "files.  Please choose another directory in Options."},
        {"read-only", EWhy::ReadOnly,
         "No recording can be started in '%1': you may not create files there.  Please choose "
         "another directory in Options."},
        {"no-space", EWhy::NoSpace,
         "No recording can be started in '%1': there is no space left on its disk.  Please free "
         "some space or choose another directory in Options."}};
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strDir = ScratchDir() + "/" + c.pszName;
        QDir().mkpath(QString::fromStdString(strDir));
        bool bMounted = false;
        if (c.eWhy == EWhy::NamesTaken) {
            for (unsigned n = 0; n < 0x10000; ++n) {
                char szName[32];
                std::snprintf(szName, sizeof szName, "/kvt%04X.tmp", n);
                ASSERT_EQ(::symlink("/nonexistent", (strDir + szName).c_str()), 0);
            }
        } else {
            // A tmpfs of its own: read-only, or with its one inode taken by its root.
            const char* pszOptions = c.eWhy == EWhy::ReadOnly ? "size=64k" : "size=64k,nr_inodes=1";
            const unsigned long nFlags = c.eWhy == EWhy::ReadOnly ? MS_RDONLY : 0;
            if (::geteuid() != 0 ||
                ::mount("tmpfs", strDir.c_str(), "tmpfs", nFlags, pszOptions) != 0) {
                std::cout << "[ SKIPPED  ] " << c.pszName << ": mounting a tmpfs needs root\n";
                continue;
            }
            bMounted = true;
        }
        RegWriteString(kRegRecordingDirectory, strDir.c_str());
        StartTheNextCase();
        Run([&] {
            m_pUi->ExpectMessage();
            PressRecord();
            ASSERT_FALSE(m_pUi->Calls().empty());
            EXPECT_EQ(m_pUi->Calls().back().strText,
                      QString::fromLatin1(c.pszText).arg(QString::fromStdString(strDir)));
            EXPECT_EQ(m_pUi->Calls().back().strCaption, "File writing error");
            EXPECT_EQ(RecordText(), "&Record");
        });
        m_pDlg.reset();
        if (bMounted)
            ::umount2(strDir.c_str(), MNT_DETACH);
    }
}

// While a leftover is offered (the question, then the save dialog) this recorder holds it, so a
// second recorder started meanwhile does not offer it too (and delete it on No). It is offered
// under the time its first frame was played: its length before its last write.
TEST_F(CRecorderDlgTest, ARecordingLeftByACrashIsHeldWhileOfferedAndNamedAfterItsStart) {
    const std::string strLeft = ScratchDir() + "/kvt7777.tmp";
    WriteCrashedRecording(strLeft, 8, 8); // 2 seconds
    const auto tLastWrite = std::chrono::system_clock::from_time_t(1797973535);
    const timespec times[2] = {{1797973535, 0}, {1797973535, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, strLeft.c_str(), times, 0), 0);
    const std::string strChosen = ScratchDir() + "/held.wav";
    bool bSeenWhileAsked = true;
    bool bSeenWhileSaving = true;
    m_pUi->Expect(EModalKind::MessageBox, [&](CModalCall&) {
        bSeenWhileAsked = !FindUnsavedRecordings(ScratchDir()).empty();
        return IDYES;
    });
    m_pUi->Expect(EModalKind::SaveFile, [&](CModalCall& call) {
        bSeenWhileSaving = !FindUnsavedRecordings(ScratchDir()).empty();
        call.strChosen = QString::fromStdString(strChosen);
        return 1;
    });
    Run([&] { QCoreApplication::processEvents(); });
    EXPECT_FALSE(bSeenWhileAsked);
    EXPECT_FALSE(bSeenWhileSaving);
    ASSERT_EQ(m_pUi->Calls().size(), 2u);
    EXPECT_EQ(m_pUi->Calls()[1].ofn.strFile.toStdString(),
              SuggestedRecordingName(tLastWrite - std::chrono::seconds(2)));
    ExpectWavOfBlocks(strChosen, 0, 8);
}

// A leftover that another recorder took up after this one's search is that one's to offer.
TEST_F(CRecorderDlgTest, ALeftoverThatAnotherRecorderHoldsIsNotOffered) {
    const std::string strLeft = ScratchDir() + "/kvt8888.tmp";
    WriteCrashedRecording(strLeft, 4, 4);
    CHeldRecording other;
    ASSERT_TRUE(other.Hold(strLeft));
    Run([&] { QCoreApplication::processEvents(); });
    EXPECT_TRUE(m_pUi->Calls().empty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(strLeft)));
}

TEST_F(CRecorderDlgTest, ARecordingDirectoryRemovedUnderTheProgramFailsOneRecordOnly) {
    const std::string strDir = ScratchDir() + "/rec";
    QDir().mkpath(QString::fromStdString(strDir));
    RegWriteString(kRegRecordingDirectory, strDir.c_str());
    Run([&] {
        QDir(QString::fromStdString(strDir)).removeRecursively();
        m_pUi->ExpectMessage();
        PressRecord();
        EXPECT_EQ(m_pUi->Calls().back().strCaption, "File writing error");
        EXPECT_EQ(RecordText(), "&Record");
        QDir().mkpath(QString::fromStdString(strDir));
        PressRecord();
        EXPECT_TRUE(Dlg().TakeOpen());
        Arrive(2);
        m_pUi->ExpectSave(QString::fromStdString(strDir + "/back.wav"));
        PressRecord();
    });
    ExpectWavOfBlocks(strDir + "/back.wav", 0, 2);
}

// The take stays its recorder's from Record until it has been saved or deleted: finished and
// waiting in the save dialog, it is still not another recorder's to offer (and to delete on No).
TEST(CUnsavedRecordings, AFileThatARunningRecorderHoldsIsNotOffered) {
    CPrivateEnvTest::SetUpTestSuite();
    const QString strDir = QDir::tempPath() + "/vantorel-unsaved-" + QString::number(getpid());
    QDir().mkpath(strDir);
    CCaptureRing ring;
    ring.SetWindowSecs(3);
    ring.m_pRing = CCaptureRing::AllocateRing(3);
    ring.ResetForCaptureStart();
    CRecordingFile file;
    ASSERT_TRUE(file.BeginRecordingFile(strDir.toStdString(), ring));
    EXPECT_TRUE(FindUnsavedRecordings(strDir.toStdString()).empty());
    file.FinishRecordingFile(ring);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.HoldsTempFileLock());
    EXPECT_TRUE(FindUnsavedRecordings(strDir.toStdString()).empty());
    // Let go without saving (a crash would do the same): now it is a leftover to offer.
    const std::string strTemp = file.m_strTempFile;
    file.ReleaseTempFile();
    EXPECT_TRUE(file.m_strTempFile.empty());
    const auto found = FindUnsavedRecordings(strDir.toStdString());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].strPath, strTemp);
    QDir(strDir).removeRecursively();
}
