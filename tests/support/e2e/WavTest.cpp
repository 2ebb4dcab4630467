// The harness's WAV checker, on files made here: every end-to-end scenario trusts it to reject a
// broken recording, so each way a file can be broken must show in its report.

#include "tests/support/e2e/Wav.h"
#include "tests/support/e2e/Signal.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace e2e;

void PutLe32(QByteArray& bytes, int nAt, uint32_t n) {
    for (int k = 0; k < 4; ++k)
        bytes[nAt + k] = char((n >> (8 * k)) & 0xFF);
}

// The bytes as tmp's take.wav, written anew each time.
QString WriteTake(const QTemporaryDir& tmp, const QByteArray& bytes) {
    QString path = tmp.filePath("take.wav");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// A recording as the program writes it: the header, nSilent silent frames, then nSignal frames
// of the counter from frame nFirst.
QByteArray MakeWav(uint32_t nSilent, uint32_t nSignal, uint32_t nFirst) {
    QByteArray data(int((nSilent + nSignal) * kBytesPerFrame), '\0');
    for (uint32_t i = 0; i < nSignal; ++i) {
        const auto f = CodeFrame(nFirst + i);
        const int nAt = int((nSilent + i) * kBytesPerFrame);
        for (int c = 0; c < 2; ++c) {
            data[nAt + 2 * c] = char(uint16_t(f[c]) & 0xFF);
            data[nAt + 2 * c + 1] = char(uint16_t(f[c]) >> 8);
        }
    }
    QByteArray bytes("RIFF\0\0\0\0WAVEfmt ", 16);
    bytes += QByteArray("\x10\0\0\0\x01\0\x02\0", 8);
    bytes += QByteArray(12, '\0');
    bytes += QByteArray("data\0\0\0\0", 8);
    PutLe32(bytes, 24, kSampleRate);
    PutLe32(bytes, 28, kBytesPerSec);
    bytes[32] = 4;
    bytes[34] = 16;
    PutLe32(bytes, 4, uint32_t(36 + data.size()));
    PutLe32(bytes, 40, uint32_t(data.size()));
    return bytes + data;
}

struct CWavCase {
    const char* pszName;
    std::function<void(QByteArray&)> fnBreak;
    bool bHeaderError;
    uint64_t nBadFrames;
};

// Failure messages name the case.
void PrintTo(const CWavCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class WavCheck : public ::testing::TestWithParam<CWavCase> {};

TEST_P(WavCheck, ReportsWhatIsWrongWithTheFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QByteArray bytes = MakeWav(100, 1000, 70000);
    GetParam().fnBreak(bytes);
    const QString path = WriteTake(tmp, bytes);

    const CWavReport wav = InspectWav(path);
    EXPECT_EQ(!wav.strHeaderError.empty(), GetParam().bHeaderError) << wav.strHeaderError;
    EXPECT_EQ(wav.nBadFrames, GetParam().nBadFrames);
    if (!GetParam().bHeaderError && GetParam().nBadFrames == 0) {
        EXPECT_EQ(wav.nLeadingSilence, 100u);
        EXPECT_EQ(wav.nSignalFrames, 1000u);
        EXPECT_EQ(wav.nFirstIndex, 70000u);
        EXPECT_EQ(wav.LastIndex(), 70999u);
    }
}

// Frame k of the signal part starts at byte 44 + (100 + k) * 4.
constexpr int FrameAt(int k) {
    return 44 + (100 + k) * 4;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavCheck,
    ::testing::Values(
        CWavCase{"Intact", [](QByteArray&) {}, false, 0},
        CWavCase{"RiffSizeWrong", [](QByteArray& b) { PutLe32(b, 4, 36); }, true, 0},
        CWavCase{"DataSizeWrong", [](QByteArray& b) { PutLe32(b, 40, 4); }, true, 0},
        CWavCase{"NotPcmStereo", [](QByteArray& b) { b[22] = 1; }, true, 0},
        CWavCase{"OtherRate", [](QByteArray& b) { PutLe32(b, 24, 48000); }, true, 0},
        CWavCase{"FrameMissing",
                 [](QByteArray& b) {
                     b.remove(FrameAt(500), 4);
                     PutLe32(b, 4, uint32_t(b.size() - 8));
                     PutLe32(b, 40, uint32_t(b.size() - 44));
                 },
                 false, 499},
        CWavCase{"TwoFramesSwapped",
                 [](QByteArray& b) {
                     const QByteArray a = b.mid(FrameAt(10), 4);
                     b.replace(FrameAt(10), 4, b.mid(FrameAt(11), 4));
                     b.replace(FrameAt(11), 4, a);
                 },
                 false, 2},
        CWavCase{"SilenceInTheMiddle",
                 [](QByteArray& b) { b.replace(FrameAt(300), 4, QByteArray(4, '\0')); }, false, 1},
        CWavCase{"ShorterThanAHeader", [](QByteArray& b) { b.truncate(40); }, true, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Cycles that PipeWire dropped: silence (in one channel or both) in place of at most four cycles
// of the counter, which goes on after it as if they had been there or at most a cycle further
// on. Only that is let through, and only when asked.
struct CDropCase {
    const char* pszName;
    std::function<void(QByteArray&)> fnBreak;
    uint64_t nBadWithDrops;
    uint32_t nDrops;
    uint64_t nDroppedFrames;
};

void PrintTo(const CDropCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class WavServerDrops : public ::testing::TestWithParam<CDropCase> {};

// Signal frames from k on, n of them, made silent.
void Silence(QByteArray& b, int k, int n) {
    b.replace(FrameAt(k), n * 4, QByteArray(n * 4, '\0'));
}

TEST_P(WavServerDrops, ACycleOfSilenceInPlaceOfTheCounterIsTheServers) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QByteArray bytes = MakeWav(100, 8000, 70000);
    GetParam().fnBreak(bytes);
    const QString path = WriteTake(tmp, bytes);

    const CWavReport strict = InspectWav(path, false);
    const CWavReport lenient = InspectWav(path, true);
    EXPECT_EQ(strict.strHeaderError, "");
    EXPECT_EQ(strict.nServerDrops, 0u);
    EXPECT_EQ(lenient.nBadFrames, GetParam().nBadWithDrops);
    EXPECT_EQ(lenient.nServerDrops, GetParam().nDrops);
    EXPECT_EQ(lenient.nServerDroppedFrames, GetParam().nDroppedFrames);
    if (GetParam().nDrops > 0) {
        EXPECT_GE(strict.nBadFrames, GetParam().nDroppedFrames) << "only when allowed";
    } else {
        EXPECT_EQ(strict.nBadFrames, lenient.nBadFrames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavServerDrops,
    ::testing::Values(
        CDropCase{"OneCycle", [](QByteArray& b) { Silence(b, 2000, 1024); }, 0, 1, 1024},
        CDropCase{"PartOfACycleTwice",
                  [](QByteArray& b) {
                      Silence(b, 700, 300);
                      Silence(b, 3000, 1024);
                  },
                  0, 2, 1324},
        CDropCase{"TwoCycles", [](QByteArray& b) { Silence(b, 2000, 2048); }, 0, 1, 2048},
        CDropCase{"OneChannelOfACycle",
                  [](QByteArray& b) {
                      for (int k = 2000; k < 3024; ++k)
                          b.replace(FrameAt(k) + 2, 2, QByteArray(2, '\0'));
                  },
                  0, 1, 1024},
        CDropCase{"ACycleAndOneMoreSkipped",
                  [](QByteArray& b) {
                      Silence(b, 2000, 1024);
                      b.remove(FrameAt(3024), 1024 * 4);
                      PutLe32(b, 4, uint32_t(b.size() - 8));
                      PutLe32(b, 40, uint32_t(b.size() - 44));
                  },
                  0, 1, 1024},
        CDropCase{"ACycleAndMoreThanOneSkipped",
                  [](QByteArray& b) {
                      Silence(b, 2000, 1024);
                      b.remove(FrameAt(3024), 1025 * 4);
                      PutLe32(b, 4, uint32_t(b.size() - 8));
                      PutLe32(b, 40, uint32_t(b.size() - 44));
                  },
                  1024 + 3951, 0, 0},
        CDropCase{"MoreThanFourCycles", [](QByteArray& b) { Silence(b, 1000, 4097); }, 4097, 0, 0},
        CDropCase{"ACycleOfSilenceAddedBeforeTheCounterGoesOn",
                  [](QByteArray& b) {
                      b.insert(FrameAt(2000), QByteArray(1024 * 4, '\0'));
                      PutLe32(b, 4, uint32_t(b.size() - 8));
                      PutLe32(b, 40, uint32_t(b.size() - 44));
                  },
                  7024, 0, 0},
        CDropCase{"SilenceAtTheEnd", [](QByteArray& b) { Silence(b, 7990, 10); }, 10, 0, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The stretches of a take: a dropped cycle joins the runs around it, a seam to another range of
// the counter (another source) or a silence longer than the server drops never does.
TEST(WavStretches, ADroppedCycleJoinsARunAndASeamToAnotherRangeDoesNot) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const auto stretches = [&](const QByteArray& bytes, bool bCyclesMayDrop) {
        const QString path = WriteTake(tmp, bytes);
        return CounterStretches(FrameRuns(InspectWav(path, bCyclesMayDrop)), bCyclesMayDrop);
    };
    QByteArray bytes = MakeWav(100, 8000, 70000);
    Silence(bytes, 3000, 1024);
    EXPECT_EQ(stretches(bytes, false).size(), 2u);
    const std::vector<CStretch> joined = stretches(bytes, true);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].head.nFirstIndex, 70000u);
    EXPECT_EQ(joined[0].tail.LastIndex(), 77999u);
    EXPECT_DOUBLE_EQ(joined[0].Secs(), 8000.0 / kSampleRate);

    // Another source, its counter 20 s on, after a cycle of silence: a seam of its own.
    QByteArray other = MakeWav(100, 4000, 70000);
    const QByteArray second = MakeWav(0, 4000, 70000 + 20 * kSampleRate + 5024).mid(44);
    other.replace(FrameAt(3000), 1024 * 4, QByteArray(1024 * 4, '\0'));
    other.truncate(FrameAt(4024));
    other += second;
    PutLe32(other, 4, uint32_t(other.size() - 8));
    PutLe32(other, 40, uint32_t(other.size() - 44));
    EXPECT_EQ(stretches(other, true).size(), 2u);

    QByteArray longer = MakeWav(100, 8000, 70000);
    Silence(longer, 3000, 4097);
    EXPECT_EQ(stretches(longer, true).size(), 2u);
}

} // namespace
