// The temporary WAV recording file fed from the capture ring: what reaches the disk, byte by
// byte, on the main road and when the disk, the size limit or the program itself gives out.

#include "recording/RecordingFile.h"
#include "recording/WavHeader.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace filetest;

namespace {

class CRecordingFileTest : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        MakeRing(30);
    }

    void MakeRing(uint32_t nSecs) {
        m_ring.InstallNewRing(CCaptureRing::AllocateRing(nSecs), nSecs);
        m_ring.ResetForCaptureStart();
        m_nSerial = 0;
    }

    // The device fills block m_nNext with the next recognisable block and hands it back.
    void Arrive() {
        Stamp(m_ring.Block(m_ring.m_nNext), ++m_nSerial, kBlockBytes);
        m_ring.BlockArrived(kBlockBytes);
    }
    void Arrivals(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            Arrive();
            m_ring.Advance();
        }
    }
    // One arrival during a recording: the recording step runs before the ring advances.
    FlushResult ArriveWhileRecording() {
        Arrive();
        const FlushResult result = m_file.FlushBlocks(m_ring, false);
        m_ring.Advance();
        return result;
    }

    // The temporary file is a WAV file of `nData` sample bytes (blocks stamped with the serials
    // from `nFirstSerial` on) and `nPad` zero pad bytes, and nothing else.
    void ExpectWav(const std::string& strPath, uint32_t nData, uint32_t nPad,
                   uint32_t nFirstSerial) const {
        const std::vector<uint8_t> bytes = ReadAll(strPath);
        ASSERT_EQ(bytes.size(), 44u + nData + nPad);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), WavHeader(nData, nPad));
        EXPECT_TRUE(HoldsSerials(bytes.data() + 44, nData, nFirstSerial, kBlockBytes));
        if (nPad) {
            EXPECT_EQ(bytes.back(), 0);
        }
    }

    CCaptureRing m_ring;
    CRecordingFile m_file;
    uint32_t m_nSerial = 0;
};

TEST_F(CRecordingFileTest, RecordingFinishedBeforeAnyBlockIsTheBareHeader) {
    m_file.m_strTempFile = "an earlier recording";
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    const std::string strPath = m_file.m_strTempFile;
    EXPECT_EQ(strPath.rfind(ScratchDir() + "/kvt", 0), 0u) << strPath;
    EXPECT_TRUE(m_file.IsOpen());
    EXPECT_EQ(m_file.m_nBlocksRecorded, 0u);
    EXPECT_EQ(m_ring.PendingCount(), 0u);

    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(m_file.m_hmmio, nullptr);
    EXPECT_EQ(m_file.m_nBlocksRecorded, 0u);
    EXPECT_EQ(m_file.m_strTempFile, strPath);
    ExpectWav(strPath, 0, 0, 1);
}

struct BlocksCase {
    const char* pszName;
    uint32_t nSecs;
    uint32_t nBefore;  // arrivals before Record
    uint32_t nDuring;  // arrivals during the recording
    uint32_t nPreroll; // blocks buffered at Record
};

void PrintTo(const BlocksCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CRecordingBlocksTest : public CRecordingFileTest,
                             public ::testing::WithParamInterface<BlocksCase> {};

// The file begins with every buffered block, oldest first, and goes on with every later one;
// the backlog shrinks by one block per arrival and never reaches a block queued to the device.
TEST_P(CRecordingBlocksTest, FileHoldsThePrerollAndEveryLaterBlockInOrder) {
    const BlocksCase& c = GetParam();
    MakeRing(c.nSecs);
    Arrivals(c.nBefore);

    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    EXPECT_EQ(m_file.m_nBlocksRecorded, c.nPreroll);
    EXPECT_EQ(m_ring.m_nFileNext, m_ring.m_nOldest);
    EXPECT_EQ(m_ring.PendingCount(), c.nPreroll);

    uint32_t nPending = c.nPreroll;
    for (uint32_t k = 1; k <= c.nDuring; ++k) {
        ASSERT_EQ(ArriveWhileRecording(), FlushResult::Ok) << "arrival " << k;
        nPending = nPending - std::min(nPending, CRecordingFile::kFlushBlocksPerArrival) + 1;
        ASSERT_EQ(m_ring.PendingCount(), nPending) << "arrival " << k;
        ASSERT_LE(m_ring.PendingCount(), m_ring.BufferedCount()) << "arrival " << k;
    }
    const std::string strPath = m_file.m_strTempFile;
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    EXPECT_EQ(m_ring.PendingCount(), 0u);

    const uint32_t nBlocks = c.nPreroll + c.nDuring;
    ExpectWav(strPath, nBlocks * kBlockBytes, 0, c.nBefore - c.nPreroll + 1);
}

INSTANTIATE_TEST_SUITE_P(Rings, CRecordingBlocksTest,
                         ::testing::Values(BlocksCase{"EmptyRing", 30, 0, 7, 0},
                                           BlocksCase{"PartlyFilledRing", 30, 50, 3, 50},
                                           BlocksCase{"FullRing", 30, 300, 120, 112},
                                           BlocksCase{"SmallRingManyWraps", 3, 20, 30, 4},
                                           BlocksCase{"TwoSecondWindow", 2, 10, 5, 4}),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct PrerollCase {
    const char* pszName;
    uint32_t nSecs;
    uint32_t nArrivals; // arrivals after Record until only the newest block waits for the disk
};

void PrintTo(const PrerollCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CPrerollToDiskTest : public CRecordingFileTest,
                           public ::testing::WithParamInterface<PrerollCase> {};

// A full ring's pre-roll is on disk soon after Record, so a crash right after it keeps the
// buffered past: 28 seconds within 2 seconds (8 arrivals), 598 seconds within 40 (160).
TEST_P(CPrerollToDiskTest, PrerollReachesTheDiskWithinItsArrivals) {
    const PrerollCase& c = GetParam();
    MakeRing(c.nSecs);
    Arrivals(m_ring.m_nRingBlocks + 10);
    const uint32_t nPreroll = m_ring.BufferedCount();
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    for (uint32_t k = 1; k < c.nArrivals; ++k)
        ASSERT_EQ(ArriveWhileRecording(), FlushResult::Ok);
    EXPECT_GT(m_ring.PendingCount(), 1u) << "on disk sooner than the bound allows";
    ASSERT_EQ(ArriveWhileRecording(), FlushResult::Ok);
    EXPECT_EQ(m_ring.PendingCount(), 1u);
    EXPECT_EQ(m_file.DataBytes(), uint64_t(nPreroll + c.nArrivals - 1) * kBlockBytes);
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
}

INSTANTIATE_TEST_SUITE_P(Windows, CPrerollToDiskTest,
                         ::testing::Values(PrerollCase{"Default30s", 30, 8},
                                           PrerollCase{"Longest600s", 600, 160}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CRecordingFileTest, OneMinuteIsTenMillionBytesOfData) {
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    for (int k = 0; k < 240; ++k)
        ASSERT_EQ(ArriveWhileRecording(), FlushResult::Ok);
    const std::string strPath = m_file.m_strTempFile;
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    const auto header = ReadAt(strPath, 0, 44);
    EXPECT_EQ(FileSize(strPath), 10584044u);
    EXPECT_EQ(Le32(header, 40), 10584000u);
    EXPECT_EQ(Le32(header, 4), 10584036u);
}

struct FlushCase {
    const char* pszName;
    uint32_t nSecs;
    uint32_t nBefore; // arrivals before Record: the pending blocks
    bool bFinal;
    uint32_t nWritten;
    uint32_t nFileNextAfter;
};

void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CFlushLimitTest : public CRecordingFileTest,
                        public ::testing::WithParamInterface<FlushCase> {};

// Sixteen blocks at most per arrival, all of them at the end; the header always tells the truth.
TEST_P(CFlushLimitTest, WritesAtMostTheArrivalBoundUnlessFinal) {
    const FlushCase& c = GetParam();
    MakeRing(c.nSecs);
    Arrivals(c.nBefore);
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    const uint32_t nPending = m_ring.PendingCount();
    const uint32_t nFirstSerial = c.nBefore - nPending + 1;

    ASSERT_EQ(m_file.FlushBlocks(m_ring, c.bFinal), FlushResult::Ok);
    EXPECT_EQ(m_ring.m_nFileNext, c.nFileNextAfter);
    EXPECT_EQ(m_ring.PendingCount(), nPending - c.nWritten);
    // Still open, the file is already a valid WAV file of what it holds.
    ExpectWav(m_file.m_strTempFile, c.nWritten * kBlockBytes, 0, nFirstSerial);
    EXPECT_EQ(m_file.DataBytes(), uint64_t(c.nWritten) * kBlockBytes);
}

INSTANTIATE_TEST_SUITE_P(Pending, CFlushLimitTest,
                         ::testing::Values(FlushCase{"TwentyPending", 30, 20, false, 16, 16},
                                           FlushCase{"SixteenPending", 30, 16, false, 16, 16},
                                           FlushCase{"FivePending", 30, 5, false, 5, 5},
                                           FlushCase{"OnePending", 30, 1, false, 1, 1},
                                           FlushCase{"NonePending", 30, 0, false, 0, 0},
                                           FlushCase{"FivePendingFinal", 30, 5, true, 5, 5},
                                           FlushCase{"FullRingFinal", 30, 300, true, 112, 60},
                                           FlushCase{"FromTheLastBlockOfTheRing", 10, 71, false, 16,
                                                     15},
                                           FlushCase{"FinalAcrossTheWrap", 3, 27, true, 4, 3}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Each recording sets its own chunk sizes: what the previous one left in the records is gone.
TEST_F(CRecordingFileTest, SecondRecordingOwesNothingToTheFirst) {
    Arrivals(3);
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    const std::string strFirst = m_file.m_strTempFile;
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    ExpectWav(strFirst, 3 * kBlockBytes, 0, 1);

    MakeRing(30);
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    const std::string strSecond = m_file.m_strTempFile;
    EXPECT_NE(strSecond, strFirst);
    ExpectWav(strSecond, 0, 0, 1); // while open, too
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    ExpectWav(strSecond, 0, 0, 1);
    ExpectWav(strFirst, 3 * kBlockBytes, 0, 1);
}

struct ShortWriteCase {
    const char* pszName;
    uint32_t nRoomForData;  // sample bytes the file-size limit leaves room for
    bool bRoomAgain;        // the limit is lifted before Stop (space freed meanwhile)
    FlushResult firstFlush; // the first non-final flush
    uint32_t nFileNextStep; // whole blocks the failing flush got past
    uint32_t nData;         // D of the finished file
    uint32_t nPad;
};

void PrintTo(const ShortWriteCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CShortWriteTest : public CRecordingFileTest,
                        public ::testing::WithParamInterface<ShortWriteCase> {};

struct ShortWriteOutcome {
    bool bBegun;
    FlushResult flush;
    uint32_t nFileNextBefore;
    uint32_t nFileNextAfter;
    bool bFinished;
    bool bClosed;
    char szPath[1024];
};

// A real short write: the process's file-size limit cuts a block write off part-way, as a full
// disk does. The flush stops at that block, keeps m_nFileNext on it, and cuts off the part of it
// that reached the file: the finished file is valid with every whole block that reached it (and,
// with room again, the final flush writes the rest).
TEST_P(CShortWriteTest, FileEndsValidWithWhatReachedTheDisk) {
    const ShortWriteCase& c = GetParam();
    Arrivals(20);
    const auto outcome = RunInChild<ShortWriteOutcome>([&] {
        ShortWriteOutcome o{};
        o.bBegun = m_file.BeginRecordingFile(ScratchDir(), m_ring);
        std::snprintf(o.szPath, sizeof o.szPath, "%s", m_file.m_strTempFile.c_str());
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 44 + c.nRoomForData;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        o.nFileNextBefore = m_ring.m_nFileNext;
        o.flush = m_file.FlushBlocks(m_ring, false);
        o.nFileNextAfter = m_ring.m_nFileNext;
        if (c.bRoomAgain) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        o.bFinished = m_file.FinishRecordingFile(m_ring);
        o.bClosed = !m_file.IsOpen();
        return o;
    });
    ASSERT_TRUE(outcome) << "the child did not finish (killed by SIGXFSZ?)";
    ASSERT_TRUE(outcome->bBegun);
    EXPECT_EQ(outcome->flush, c.firstFlush);
    EXPECT_EQ(outcome->nFileNextAfter - outcome->nFileNextBefore, c.nFileNextStep);
    EXPECT_TRUE(outcome->bFinished);
    EXPECT_TRUE(outcome->bClosed);
    ExpectWav(outcome->szPath, c.nData, c.nPad, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CShortWriteTest,
    ::testing::Values(
        ShortWriteCase{"OddPartialThenRoomAgain", 44100 + 1001, true, FlushResult::WriteFailed, 1,
                       20 * 44100, 0},
        ShortWriteCase{"OddPartialAndNoRoomAgain", 44100 + 1001, false, FlushResult::WriteFailed, 1,
                       44100, 0},
        ShortWriteCase{"EvenPartial", 44100 + 1000, false, FlushResult::WriteFailed, 1, 44100, 0},
        ShortWriteCase{"FirstBlockOddPartial", 3, false, FlushResult::WriteFailed, 0, 0, 0},
        ShortWriteCase{"AtABlockEnd", 44100, false, FlushResult::WriteFailed, 1, 44100, 0},
        ShortWriteCase{"AtABlockEndThenRoomAgain", 44100, true, FlushResult::WriteFailed, 1,
                       20 * 44100, 0},
        // The sixteen-block flush fits; the final flush of the other four comes back short.
        ShortWriteCase{"FinalFlushShort", 17 * 44100 + 501, false, FlushResult::Ok, 16, 17 * 44100,
                       0}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CRecordingFileTest, BeginFailingAfterTheOpenLeavesTheFileForTheCallerToClose) {
    struct Outcome {
        bool bBegun, bOpenAfterBegin, bOpenAfterClose;
        char szPath[1024];
    };
    const auto outcome = RunInChild<Outcome>([&] {
        Outcome o{};
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 30; // room for the RIFF header and part of "fmt "
        ::setrlimit(RLIMIT_FSIZE, &limit);
        o.bBegun = m_file.BeginRecordingFile(ScratchDir(), m_ring);
        o.bOpenAfterBegin = m_file.IsOpen();
        m_file.CloseAfterFailedBegin();
        o.bOpenAfterClose = m_file.IsOpen();
        std::snprintf(o.szPath, sizeof o.szPath, "%s", m_file.m_strTempFile.c_str());
        return o;
    });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->bBegun);
    EXPECT_TRUE(outcome->bOpenAfterBegin);
    EXPECT_FALSE(outcome->bOpenAfterClose);
    EXPECT_EQ(std::string(outcome->szPath).rfind(ScratchDir() + "/kvt", 0), 0u);
    EXPECT_LE(FileSize(outcome->szPath), 30u);
}

TEST_F(CRecordingFileTest, BeginFailsWithoutATraceWhereNoFileCanBeMade) {
    ASSERT_TRUE(WriteAll(ScratchDir() + "/plain.txt", "not a directory"));
    for (const char* pszDir : {"/missing", "/missing/deeper", "/plain.txt"}) {
        const std::string strDir = ScratchDir() + pszDir;
        m_file.m_strTempFile = "an earlier recording";
        m_ring.m_nFileNext = 9;
        EXPECT_FALSE(m_file.BeginRecordingFile(strDir, m_ring)) << strDir;
        EXPECT_FALSE(m_file.IsOpen());
        EXPECT_EQ(m_file.m_strTempFile, "an earlier recording");
        EXPECT_EQ(m_ring.m_nFileNext, 9u);
        EXPECT_EQ(Entries(ScratchDir()), std::set<std::string>{"plain.txt"});
    }
}

// True when the scratch file system keeps holes (a byte written far out costs one block).
bool KeepsHoles(const std::string& strDir) {
    const std::string strProbe = strDir + "/hole-probe";
    const int nFd = ::open(strProbe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0)
        return false;
    const bool bWritten = ::pwrite(nFd, "x", 1, 64 << 20) == 1;
    struct stat st {};
    const bool bSparse = bWritten && ::fstat(nFd, &st) == 0 && st.st_blocks * 512 < (1 << 20);
    ::close(nFd);
    ::unlink(strProbe.c_str());
    return bSparse;
}

struct LimitCase {
    const char* pszName;
    uint32_t nSkipBlocks; // blocks already in the file when the flush runs
    bool bFinal;
    FlushResult result;
    uint32_t nWritten;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CSizeLimitTest : public CRecordingFileTest,
                       public ::testing::WithParamInterface<LimitCase> {};

// 97391 whole blocks are the most a WAV file can state: the block that would cross the limit
// is not written, the flush says so, and the file closes valid with every whole block.
TEST_P(CSizeLimitTest, DataStopsAtTheLastWholeBlockAWavFileCanHold) {
    const LimitCase& c = GetParam();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (5ull << 30))
        GTEST_SKIP() << "the file-size limit is below 5 GiB";
    if (!KeepsHoles(ScratchDir()))
        GTEST_SKIP() << "the scratch file system does not keep holes";

    Arrivals(5);
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    ASSERT_TRUE(m_file.SkipSilentBlocksForTest(c.nSkipBlocks));
    const uint32_t nFileNext = m_ring.m_nFileNext;

    EXPECT_EQ(m_file.FlushBlocks(m_ring, c.bFinal), c.result);
    EXPECT_EQ(m_ring.m_nFileNext, nFileNext + c.nWritten);
    const uint64_t nData = uint64_t(c.nSkipBlocks + c.nWritten) * kBlockBytes;
    EXPECT_EQ(m_file.DataBytes(), nData);
    if (c.result == FlushResult::SizeLimit) {
        EXPECT_EQ(m_file.FlushBlocks(m_ring, false), FlushResult::SizeLimit);
        EXPECT_EQ(m_ring.m_nFileNext, nFileNext + c.nWritten);
    }

    const std::string strPath = m_file.m_strTempFile;
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    // The final flush adds what still fits of the five pending blocks.
    const uint32_t nFileBlocks = std::min(c.nSkipBlocks + 5, CRecordingFile::kMaxBlocks);
    const uint64_t nFileData = uint64_t(nFileBlocks) * kBlockBytes;
    EXPECT_EQ(FileSize(strPath), 44 + nFileData);
    EXPECT_EQ(ReadAt(strPath, 0, 44), WavHeader(uint32_t(nFileData)));
    EXPECT_LE(nFileData, CRecordingFile::kMaxDataBytes);
    // The skipped stretch reads as silence, the blocks behind it are the ring's, oldest first.
    EXPECT_EQ(ReadAt(strPath, 44 + 1000, 4), std::vector<uint8_t>(4, 0));
    const size_t nBehind = size_t(nFileBlocks - c.nSkipBlocks) * kBlockBytes;
    const auto tail = ReadAt(strPath, 44 + uint64_t(c.nSkipBlocks) * kBlockBytes, nBehind);
    ASSERT_EQ(tail.size(), nBehind);
    EXPECT_TRUE(HoldsSerials(tail.data(), tail.size(), 1, kBlockBytes));
}

INSTANTIATE_TEST_SUITE_P(
    NearTheLimit, CSizeLimitTest,
    ::testing::Values(LimitCase{"LastFiveBlocksFit", 97386, false, FlushResult::Ok, 5},
                      LimitCase{"TwoOfFiveFit", 97389, false, FlushResult::SizeLimit, 2},
                      LimitCase{"OneBlockLeft", 97390, false, FlushResult::SizeLimit, 1},
                      LimitCase{"AtTheLimit", 97391, false, FlushResult::SizeLimit, 0},
                      LimitCase{"FinalFlushStopsAtTheLimit", 97388, true, FlushResult::SizeLimit,
                                3}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(CRecordingFileLimitTest, LimitIsTheLargestWholeBlockCountARiffSizeCanState) {
    EXPECT_EQ(CRecordingFile::kMaxDataBytes, 4294967259u);
    EXPECT_EQ(CRecordingFile::kMaxBlocks, 97391u);
    EXPECT_LE(36 + uint64_t(CRecordingFile::kMaxBlocks) * kBlockBytes, 0xFFFFFFFFu);
    EXPECT_GT(36 + uint64_t(CRecordingFile::kMaxBlocks + 1) * kBlockBytes, 0xFFFFFFFFu);
}

// The header reader on the header the recording file writes: every field as the file states it.
TEST_F(CRecordingFileTest, HeaderReaderReadsTheHeaderTheFileWrote) {
    ASSERT_TRUE(m_file.BeginRecordingFile(ScratchDir(), m_ring));
    ASSERT_EQ(ArriveWhileRecording(), FlushResult::Ok);
    const std::string strPath = m_file.m_strTempFile;
    ASSERT_TRUE(m_file.FinishRecordingFile(m_ring));
    const std::vector<uint8_t> bytes = ReadAll(strPath);
    ASSERT_EQ(bytes.size(), 44u + kBlockBytes);

    CWavHeader header;
    ASSERT_TRUE(ReadWavHeader(bytes.data(), bytes.size(), header));
    EXPECT_TRUE(header.IsRecorderHeader());
    EXPECT_EQ(header.nRiffSize, 36u + kBlockBytes);
    EXPECT_EQ(header.nFormatBytes, 16u);
    EXPECT_EQ(header.format.wFormatTag, 1u);
    EXPECT_EQ(header.format.nChannels, 2u);
    EXPECT_EQ(header.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(header.format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(header.format.nBlockAlign, 4u);
    EXPECT_EQ(header.format.wBitsPerSample, 16u);
    EXPECT_EQ(header.nDataSize, kBlockBytes);
}

// One byte of a good header changed, and what the reader must make of it.
struct DamageCase {
    const char* pszName;
    size_t nOffset;
    bool bChunkIds;
    bool bCaptureFormat;
};

class CWavHeaderDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CWavHeaderDamageTest, OneChangedByteIsJudgedByItsField) {
    const DamageCase& c = GetParam();
    std::vector<uint8_t> bytes = WavHeader(1000);
    bytes[c.nOffset] ^= 0x20;
    CWavHeader header;
    ASSERT_TRUE(ReadWavHeader(bytes.data(), bytes.size(), header));
    EXPECT_EQ(header.bChunkIds, c.bChunkIds);
    EXPECT_EQ(header.IsCaptureFormat(), c.bCaptureFormat);
    EXPECT_EQ(header.IsRecorderHeader(), c.bChunkIds && c.bCaptureFormat);
    EXPECT_EQ(header.nRiffSize, c.nOffset == 4 ? 1036u ^ 0x20 : 1036u);
    EXPECT_EQ(header.nDataSize, c.nOffset == 40 ? 1000u ^ 0x20 : 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CWavHeaderDamageTest,
    ::testing::Values(
        DamageCase{"Riff", 0, false, true}, DamageCase{"RiffSize", 4, true, true},
        DamageCase{"Wave", 8, false, true}, DamageCase{"Fmt", 12, false, true},
        DamageCase{"FormatBytes", 16, true, false}, DamageCase{"FormatTag", 20, true, false},
        DamageCase{"Channels", 22, true, false}, DamageCase{"SampleRate", 24, true, false},
        DamageCase{"BytesPerSec", 28, true, false}, DamageCase{"BlockAlign", 32, true, false},
        DamageCase{"BitsPerSample", 34, true, false}, DamageCase{"Data", 36, false, true},
        DamageCase{"DataSize", 40, true, true}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(CWavHeaderTest, FewerThanFortyFourBytesAreNoHeaderAndLeaveTheFieldsAlone) {
    const std::vector<uint8_t> bytes = WavHeader(1000);
    CWavHeader header;
    header.nDataSize = 7;
    EXPECT_FALSE(ReadWavHeader(bytes.data(), 43, header));
    EXPECT_FALSE(ReadWavHeader(bytes.data(), 0, header));
    EXPECT_EQ(header.nDataSize, 7u);
    EXPECT_FALSE(header.bChunkIds);
    EXPECT_TRUE(ReadWavHeader(bytes.data(), 44, header));
    EXPECT_TRUE(header.IsRecorderHeader());
}

struct CrashCase {
    const char* pszName;
    uint32_t nSecs;
    uint32_t nBefore;
    uint32_t nDuring;
    uint32_t nWritten; // blocks on disk at the kill
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CCrashTest : public CRecordingFileTest, public ::testing::WithParamInterface<CrashCase> {};

// The program is killed mid-recording: the temporary file it leaves is a valid WAV file of
// every block that reached it.
TEST_P(CCrashTest, FileLeftByAKilledRecordingIsValid) {
    const CrashCase& c = GetParam();
    MakeRing(c.nSecs);
    Arrivals(c.nBefore);
    const uint32_t nPreroll = m_ring.BufferedCount();

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        char szPath[1024] = {};
        if (m_file.BeginRecordingFile(ScratchDir(), m_ring)) {
            for (uint32_t k = 0; k < c.nDuring; ++k)
                ArriveWhileRecording();
            std::snprintf(szPath, sizeof szPath, "%s", m_file.m_strTempFile.c_str());
        }
        if (::write(fds[1], szPath, sizeof szPath) != ssize_t(sizeof szPath))
            ::_exit(1);
        for (;;)
            ::pause(); // mid-recording, the file open, until killed
    }
    ::close(fds[1]);
    char szPath[1024] = {};
    const bool bGot = ::read(fds[0], szPath, sizeof szPath) == ssize_t(sizeof szPath);
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(bGot);
    ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);
    ASSERT_NE(szPath[0], '\0') << "the recording did not begin";

    // What the flushes wrote: up to sixteen pending blocks per arrival, one more pending each.
    ExpectWav(szPath, c.nWritten * kBlockBytes, 0, c.nBefore - nPreroll + 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, CCrashTest,
                         ::testing::Values(CrashCase{"RightAfterTheHeaders", 30, 40, 0, 0},
                                           // 1 s after Record: 64 of the 112 blocks.
                                           CrashCase{"WhileThePrerollGoesToDisk", 30, 300, 4, 64},
                                           // 2 s after Record: all but the newest block.
                                           CrashCase{"OnceThePrerollIsOnDisk", 30, 300, 8, 119},
                                           CrashCase{"ShortPreroll", 30, 20, 9, 16 + 5 + 7},
                                           CrashCase{"AfterManyWraps", 3, 20, 40, 4 + 39}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Every window the Options dialog accepts, under the worst stall: the device fills each block the
// moment it is queued, so when the program handles the next arrival every queued block already
// holds later music. A block that waits for the file must never be one of them: each block the
// flushes take holds the music that arrived in it, in order, and none is pending while queued.
TEST(CRingStallTest, PendingBlocksAreNeverInFlightForAnyWindow) {
    constexpr uint32_t kBound = CRecordingFile::kFlushBlocksPerArrival;
    for (uint32_t nSecs = 1; nSecs <= 600; ++nSecs) {
        SCOPED_TRACE(std::to_string(nSecs) + " s");
        CCaptureRing ring;
        ring.InstallNewRing(CCaptureRing::AllocateRing(nSecs), nSecs);
        const uint32_t n = ring.m_nRingBlocks;
        std::vector<uint64_t> music(n, 0); // which arrival's music each block holds
        std::deque<uint32_t> queued;
        uint64_t nCaptured = 0;
        for (uint32_t k = 0; k < kHeadersInFlight; ++k) {
            queued.push_back(k);
            music[k] = ++nCaptured;
        }
        const auto pending = [&](uint32_t nBlock) {
            return (nBlock + n - ring.m_nFileNext) % n < ring.PendingCount();
        };
        bool bRecording = false;
        uint64_t nFileMusic = 0; // the music the file takes next
        const uint32_t nRecordAt = n + 3;
        for (uint32_t a = 1; a <= 2 * n + 40; ++a) {
            if (a == nRecordAt) {
                ring.StartFile();
                bRecording = true;
                nFileMusic = a - ring.BufferedCount();
            }
            const uint32_t nBlock = queued.front();
            queued.pop_front();
            ASSERT_EQ(nBlock, ring.m_nNext) << "arrival " << a;
            ASSERT_EQ(music[nBlock], a) << "arrival " << a;
            if (bRecording) {
                const uint32_t nTake = std::min(ring.PendingCount(), kBound);
                for (uint32_t i = 0; i < nTake; ++i) {
                    ASSERT_EQ(music[ring.m_nFileNext], nFileMusic)
                        << "arrival " << a << ": block " << ring.m_nFileNext
                        << " was refilled before it was written";
                    ++nFileMusic;
                    ring.FileBlockTaken();
                }
            }
            const uint32_t t = ring.Advance();
            queued.push_back(t);
            music[t] = ++nCaptured; // refilled at once
            if (bRecording) {
                for (const uint32_t q : queued)
                    ASSERT_FALSE(pending(q)) << "arrival " << a << ": block " << q;
            }
        }
        ASSERT_TRUE(bRecording);
    }
}

} // namespace
