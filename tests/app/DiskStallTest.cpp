// A disk that stops taking writes during a take: the recording file's writes, on the disk
// writer's thread, block in a write that waits until the test lets the disk go on, as a frozen
// or flushing medium blocks them. The dialog, on this thread, goes on taking blocks meanwhile.

#include "tests/app/RecorderDlgFixture.h"

#include "app/StatusTexts.h"
#include "platform/Mmio.h"
#include "res/Resource.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Writes wait while the disk is frozen; pwrite(2) otherwise.
class CFrozenDisk {
public:
    CFrozenDisk() { s_pDisk = this; }
    ~CFrozenDisk() {
        Thaw();
        s_pDisk = nullptr;
    }
    void Freeze() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bFrozen = true;
        mmioSetPwriteForTest(&Pwrite);
    }
    void Thaw() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bFrozen = false;
        }
        m_cv.notify_all();
    }
    // Until a write waits on the frozen disk.
    void WaitForABlockedWrite() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_nBlocked > 0; });
    }

private:
    static ssize_t Pwrite(int nFd, const void* pData, size_t cb, off_t nPos) {
        if (s_pDisk) {
            std::unique_lock<std::mutex> lock(s_pDisk->m_mutex);
            ++s_pDisk->m_nBlocked;
            s_pDisk->m_cv.notify_all();
            s_pDisk->m_cv.wait(lock, [] { return !s_pDisk->m_bFrozen; });
            --s_pDisk->m_nBlocked;
        }
        return ::pwrite(nFd, pData, cb, nPos);
    }

    static inline CFrozenDisk* s_pDisk = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bFrozen = false;
    int m_nBlocked = 0;
};

class CDiskStallTest : public CRecorderDlgTest {
protected:
    void TearDown() override {
        m_disk.Thaw();
        if (m_pDlg)
            Dlg().WaitForDiskForTest();
        mmioSetPwriteForTest(nullptr);
        CRecorderDlgTest::TearDown();
    }

    // n blocks of the counter as the audio thread delivers them, each handled before the next,
    // without waiting for the disk. Frames with no header queued are lost (and counted) as in
    // any overrun. Returns the blocks handed back.
    uint32_t Play(uint32_t n) {
        uint32_t nBack = 0;
        for (uint32_t i = 0; i < n; ++i) {
            nBack += m_wave.Record(CounterBlock(m_nNextBlock++));
            QCoreApplication::sendPostedEvents();
        }
        return nBack;
    }

    // The disk freezes and the next block's write waits in it.
    void FreezeWithTheNextBlockInAWrite() {
        m_disk.Freeze();
        EXPECT_EQ(Play(1), 1u);
        m_disk.WaitForABlockedWrite();
    }
    // A take stopped on the frozen disk: the save dialog comes only once the disk is back, and
    // then the take is closed.
    void ThawAndExpectTheSave(const std::string& strChosen) {
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        m_disk.Thaw();
        WaitForDisk();
        EXPECT_EQ(m_pUi->Calls().size(), 1u);
        EXPECT_FALSE(Dlg().TakeOpen());
        EXPECT_EQ(RecordText(), "&Record");
    }

    CFrozenDisk m_disk;
};

} // namespace

// A 30-second ring: 120 blocks, 8 in flight. A stall of 25 seconds is inside its slack.
TEST_F(CDiskStallTest, AStallInsideTheSlackLosesNothingAndTheWindowGoesOn) {
    const std::string strChosen = ScratchDir() + "/stalled.wav";
    Run([&] {
        Arrive(10);
        PressRecord();
        Arrive(6);
        FreezeWithTheNextBlockInAWrite();
        // 25 seconds of music while the writer waits in a write: every block taken in, the
        // status says how far the disk is behind.
        EXPECT_EQ(Play(100), 100u);
        EXPECT_EQ(Dlg().m_ring.PendingCount(), 101u);
        EXPECT_EQ(Status(), DiskSlowStatusText(25));
        ExpectEightInFlightFromNext();
        // The window answers: the peak resets, Stop is there to press.
        Dlg().OnResetPeak();
        EXPECT_TRUE(Dlg().m_btnRecord->isEnabled());

        m_disk.Thaw();
        WaitForDisk();
        EXPECT_EQ(Dlg().m_ring.PendingCount(), 0u);
        EXPECT_EQ(Arrive(23), 23u);
        EXPECT_EQ(Status(), "00:35 of music recorded...");
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    // The pre-roll's ten blocks, then every block since, bit for bit, none lost.
    ExpectWavOfBlocks(strChosen, 0, 10 + 6 + 101 + 23);
}

// Longer than the slack: once every block waits for the disk the device has no header left,
// and loses input exactly as in an overrun; the take goes on when the disk is back.
TEST_F(CDiskStallTest, AStallLongerThanTheSlackLosesWhatIsShownAndTheTakeGoesOn) {
    const std::string strChosen = ScratchDir() + "/long-stall.wav";
    Run([&] {
        PressRecord();
        Arrive(4);
        FreezeWithTheNextBlockInAWrite();
        // Every one of the ring's 120 blocks can wait for the disk: 119 more arrive, then the
        // device has no header left and the last 6 blocks' frames are lost.
        EXPECT_EQ(Play(125), 119u);
        EXPECT_EQ(Dlg().m_ring.PendingCount(), 120u);
        EXPECT_TRUE(m_wave.Queued().empty());
        EXPECT_EQ(m_wave.waveInGetLostFrames(m_wave.Handle()), 6u * kBlockFrames);
        EXPECT_EQ(Status(), DiskSlowStatusText(30));

        m_disk.Thaw();
        WaitForDisk();
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Arrive(20), 20u);
        // 140 blocks recorded, and the 6 lost (1.5 s) shown as any overrun is.
        EXPECT_EQ(Status(), ElapsedStatusText(0, 35, 1500));
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    // Blocks 0 to 123 in order, then the music after the lost stretch from block 130 on.
    const std::vector<uint8_t> bytes = ReadFileBytes(strChosen);
    ASSERT_EQ(bytes.size(), 44u + 144u * kBlockBytes);
    for (uint32_t k = 0; k < 144; ++k) {
        const std::vector<uint8_t> expected = CounterBlock(k < 124 ? k : k + 6);
        ASSERT_EQ(
            std::memcmp(bytes.data() + 44 + size_t(k) * kBlockBytes, expected.data(), kBlockBytes),
            0)
            << "block " << k;
    }
}

// Stop while the disk is frozen: the take has its last block, the window goes on (the capture
// too) and says what it waits for; the save dialog comes once the disk has taken the rest.
TEST_F(CDiskStallTest, StopDuringAStallSavesOnceTheDiskTakesTheRest) {
    const std::string strChosen = ScratchDir() + "/stopped.wav";
    Run([&] {
        PressRecord();
        Arrive(3);
        FreezeWithTheNextBlockInAWrite();
        EXPECT_EQ(Play(40), 40u);
        Dlg().OnRecord();
        EXPECT_TRUE(Dlg().TakeEnding());
        EXPECT_EQ(Status(), StoppingStatusText(10));
        // Another press changes nothing.
        Dlg().OnRecord();
        EXPECT_TRUE(Dlg().TakeEnding());
        // The capture goes on; later blocks are not the take's.
        EXPECT_EQ(Play(20), 20u);
        EXPECT_EQ(Dlg().m_ring.PendingCount(), 41u);
        Dlg().OnInstanceCommand(EInstanceCommand::Stop);
        EXPECT_TRUE(m_pUi->Calls().empty());

        ThawAndExpectTheSave(strChosen);
    });
    ExpectWavOfBlocks(strChosen, 0, 3 + 1 + 40);
}

// Record pressed while the disk is already frozen: the take begins at once (its file is made by
// the disk writer, whose first write waits for the disk), the window goes on, the pre-roll and
// every new block wait in the ring, and Stop during it saves once the disk is back, every block
// of the take in the file.
TEST_F(CDiskStallTest, RecordOnAFrozenDiskBeginsAtOnceAndKeepsEveryBlock) {
    const std::string strChosen = ScratchDir() + "/begun-frozen.wav";
    Run([&] {
        Arrive(6);
        m_disk.Freeze();
        Dlg().OnRecord();
        EXPECT_TRUE(Dlg().TakeOpen());
        EXPECT_EQ(RecordText(), "&Stop");
        EXPECT_EQ(Status(), "00:01 of music recorded...");
        m_disk.WaitForABlockedWrite();
        EXPECT_FALSE(Dlg().TakeFileCreated());
        EXPECT_EQ(Play(30), 30u);
        EXPECT_EQ(Dlg().m_ring.PendingCount(), 36u);
        EXPECT_EQ(Status(), DiskSlowStatusText(9));
        ExpectEightInFlightFromNext();
        Dlg().OnResetPeak();
        Dlg().OnRecord();
        EXPECT_TRUE(Dlg().TakeEnding());
        EXPECT_EQ(Status(), StoppingStatusText(9));
        EXPECT_EQ(Play(4), 4u);

        ThawAndExpectTheSave(strChosen);
    });
    ExpectWavOfBlocks(strChosen, 0, 6 + 30);
}

// Discarded (Escape, then Yes) before the frozen disk let the file be made: the window closes at
// once, and once the disk goes on the file is made and removed again; nothing is left.
TEST_F(CDiskStallTest, ATakeDiscardedBeforeItsFileIsMadeLeavesNothing) {
    Run([&] {
        Arrive(3);
        m_disk.Freeze();
        Dlg().OnRecord();
        m_disk.WaitForABlockedWrite();
        EXPECT_EQ(Play(2), 2u);
        m_pUi->ExpectMessage(IDYES);
        Dlg().reject();
    });
    m_disk.Thaw();
    m_pDlg.reset();
    const QStringList left =
        QDir(QString::fromStdString(ScratchDir())).entryList({"kvt*"}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// The program's end on a frozen disk: the dialog ends without waiting for the disk (the process
// then ends at once, DiskWorkLeftAtEnd). A take closed keeps the whole blocks the disk took; a
// take discarded loses its name off the window's thread. A guard thaws the disk after a while,
// so that a dialog that waits for the disk fails the test instead of hanging it.
TEST_F(CDiskStallTest, TheDialogEndsOnAFrozenDiskWithoutWaitingForIt) {
    for (const bool bDiscard : {true, false}) {
        SCOPED_TRACE(bDiscard ? "discarded" : "closed");
        m_pDlg.reset();
        m_nNextBlock = 0;
        std::string strTemp;
        std::mutex mutex;
        std::condition_variable cv;
        bool bEnded = false;
        std::atomic<bool> bThawedByGuard{false};
        std::thread guard([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return bEnded; })) {
                bThawedByGuard = true;
                m_disk.Thaw();
            }
        });
        Run([&] {
            PressRecord();
            Arrive(4);
            strTemp = Dlg().m_file.m_strTempFile;
            FreezeWithTheNextBlockInAWrite();
            EXPECT_EQ(Play(3), 3u);
            if (bDiscard) {
                m_pUi->ExpectMessage(IDYES);
                Dlg().reject();
            } else {
                Dlg().EndDialog(IDCANCEL);
            }
        });
        {
            const std::lock_guard<std::mutex> lock(mutex);
            bEnded = true;
        }
        cv.notify_all();
        guard.join();
        EXPECT_FALSE(bThawedByGuard) << "the dialog's end waited for the disk";
        EXPECT_TRUE(Dlg().DiskWorkLeftAtEnd());
        if (!bDiscard)
            ExpectWavOfBlocks(strTemp, 0, 4);
        m_disk.Thaw();
        m_pDlg.reset();
        EXPECT_EQ(::access(strTemp.c_str(), F_OK) == 0, !bDiscard);
    }
}
