// The RIFF chunk writer on its own: the bytes it lays down, the lock, the provisional sizes,
// and what becomes of SIGXFSZ.

#include "platform/Mmio.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace filetest;

namespace {

constexpr uint32_t kCreateFlags = MMIO_CREATE | MMIO_WRITE | MMIO_DENYWRITE;

std::vector<uint8_t> Bytes(const std::string& str) {
    return std::vector<uint8_t>(str.begin(), str.end());
}

class CMmioTest : public CPrivateEnvTest {
protected:
    std::string Path(const char* pszName) const { return ScratchDir() + "/" + pszName; }
};

TEST_F(CMmioTest, OpenFlagsAreTheRecordingFilesOnes) {
    EXPECT_EQ(kCreateFlags, 4129u);
}

// A RIFF form with an odd-sized chunk (padded, size corrected) and an even one whose record
// already held the right size (left as written).
TEST_F(CMmioTest, ChunksAreLaidDownByteForByte) {
    const std::string strPath = Path("form.riff");
    CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
    ASSERT_TRUE(h);

    MMCKINFO ckForm{};
    ckForm.fccType = mmioFOURCC('T', 'E', 'S', 'T');
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckForm, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(ckForm.ckid, mmioFOURCC('R', 'I', 'F', 'F'));
    EXPECT_EQ(ckForm.dwDataOffset, 8u);
    EXPECT_EQ(ckForm.dwFlags, MMIO_DIRTY);

    MMCKINFO ckOdd{};
    ckOdd.ckid = mmioFOURCC('a', 'b', 'c', 'd');
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckOdd, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ckOdd.dwDataOffset, 20u);
    ASSERT_EQ(mmioWrite(h.get(), "xyz", 3), 3);
    ASSERT_EQ(mmioAscend(h.get(), &ckOdd, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ckOdd.cksize, 3u);
    EXPECT_EQ(ckOdd.dwFlags & MMIO_DIRTY, 0u);
    EXPECT_EQ(mmioSeek(h.get(), 0, SEEK_CUR), 24);

    MMCKINFO ckEven{};
    ckEven.ckid = mmioFOURCC('e', 'f', 'g', 'h');
    ckEven.cksize = 2;
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckEven, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(h.get(), "pq", 2), 2);
    ASSERT_EQ(mmioAscend(h.get(), &ckEven, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(h.get(), &ckForm, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ckForm.cksize, 26u);
    ASSERT_EQ(mmioClose(h.release(), 0), MMSYSERR_NOERROR);

    const std::string strExpected("RIFF\x1a\0\0\0TEST"
                                  "abcd\x03\0\0\0xyz\0"
                                  "efgh\x02\0\0\0pq",
                                  34);
    EXPECT_EQ(ReadAll(strPath), Bytes(strExpected));
}

TEST_F(CMmioTest, CreateTruncatesAndRefusesWhatIsNoPlainFile) {
    const std::string strPath = Path("old.wav");
    ASSERT_TRUE(WriteAll(strPath, std::string(100, 'o')));
    {
        CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
        ASSERT_TRUE(h);
        EXPECT_EQ(FileSize(strPath), 0u);
        EXPECT_EQ(mmioWrite(h.get(), "new", 3), 3);
    }
    EXPECT_EQ(ReadText(strPath), "new");

    // A link in the file's place is not followed: its target keeps its content.
    const std::string strTarget = Path("target.txt");
    ASSERT_TRUE(WriteAll(strTarget, "keep"));
    ASSERT_EQ(::symlink(strTarget.c_str(), Path("link.wav").c_str()), 0);
    EXPECT_EQ(mmioOpen(Path("link.wav").c_str(), kCreateFlags), nullptr);
    EXPECT_EQ(ReadText(strTarget), "keep");

    EXPECT_EQ(mmioOpen(Path("missing/x.wav").c_str(), kCreateFlags), nullptr);
    EXPECT_EQ(mmioOpen(ScratchDir().c_str(), kCreateFlags), nullptr);
}

// While the recording holds the file, a second writer asking for the same is refused, and the
// refusal does not truncate the recording.
TEST_F(CMmioTest, DenyWriteShutsOutASecondWriter) {
    const std::string strPath = Path("held.wav");
    CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
    ASSERT_TRUE(h);
    ASSERT_EQ(mmioWrite(h.get(), "recorded", 8), 8);
    EXPECT_EQ(mmioOpen(strPath.c_str(), kCreateFlags), nullptr);
    EXPECT_EQ(ReadText(strPath), "recorded");
    h.reset();
    CMmioHandle again(mmioOpen(strPath.c_str(), kCreateFlags));
    EXPECT_TRUE(again) << "the lock goes with the close";
}

TEST_F(CMmioTest, ProvisionalSizesTellWhatIsWrittenSoFar) {
    const std::string strPath = Path("growing.wav");
    CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
    ASSERT_TRUE(h);
    MMCKINFO ckRiff{}, ckFmt{}, ckData{};
    ckRiff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckRiff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    ckFmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ckFmt.cksize = 16;
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckFmt, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(h.get(), std::string(16, 'f').data(), 16), 16);
    ASSERT_EQ(mmioAscend(h.get(), &ckFmt, 0), MMSYSERR_NOERROR);
    ckData.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioCreateChunk(h.get(), &ckData, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(ckData.dwDataOffset, 44u);

    for (const int32_t cb : {0, 7, 1000}) {
        ASSERT_EQ(mmioWrite(h.get(), std::string(size_t(cb), 'd').data(), cb), cb);
        ASSERT_EQ(mmioWriteProvisionalSizes(h.get(), &ckRiff, &ckData), MMSYSERR_NOERROR);
        const auto bytes = ReadAll(strPath);
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    }
    EXPECT_EQ(ckRiff.cksize, 0u) << "the records are left to the ascend";
    EXPECT_EQ(ckData.cksize, 0u);
    EXPECT_EQ(mmioWriteProvisionalSizes(nullptr, &ckRiff, &ckData), MMSYSERR_INVALHANDLE);
}

// A write that meets the file-size limit comes back short, then fails; it is never retried
// into a different answer and never kills the program.
TEST_F(CMmioTest, WritePastTheFileSizeLimitComesBackShort) {
    const std::string strPath = Path("limited.bin");
    struct Outcome {
        int32_t nFirst, nSecond;
    };
    const auto outcome = RunInChild<Outcome>([&] {
        CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string strData(4000, 'x');
        Outcome o{};
        o.nFirst = mmioWrite(h.get(), strData.data(), 4000);
        o.nSecond = mmioWrite(h.get(), strData.data(), 4000);
        return o;
    });
    ASSERT_TRUE(outcome) << "the child was killed";
    EXPECT_EQ(outcome->nFirst, 1000);
    EXPECT_EQ(outcome->nSecond, -1);
    EXPECT_EQ(FileSize(strPath), 1000u);
}

// These run in a freshly started copy of the test program, where no file has been opened yet:
// the first open is what sets SIGXFSZ aside. The copy makes a private directory of its own and
// ends without removing it, so its temporary directory is this test's scratch directory, which
// goes when the test ends.
class CMmioDeathTest : public CMmioTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CMmioTest::SetUp());
        m_bHadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
        m_oldTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(ScratchDir()));
    }
    void TearDown() override {
        if (m_bHadTmpDir)
            qputenv("TMPDIR", m_oldTmpDir);
        else
            qunsetenv("TMPDIR");
        CMmioTest::TearDown();
    }

private:
    QByteArray m_oldTmpDir;
    bool m_bHadTmpDir = false;
};

TEST_F(CMmioDeathTest, FirstOpenIgnoresTheFileSizeSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strPath = Path("first.bin");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_DFL);
            CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 10;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const bool bShort = mmioWrite(h.get(), "0123456789abcdef", 16) == 10;
            std::_Exit(h && bShort ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void OnFileSizeSignal(int) {
    std::_Exit(3);
}

TEST_F(CMmioDeathTest, OpenLeavesTheProgramsOwnHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strPath = Path("handled.bin");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, OnFileSizeSignal);
            CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 10;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            mmioWrite(h.get(), "0123456789abcdef", 16);
            mmioWrite(h.get(), "0123456789abcdef", 16);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace

namespace {
// A file system that takes at most 1000 bytes a call (as network and FUSE ones may), and
// fails with EIO once `s_nFailAfter` bytes are in.
size_t s_nFailAfter = SIZE_MAX;
size_t s_nTaken = 0;
ssize_t PwriteInPieces(int nFd, const void* pData, size_t cb, off_t nPos) {
    if (s_nTaken >= s_nFailAfter) {
        errno = EIO;
        return -1;
    }
    const size_t nPiece = std::min({cb, size_t(1000), s_nFailAfter - s_nTaken});
    const ssize_t n = ::pwrite(nFd, pData, nPiece, nPos);
    if (n > 0)
        s_nTaken += size_t(n);
    return n;
}

struct PieceCase {
    const char* pszName;
    size_t nFailAfter;
    int32_t nResult; // what mmioWrite of 44100 bytes returns
};

class CShortWritesTest : public CMmioTest, public ::testing::WithParamInterface<PieceCase> {
protected:
    void SetUp() override {
        CMmioTest::SetUp();
        s_nTaken = 0;
        s_nFailAfter = GetParam().nFailAfter;
        mmioSetPwriteForTest(&PwriteInPieces);
    }
    void TearDown() override {
        mmioSetPwriteForTest(nullptr);
        CMmioTest::TearDown();
    }
};
} // namespace

// Short writes are continued until all is written; only a real error leaves a short count.
TEST_P(CShortWritesTest, ShortWritesAreContinuedAndAnErrorEndsThem) {
    const std::string strPath = Path("pieces.bin");
    CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
    ASSERT_TRUE(h);
    std::vector<uint8_t> data(44100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    errno = 0;
    EXPECT_EQ(mmioWrite(h.get(), data.data(), int32_t(data.size())), GetParam().nResult);
    const size_t nIn = GetParam().nResult > 0 ? size_t(GetParam().nResult) : 0;
    if (nIn < data.size()) {
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(mmioSeek(h.get(), 0, SEEK_CUR), int64_t(nIn));
    h.reset();
    const std::vector<uint8_t> bytes = ReadAll(strPath);
    ASSERT_EQ(bytes.size(), nIn);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Pieces, CShortWritesTest,
                         ::testing::Values(PieceCase{"AllInPieces", SIZE_MAX, 44100},
                                           PieceCase{"ErrorAfterSomePieces", 2500, 2500},
                                           PieceCase{"ErrorAtOnce", 0, -1}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A cut to whole blocks after a refused write: the file ends there and so does the position.
TEST_F(CMmioTest, TruncateCutsTheFileAndMovesThePosition) {
    const std::string strPath = Path("cut.bin");
    CMmioHandle h(mmioOpen(strPath.c_str(), kCreateFlags));
    ASSERT_TRUE(h);
    ASSERT_EQ(mmioWrite(h.get(), "abcdefgh", 8), 8);
    ASSERT_EQ(mmioTruncate(h.get(), 5), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(h.get(), 0, SEEK_CUR), 5);
    ASSERT_EQ(mmioWrite(h.get(), "XY", 2), 2);
    EXPECT_EQ(mmioSync(h.get()), MMSYSERR_NOERROR);
    h.reset();
    EXPECT_EQ(ReadAll(strPath), Bytes("abcdeXY"));
}
