// The main dialog's start-up and teardown: settings, ring memory, the capture device.

#include "tests/app/RecorderDlgFixture.h"

#include <QTest>

#include "res/Resource.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kNoMemory[] =
    "Unable to allocate necessary memory!  Closing program.  See Help Topic A for more "
    "information.";

// Makes an allocator that passes requests of up to nMaxSecs on to the real ring allocation and
// throws std::bad_alloc for longer ones: with a limit of 30, a request for 45 fails and one for 30
// succeeds. The lambda keeps only the pointer pAsked, so the vector must outlive every call of the
// allocator.
CRecorderDlg::RingAllocator FailAbove(uint32_t nMaxSecs, std::vector<uint32_t>* pAsked) {
    return [nMaxSecs, pAsked](uint32_t nSecs) {
        // Noted before the throw, so that refused requests appear in the list too.
        pAsked->push_back(nSecs);
        if (nSecs > nMaxSecs)
            throw std::bad_alloc();
        return CCaptureRing::AllocateRing(nSecs);
    };
}
} // namespace

TEST_F(CRecorderDlgTest, FirstStartWithNoSettingsUsesTheDefaultsAndWritesNothing) {
    QFile::remove(QString::fromStdString(SettingsFile()));
    Run([&] {
        EXPECT_EQ(Dlg().m_strRecordingDirectory, HomeDir() + "/Music");
        EXPECT_EQ(Dlg().m_nAutoShutoff, 10u);
        EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 30u);
        // 30 seconds in 120 blocks makes 250 ms a block, and 5292000 bytes over 120 blocks makes
        // 44100 bytes each.
        EXPECT_EQ(Dlg().m_ring.m_nRingBlocks, 120u);
        EXPECT_EQ(Dlg().m_ring.SizeBytes(), 5292000u);
        EXPECT_EQ(Dlg().windowTitle(), "Quenbrook Vantorel");
        EXPECT_EQ(Dlg().GetDlgItemText(IDC_ADVICE), "[none]");
    });
    // Looked at after Run has returned, so a write during the teardown would be caught as well.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsFile())));
}

TEST_F(CRecorderDlgTest, AStoredWindowThatCannotBeAllocatedFallsBackToThirtySecondsSilently) {
    RegWriteDword(kRegWindowSecs, 45);
    std::vector<uint32_t> asked;
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    // The allocator has to be in place before Run, since the ring is allocated during start-up;
    // that is why the test builds the dialog itself.
    m_pDlg->SetRingAllocator(FailAbove(30, &asked));
    Run([&] {
        EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 30u);
        EXPECT_EQ(Dlg().m_ring.m_nRingBlocks, 120u);
        EXPECT_TRUE(m_wave.IsStarted());
    });
    // The stored length is tried first, then 30, and nothing after the success.
    EXPECT_EQ(asked, (std::vector<uint32_t>{45, 30}));
    uint32_t nStored = 0;
    EXPECT_TRUE(RegReadDword(kRegWindowSecs, nStored));
    // The fallback holds for this run only: the stored 45 is not overwritten, so a later start can
    // try it again.
    EXPECT_EQ(nStored, 45u);
}

TEST_F(CRecorderDlgTest, NoMemoryEvenForThirtySecondsEndsTheProgramWithoutOpeningTheDevice) {
    std::vector<uint32_t> asked;
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    m_pDlg->SetRingAllocator(FailAbove(0, &asked));
    m_pUi->ExpectMessage();
    EXPECT_EQ(Run([] {}), kResultNoMemory);
    ASSERT_EQ(m_pUi->Calls().size(), 1u);
    EXPECT_EQ(m_pUi->Calls()[0].strText, kNoMemory);
    EXPECT_EQ(m_pUi->Calls()[0].strCaption, "Not enough memory");
    // The ring comes before the device: without memory, no open is even attempted.
    EXPECT_EQ(m_wave.CallCount(EWaveInCall::Open), 0u);
    // One entry only: when 30 seconds is already the length that failed, it is not asked for a
    // second time.
    EXPECT_EQ(asked, std::vector<uint32_t>{30});
}

// No device at start (a sound server not up yet at login): the message, then the program stays
// open in the device-stopped state, tries again every two seconds without a word, and once a
// device opens it captures as if it had started then.
TEST_F(CRecorderDlgTest, NoCaptureDeviceShowsTheMessageAndWaitsForOne) {
    m_wave.SetOpenResult(MMSYSERR_NODRIVER);
    m_pUi->ExpectMessage();
    const std::string strChosen = ScratchDir() + "/late.wav";
    EXPECT_EQ(Run([&] {
                  EXPECT_TRUE(Dlg().isVisible());
                  EXPECT_EQ(Status(), "Device stopped.  Capture resumes when back.");
                  QTest::qWait(2300);
                  // The failed open at start and one retry after two seconds make two; 2300 ms
                  // leaves some slack, and a slow machine may fit in more.
                  EXPECT_GE(m_wave.CallCount(EWaveInCall::Open), 2u);
                  EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
                  m_wave.SetOpenResult(MMSYSERR_NOERROR);
                  EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
                  EXPECT_EQ(Status(), "Press 'Record' to start recording");
                  EXPECT_EQ(Dlg().m_ring.m_nNext, 0u);
                  ExpectEightInFlightFromNext();
                  EXPECT_EQ(Arrive(10), 10u);
                  PressRecord();
                  EXPECT_EQ(Arrive(2), 2u);
                  m_pUi->ExpectSave(QString::fromStdString(strChosen));
                  PressRecord();
              }),
              IDCANCEL);
    ASSERT_GE(m_pUi->Calls().size(), 1u);
    EXPECT_EQ(m_pUi->Calls()[0].strText,
              "Couldn't start recording!  See Help Topic B for more information.");
    EXPECT_EQ(m_pUi->Calls()[0].strCaption, "Vantorel");
    // The 10 blocks before the press and the 2 after it, counted from the first block of the late
    // device.
    ExpectWavOfBlocks(strChosen, 0, 12);
}

TEST_F(CRecorderDlgTest, ADeviceThatOpensButDoesNotStartIsClosedByTheTeardown) {
    // The open still succeeds, so there is a handle that the teardown has to close.
    m_wave.SetStartResult(MMSYSERR_ERROR);
    m_pUi->ExpectMessage();
    EXPECT_EQ(Run([] {}), IDCANCEL);
    EXPECT_EQ(m_wave.CallCount(EWaveInCall::Close), 1u);
    EXPECT_EQ(m_wave.Handle(), nullptr);
}

TEST_F(CRecorderDlgTest, EscapeWhileIdleClosesTheDeviceAndFreesTheRing) {
    EXPECT_EQ(Run([&] { Dlg().reject(); }), IDCANCEL);
    EXPECT_EQ(m_wave.CallCount(EWaveInCall::Close), 1u);
    EXPECT_EQ(m_wave.Handle(), nullptr);
    EXPECT_TRUE(m_pUi->Calls().empty());
}

TEST_F(CRecorderDlgTest, ResetPeakSetsTheHeldPeakToTheCurrentLevel) {
    Run([&] {
        // The loud block must come first: it lifts the held peak to 20, and the quiet one then
        // leaves it there while the current level drops to 1. In the other order both would be 20
        // and the reset would show nothing.
        ASSERT_TRUE(ArriveShort(kBlockBytes, 32767));
        ASSERT_TRUE(ArriveShort(kBlockBytes, 1700));
        EXPECT_EQ(Dlg().m_meter.m_nPeakHold, 20u);
        Dlg().OnResetPeak();
        EXPECT_EQ(Dlg().m_meter.m_nPeakHold, 1u);
        EXPECT_EQ(Dlg().GetDlgItemText(IDC_ADVICE), "[none]");
    });
}

// A settings file that is no regular file (a FIFO, whose open would wait for a writer for ever):
// the dialog starts with the defaults, never opening it, and says so once.
TEST_F(CRecorderDlgTest, ASettingsFileThatIsNoRegularFileGivesTheDefaultsAndOneMessage) {
    const std::string strSettings = SettingsFile();
    // Makes sure there is a file to unlink, and stores a value other than the default 10, so that
    // the check below can tell the two apart.
    RegWriteDword(kRegAutoShutoff, 25);
    ASSERT_EQ(::unlink(strSettings.c_str()), 0);
    ASSERT_EQ(::mkfifo(strSettings.c_str(), 0600), 0);
    m_pUi->ExpectMessage();
    Run([&] { QCoreApplication::processEvents(); });
    ASSERT_EQ(m_pUi->Calls().size(), 1u);
    EXPECT_EQ(m_pUi->Calls()[0].strText.toStdString(),
              "The settings file '" + strSettings +
                  "' is not a regular file, so it was not read.  The default settings are used.");
    EXPECT_EQ(Dlg().m_nAutoShutoff, 10u);
    EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 30u);
    EXPECT_EQ(Dlg().m_strRecordingDirectory, DefaultRecordingDirectory());
    struct stat st {};
    ASSERT_EQ(::stat(strSettings.c_str(), &st), 0);
    // The FIFO is still there after the teardown, not replaced by a regular file. stat does not
    // open it, so this check cannot block.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
