// The disk writer's thread on a real file: blocks handed over by count reach the file whole and
// in ring order, a refused write stops it with the whole blocks kept, and a write that hangs
// never holds up the thread that hands blocks over.

#include "recording/DiskWriter.h"
#include "platform/Mmio.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace filetest;

namespace {

class CDiskWriterTest : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        m_ring.InstallNewRing(CCaptureRing::AllocateRing(3), 3); // 12 blocks
        m_ring.ResetForCaptureStart();
    }
    void TearDown() override {
        mmioSetPwriteForTest(nullptr);
        CPrivateEnvTest::TearDown();
    }
    // Blocks arrive stamped with serials 1, 2, ...; the take starts at block m_nOldest.
    void Arrivals(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            Stamp(m_ring.Block(m_ring.m_nNext), ++m_nSerial, kBlockBytes);
            m_ring.Advance();
        }
    }
    bool Begin() {
        return m_file.BeginRecordingFile(ScratchDir(), m_ring) &&
               m_writer.Start(m_file, m_ring.m_pRing.get(), m_ring.m_nRingBlocks,
                              m_ring.m_nFileNext);
    }
    void Finish() {
        m_writer.Finish();
        ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
        EXPECT_TRUE(m_writer.Finished());
        m_writer.Join();
        m_strPath = m_file.m_strTempFile;
        m_file.CloseFinished();
    }

    CCaptureRing m_ring;
    CRecordingFile m_file;
    CDiskWriter m_writer;
    uint32_t m_nSerial = 0;
    std::string m_strPath;
};

// 30 blocks through a 12-block ring, handed over a few at a time as they arrive, each reused
// only once the writer has counted it written: the file holds all 30, in order.
TEST_F(CDiskWriterTest, BlocksHandedOverReachTheFileInRingOrder) {
    Arrivals(20); // 4 buffered blocks, serials 17..20, across the wrap
    ASSERT_TRUE(Begin());
    uint64_t nHanded = m_ring.PendingCount();
    m_writer.Submit(nHanded);
    uint64_t nLetGo = 0;
    while (nHanded < 30) {
        ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
        for (const uint64_t nWritten = m_writer.Written(); nLetGo < nWritten; ++nLetGo)
            m_ring.FileBlockTaken();
        for (int i = 0; i < 3 && nHanded < 30; ++i) {
            Stamp(m_ring.Block(m_ring.m_nNext), ++m_nSerial, kBlockBytes);
            m_ring.BlockTaken();
            m_writer.Submit(++nHanded);
            ASSERT_TRUE(m_ring.CanQueue()) << "a pending block would be reused";
            m_ring.QueueNext();
        }
    }
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_TRUE(m_writer.Closed());
    EXPECT_EQ(m_writer.Written(), 30u);
    const std::vector<uint8_t> bytes = ReadAll(m_strPath);
    ASSERT_EQ(bytes.size(), 44u + 30u * kBlockBytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), WavHeader(30 * kBlockBytes));
    EXPECT_TRUE(HoldsSerials(bytes.data() + 44, 30 * kBlockBytes, 17, kBlockBytes));
}

// EIO once a block and a half are in: the writer stops, one whole block counted and kept, the
// half block cut off; nothing more is written, and the finish closes a valid file.
size_t s_nRoom = 0;
ssize_t RefusingPwrite(int nFd, const void* pData, size_t cb, off_t nPos) {
    if (size_t(nPos) >= s_nRoom && cb > 4) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(nFd, pData, std::min(cb, cb > 4 ? s_nRoom - size_t(nPos) : cb), nPos);
}

TEST_F(CDiskWriterTest, ARefusedWriteStopsItWithTheWholeBlocksKept) {
    Arrivals(4);
    ASSERT_TRUE(Begin());
    s_nRoom = 44 + kBlockBytes + kBlockBytes / 2;
    mmioSetPwriteForTest(&RefusingPwrite);
    m_writer.Submit(4);
    ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(m_writer.Result(), FlushResult::WriteFailed);
    EXPECT_EQ(m_writer.Written(), 1u);
    m_writer.Submit(6);
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_EQ(m_writer.Written(), 1u);
    EXPECT_TRUE(m_writer.Closed());
    const std::vector<uint8_t> bytes = ReadAll(m_strPath);
    ASSERT_EQ(bytes.size(), 44u + kBlockBytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), WavHeader(kBlockBytes));
}

// A write that hangs (a frozen disk): handing over more blocks and reading the state return at
// once, a bounded wait ends at its bound, and everything is written once the disk goes on.
std::mutex s_mutex;
std::condition_variable s_cv;
bool s_bFrozen = false;
ssize_t FrozenPwrite(int nFd, const void* pData, size_t cb, off_t nPos) {
    std::unique_lock<std::mutex> lock(s_mutex);
    s_cv.wait(lock, [] { return !s_bFrozen; });
    lock.unlock();
    return ::pwrite(nFd, pData, cb, nPos);
}

TEST_F(CDiskWriterTest, AHangingWriteNeverHoldsUpTheHandOver) {
    Arrivals(2);
    ASSERT_TRUE(Begin());
    s_bFrozen = true;
    mmioSetPwriteForTest(&FrozenPwrite);
    const auto tStart = std::chrono::steady_clock::now();
    for (uint64_t n = 1; n <= 8; ++n) {
        m_writer.Submit(n);
        m_writer.Drain();
        EXPECT_EQ(m_writer.Written(), 0u);
    }
    EXPECT_FALSE(m_writer.WaitFor(std::chrono::milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_bFrozen = false;
    }
    s_cv.notify_all();
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_EQ(m_writer.Written(), 8u);
    EXPECT_EQ(ReadAll(m_strPath).size(), 44u + 8u * kBlockBytes);
}

// A take whose file the writer makes itself (StartNew), on a disk that is frozen, that refuses
// the header, or where no file can be made: the hand-over never waits for the creation, the
// blocks handed over meanwhile reach the file once it is made, and a creation that fails
// leaves nothing behind, told through CreateFailed and the file's TempFileError.
TEST_F(CDiskWriterTest, AFileTheWriterMakesTakesItsBlocksOrLeavesNothing) {
    Arrivals(3);
    m_ring.StartFile();
    s_bFrozen = true;
    mmioSetPwriteForTest(&FrozenPwrite);
    ASSERT_TRUE(m_writer.StartNew(m_file, ScratchDir(), m_ring.m_pRing.get(), m_ring.m_nRingBlocks,
                                  m_ring.m_nFileNext));
    const auto tStart = std::chrono::steady_clock::now();
    for (uint64_t n = 3; n <= 6; ++n)
        m_writer.Submit(n);
    EXPECT_FALSE(m_writer.WaitFor(std::chrono::milliseconds(50)));
    EXPECT_FALSE(m_writer.Created());
    EXPECT_FALSE(m_writer.CreateFailed());
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_bFrozen = false;
    }
    s_cv.notify_all();
    ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
    EXPECT_TRUE(m_writer.Created());
    EXPECT_TRUE(m_file.HoldsTempFileLock());
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_TRUE(m_writer.Closed());
    const std::vector<uint8_t> bytes = ReadAll(m_strPath);
    ASSERT_EQ(bytes.size(), 44u + 6u * kBlockBytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), WavHeader(6 * kBlockBytes));
    EXPECT_TRUE(HoldsSerials(bytes.data() + 44, 3 * kBlockBytes, 1, kBlockBytes));
    ::unlink(m_strPath.c_str());
    m_file.ReleaseTempFile();

    struct CCase {
        const char* pszName;
        const char* pszDir; // under the scratch directory
        bool bRefuseHeader;
        int nTempFileError;
    };
    for (const CCase& c :
         {CCase{"header refused", "", true, 0}, CCase{"folder missing", "/gone", false, ENOENT}}) {
        SCOPED_TRACE(c.pszName);
        s_nRoom = 0;
        mmioSetPwriteForTest(c.bRefuseHeader ? &RefusingPwrite : nullptr);
        ASSERT_TRUE(m_writer.StartNew(m_file, ScratchDir() + c.pszDir, m_ring.m_pRing.get(),
                                      m_ring.m_nRingBlocks, m_ring.m_nFileNext));
        m_writer.Submit(3);
        ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
        EXPECT_TRUE(m_writer.CreateFailed());
        EXPECT_TRUE(m_writer.Finished());
        EXPECT_FALSE(m_writer.Closed());
        EXPECT_EQ(m_writer.Written(), 0u);
        m_writer.Join();
        EXPECT_EQ(m_file.TempFileError(), c.nTempFileError);
        EXPECT_FALSE(m_file.IsOpen());
        EXPECT_FALSE(m_file.HoldsTempFileLock());
        EXPECT_TRUE(m_file.m_strTempFile.empty());
        EXPECT_EQ(Entries(ScratchDir()), std::set<std::string>{});
    }
}

// Discarded before the frozen disk let the writer make the file: once the disk goes on, the
// file is made and removed again, with nothing written.
TEST_F(CDiskWriterTest, ATakeDiscardedBeforeItsFileIsMadeLeavesNothing) {
    Arrivals(2);
    m_ring.StartFile();
    s_bFrozen = true;
    mmioSetPwriteForTest(&FrozenPwrite);
    ASSERT_TRUE(m_writer.StartNew(m_file, ScratchDir(), m_ring.m_pRing.get(), m_ring.m_nRingBlocks,
                                  m_ring.m_nFileNext));
    m_writer.Submit(2);
    m_writer.Discard();
    EXPECT_FALSE(m_writer.WaitFor(std::chrono::milliseconds(20)));
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_bFrozen = false;
    }
    s_cv.notify_all();
    ASSERT_TRUE(m_writer.WaitFor(std::chrono::seconds(20)));
    EXPECT_TRUE(m_writer.Finished());
    EXPECT_EQ(m_writer.Written(), 0u);
    m_writer.Join();
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_FALSE(m_file.HoldsTempFileLock());
    EXPECT_EQ(Entries(ScratchDir()), std::set<std::string>{});
}

} // namespace
