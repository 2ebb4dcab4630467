// The sound-card capture handlers of the main dialog, driven through the scripted device.

#include "tests/app/RecorderDlgFixture.h"

#include "res/Resource.h"
#include "settings/Settings.h"
#include "tests/support/EventLoop.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace {
constexpr char kIdleStatus[] = "Press 'Record' to start recording";
// Compared with the message box text in full, so the two spaces after the exclamation mark count.
constexpr char kCaptureFailed[] =
    "Couldn't start recording!  See Help Topic B for more information.";
} // namespace

// The meeting point of ring and device: header k must describe block k both in dwUser and in
// lpData, because dwUser tells which block a returned header filled. For k = 3 the data starts 3 *
// kBlockBytes into the ring.
TEST_F(CRecorderDlgTest, StartQueuesHeaderKForBlockKAndShowsTheIdleStatus) {
    Run([&] {
        const std::vector<WAVEHDR*> queued = m_wave.Queued();
        ASSERT_EQ(queued.size(), 8u);
        for (uint32_t k = 0; k < 8; ++k) {
            EXPECT_EQ(queued[k], &Dlg().m_waveHdr[k]);
            EXPECT_EQ(queued[k]->dwUser, k);
            EXPECT_EQ(queued[k]->lpData, Dlg().m_ring.m_pRing.get() + k * kBlockBytes);
        }
        EXPECT_NE(Dlg().m_hWaveIn, nullptr);
        EXPECT_TRUE(m_wave.IsStarted());
        EXPECT_EQ(Status(), kIdleStatus);
        EXPECT_EQ(m_wave.Format().nSamplesPerSec, 44100u);
        EXPECT_EQ(m_wave.Format().nChannels, 2u);
        EXPECT_EQ(m_wave.Format().wBitsPerSample, 16u);
    });
}

TEST_F(CRecorderDlgTest, FirstArrivalIsAnalysedAndItsHeaderGoesToBlockEight) {
    Run([&] {
        // Taken before the arrival, which moves this header from the front of the queue to its
        // back.
        WAVEHDR* pFirst = m_wave.Queued().front();
        ASSERT_TRUE(ArriveShort(kBlockBytes, 32767));
        EXPECT_EQ(Dlg().m_meter.m_nLevel, 20u);
        EXPECT_EQ(Dlg().m_ring.m_nNext, 1u);
        EXPECT_EQ(m_wave.Queued().back(), pFirst);
        // Blocks 1 to 7 are still queued when block 0 comes back, so the next block without a
        // header is 0 + 8.
        EXPECT_EQ(pFirst->dwUser, 8u);
        ExpectEightInFlightFromNext();
    });
}

// Windows whose block count is not a multiple of eight, and the smallest ones, over many wraps.
class CRingWrapTest : public CRecorderDlgTest, public ::testing::WithParamInterface<uint32_t> {};

// The parameter is the window in seconds. At 5 seconds the ring has 20 blocks, so the loop
// delivers 103 of them, and the indices must wrap five times without a header going to the wrong
// block.
TEST_P(CRingWrapTest, EveryReturnedHeaderIsQueuedAgainForTheEightBlocksFromNext) {
    RegWriteDword(kRegWindowSecs, GetParam());
    Run([&] {
        const CCaptureRing& ring = Dlg().m_ring;
        const uint32_t n = ring.m_nRingBlocks;
        // Five whole laps and three blocks more, so that the run ends away from the ring's start.
        // Counting from 1 makes i the number of blocks already delivered when the checks run.
        for (uint32_t i = 1; i <= 5 * n + 3; ++i) {
            ASSERT_EQ(Arrive(1), 1u);
            ASSERT_EQ(ring.m_nNext, i % n);
            // Eight blocks belong to the device at any time, so the buffered past stops growing at
            // n - 8: with 20 blocks it stays at 12 from the twelfth arrival on.
            ASSERT_EQ(ring.BufferedCount(), std::min(i, n - 8));
            ExpectEightInFlightFromNext();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Windows, CRingWrapTest, ::testing::Values(2u, 3u, 5u, 7u));

TEST_F(CRecorderDlgTest, BlocksGivenBackAfterAStopChangeNothing) {
    Run([&] {
        Arrive(3);
        // Blocks 0 to 2 are back by now, so the front header is the one for block 3, and its
        // dwUser must still be 3 at the end.
        WAVEHDR* pHead = m_wave.Queued().front();
        Dlg().StopCapture(); // the reset posts all eight headers
        // Both values are read after the stop, because the stop itself feeds the meter one silent
        // value; only what the posted headers do afterwards is measured.
        const uint32_t nNext = Dlg().m_ring.m_nNext;
        const uint32_t nSincePeak = Dlg().m_meter.m_nBlocksSincePeak;
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Dlg().m_ring.m_nNext, nNext);
        EXPECT_EQ(Dlg().m_meter.m_nBlocksSincePeak, nSincePeak);
        // Eight buffers queued at the start and one for each of the three arrivals; a header
        // queued again after the stop would make it twelve.
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::AddBuffer), 8u + 3u);
        EXPECT_EQ(pHead->dwUser, 3u);
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
    });
}

// A close that fails makes StopCapture return false, but the handle is cleared and the meter falls
// to zero all the same. The held peak survives, and the count since the peak grows by exactly one.
TEST_F(CRecorderDlgTest, StopAnalysesExactlyOneSilentValueAlsoWhenTheCloseFails) {
    Run([&] {
        ASSERT_TRUE(ArriveShort(kBlockBytes, 20000));
        const uint32_t nSince = Dlg().m_meter.m_nBlocksSincePeak;
        const uint32_t nHeld = Dlg().m_meter.m_nPeakHold;
        m_wave.SetCloseResult(MMSYSERR_ERROR);
        EXPECT_FALSE(Dlg().StopCapture());
        EXPECT_EQ(Dlg().m_meter.m_nLevel, 0u);
        EXPECT_EQ(Dlg().m_meter.m_nPeakHold, nHeld);
        EXPECT_EQ(Dlg().m_meter.m_nBlocksSincePeak, nSince + 1);
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        m_wave.SetCloseResult(MMSYSERR_NOERROR);
    });
}

TEST_F(CRecorderDlgTest, ShortBlockIsSilencedAfterItsRecordedBytesAndAnalysedOverThemOnly) {
    Run([&] {
        // 1000 bytes of quiet sound, then bytes the device did not record (0x55 in the buffer).
        ASSERT_TRUE(ArriveShort(1000, 100));
        const uint8_t* pBlock = Dlg().m_ring.Block(0);
        EXPECT_TRUE(
            std::all_of(pBlock + 1000, pBlock + kBlockBytes, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(Dlg().m_meter.m_nLevel, 0u); // 0x5555 beyond byte 1000 was not analysed
        // The 1000 recorded bytes are 250 stereo frames. At full scale they alone give level 20,
        // so the silence written after them does not pull the level down.
        ASSERT_TRUE(ArriveShort(1000, 32767));
        EXPECT_EQ(Dlg().m_meter.m_nLevel, 20u);
    });
}

TEST_F(CRecorderDlgTest, NewRingOfSixtySecondsRestartsTheCaptureOnAClearedRing) {
    Run([&] {
        // Moves the indices and puts sound in the old ring, so that the zeros checked below can
        // only come from the new ring's handling.
        Arrive(20);
        Dlg().StopCapture();
        // Qt's event queue owns a posted event and deletes it after delivery, hence the bare new.
        // It waits behind the eight headers that the stop posted, so those are delivered first.
        QCoreApplication::postEvent(&Dlg(), new CNewRingEvent(CCaptureRing::AllocateRing(60), 60));
        // Replaces the status text, so that the idle text found later must have been written by
        // the handling of the event.
        Dlg().SetDlgItemText(IDC_STATUS, "something else");
        QCoreApplication::sendPostedEvents();
        const CCaptureRing& ring = Dlg().m_ring;
        EXPECT_EQ(ring.m_nWindowSecs, 60u);
        // Four blocks a second: 60 * 4 = 240.
        EXPECT_EQ(ring.m_nRingBlocks, 240u);
        EXPECT_EQ(ring.m_nOldest, 0u);
        EXPECT_EQ(ring.m_nNext, 0u);
        EXPECT_EQ(ring.m_nFileNext, 0u);
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 0u);
        EXPECT_TRUE(std::all_of(ring.m_pRing.get(), ring.m_pRing.get() + 240 * kBlockBytes,
                                [](uint8_t b) { return b == 0; }));
        uint32_t nStored = 0;
        EXPECT_TRUE(RegReadDword(kRegWindowSecs, nStored));
        EXPECT_EQ(nStored, 60u);
        EXPECT_EQ(Status(), kIdleStatus);
        ExpectEightInFlightFromNext();
    });
}

// The ring change and the capture restart succeed or fail separately: the 5-second ring (20
// blocks) and its stored setting stay although the open fails, and the user sees one message.
TEST_F(CRecorderDlgTest, NewRingWhenNoDeviceOpensKeepsTheRingAndSettingWithoutCapture) {
    Run([&] {
        Dlg().StopCapture();
        m_wave.SetOpenResult(MMSYSERR_NODRIVER);
        // Has to be announced before the events are sent, since the message box opens while the
        // new ring is being handled.
        m_pUi->ExpectMessage();
        QCoreApplication::postEvent(&Dlg(), new CNewRingEvent(CCaptureRing::AllocateRing(5), 5));
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(m_pUi->Calls().size(), 1u);
        EXPECT_EQ(m_pUi->Calls()[0].strText, kCaptureFailed);
        EXPECT_EQ(Dlg().m_ring.m_nRingBlocks, 20u);
        uint32_t nStored = 0;
        EXPECT_TRUE(RegReadDword(kRegWindowSecs, nStored));
        EXPECT_EQ(nStored, 5u);
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        EXPECT_EQ(Arrive(1), 0u);
        Dlg().EndDialog(IDCANCEL);
    });
}

// The handling of one block is entered again by the blocks that arrive during its modal dialog.
// The ring index must count the inner and outer arrivals alike, and no header may be lost or
// queued twice.
TEST_F(CRecorderDlgTest, ArrivalsDuringAModalLoopLeaveIndicesAgreeingWithArrivals) {
    // The automatic shut-off opens the save dialog from inside a block's handling; blocks go on
    // arriving while it is open.
    RegWriteDword(kRegAutoShutoff, 1);
    Run([&] {
        PressRecord();
        const uint32_t nBefore = NextCounter();
        uint32_t nDuringDialog = 0;
        m_pUi->Expect(EModalKind::SaveFile, [&](CModalCall&) {
            // Seven headers circulate while the outer handling waits here.
            for (int i = 0; i < 30; ++i) {
                // Counts only blocks for which a header came back, so a queue that ran dry during
                // the dialog would leave the count below 30.
                if (Arrive(1) == 1)
                    ++nDuringDialog;
            }
            return 0; // cancel
        });
        m_pUi->ExpectMessage(IDYES); // and discard
        Arrive(480);
        const uint32_t nArrivals = NextCounter() - nBefore;
        EXPECT_EQ(nDuringDialog, 30u);
        // Nothing has restarted the ring, so its next index is the number of all blocks delivered
        // so far, modulo the ring's size.
        EXPECT_EQ(Dlg().m_ring.m_nNext, NextCounter() % Dlg().m_ring.m_nRingBlocks);
        EXPECT_EQ(nArrivals, 480u + 30u);
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Status(), "Recording automatically shut off.");
    });
}

// While nobody sees the meter and no take is open, the device gathers four blocks a wake-up;
// anything else (a take, the window shown again) ends that at once with every gathered block
// handled first: Record from another start while minimised begins with them in its pre-roll, the
// window shown again has them in the ring. Each block is timed by when it was filled, so blocks
// handled late still name the take by its first frame's time.
TEST_F(CRecorderDlgTest, BlocksGatherOnlyWhileUnseenAndIdleAndLeavingThatTakesThemAll) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    using std::chrono::system_clock;
    // The take's first frame an hour ago, half a second into a second of the wall clock.
    const system_clock::time_point tFirstFrame =
        std::chrono::floor<std::chrono::seconds>(system_clock::now() - 1h) + 500ms;
    const steady_clock::time_point tFilled =
        steady_clock::now() - (system_clock::now() - tFirstFrame) + 250ms;
    m_wave.SetFillTime(tFilled);
    const std::string strChosen = ScratchDir() + "/gathered.wav";
    // Blocks as the audio thread fills them: posted as the device's batch says.
    auto fill = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(m_wave.Record(CounterBlock(m_nNextBlock++)), 1u);
        QCoreApplication::sendPostedEvents();
        WaitForDisk();
    };
    Run([&] {
        ASSERT_TRUE(WaitFor([&] { return Dlg().m_meter.IsSeen(); }));
        fill(2);
        EXPECT_EQ(m_wave.BlocksPerWake(), 1u);
        EXPECT_EQ(m_wave.Gathered(), 0u);

        Dlg().showMinimized();
        ASSERT_TRUE(WaitFor([&] { return m_wave.BlocksPerWake() == 4; }));
        fill(3);
        EXPECT_EQ(m_wave.Gathered(), 3u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 2u);
        Dlg().OnInstanceCommand(EInstanceCommand::Record);
        ASSERT_TRUE(Dlg().TakeOpen());
        EXPECT_EQ(m_wave.BlocksPerWake(), 1u);
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 5u);
        // A take handles every block as it comes, seen or not.
        fill(2);
        EXPECT_EQ(m_wave.Gathered(), 0u);
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 7u);
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
        ASSERT_FALSE(Dlg().TakeOpen());
        ASSERT_GE(m_pUi->Calls().size(), 1u);
        EXPECT_EQ(m_pUi->Calls().back().ofn.strFile.toStdString(),
                  SuggestedRecordingName(tFirstFrame));

        // Idle and still minimised: gathering again from the next block; shown, the blocks
        // gathered meanwhile are in the ring before the first paint.
        fill(1);
        EXPECT_EQ(m_wave.BlocksPerWake(), 4u);
        const uint32_t nBuffered = Dlg().m_ring.BufferedCount();
        fill(2);
        EXPECT_EQ(m_wave.Gathered(), 2u);
        Dlg().showNormal();
        ASSERT_TRUE(WaitFor([&] { return m_wave.BlocksPerWake() == 1; }));
        EXPECT_EQ(m_wave.Gathered(), 0u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), nBuffered + 2);
    });
    ExpectWavOfBlocks(strChosen, 0, 7);
}
