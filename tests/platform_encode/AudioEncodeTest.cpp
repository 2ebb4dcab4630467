// The save step's encoders and their check, on a counter-coded take with a different tone on
// each channel: what they write is read back by the reference tools (flac, ffprobe, ffmpeg,
// metaflac), not only by the check itself, and the check is shown to catch each kind of bad
// result.

#include "platform/AudioEncode.h"

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/e2e/CounterSignal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

using namespace filetest;

namespace {

constexpr double kLeftHz = 440;
constexpr double kRightHz = 1250;
constexpr uint32_t kWavHeader = 44;

// Frame i: a tone on each side, its lowest byte replaced by a count, so that every frame names
// its place (left: the low byte of i, right: the next byte) and a lost, doubled or moved frame
// shows in a lossless file.
void CodedFrame(uint32_t i, int16_t& nLeft, int16_t& nRight) {
    const double t = double(i) / kSampleRate;
    const auto nL = int32_t(9000 * std::sin(2 * std::numbers::pi * kLeftHz * t));
    const auto nR = int32_t(9000 * std::sin(2 * std::numbers::pi * kRightHz * t));
    nLeft = int16_t((nL & ~0xFF) | int32_t(i & 0xFF));
    nRight = int16_t((nR & ~0xFF) | int32_t((i >> 8) & 0xFF));
}

// Counter: the end-to-end tests' signal (a full-scale ramp on the left, an almost constant
// offset on the right, which Opus filters out as it does any offset from zero).
enum class ETake { Coded, Swapped, RightSilent, Counter };

// A WAV file of nFrames frames (44-byte header, as the recorder writes it).
void WriteTake(const std::string& strPath, uint32_t nFrames, ETake eTake = ETake::Coded) {
    const auto header = WavHeader(nFrames * kBytesPerFrame);
    std::vector<int16_t> samples(size_t(nFrames) * 2);
    for (uint32_t i = 0; i < nFrames; ++i) {
        int16_t l = 0;
        int16_t r = 0;
        CodedFrame(i, l, r);
        if (eTake == ETake::Swapped)
            std::swap(l, r);
        if (eTake == ETake::RightSilent)
            r = 0;
        if (eTake == ETake::Counter) {
            const auto frame = CodeFrame(i);
            l = frame[0];
            r = frame[1];
        }
        samples[size_t(i) * 2] = l;
        samples[size_t(i) * 2 + 1] = r;
    }
    CUniqueFd fd(::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::write(fd.Get(), header.data(), header.size()), ssize_t(header.size()));
    const auto nBytes = ssize_t(samples.size() * 2);
    ASSERT_EQ(::write(fd.Get(), samples.data(), size_t(nBytes)), nBytes);
}

std::string Quoted(const std::string& str) {
    return "'" + str + "'";
}

// What ffprobe says of one entry ("stream=channels", "format_tags=title"...).
std::string Probe(const std::string& strPath, const std::string& strEntry) {
    return ShellLine("ffprobe -v error -show_entries " + strEntry +
                     " -of default=noprint_wrappers=1:nokey=1 " + Quoted(strPath));
}

// A tag as ffprobe reads it: MP3 and FLAC carry their tags on the file, Ogg files on the stream.
std::string ProbeTag(const std::string& strPath, const std::string& strTag) {
    std::string str = Probe(strPath, "format_tags=" + strTag);
    return str.empty() ? Probe(strPath, "stream_tags=" + strTag) : str;
}

// The number of zero crossings per second of one channel of 16-bit stereo, from ffmpeg's own
// decoding at 44100 Hz: about twice the channel's tone.
double CrossingsPerSec(const std::vector<uint8_t>& pcm, int nChannel) {
    const size_t nFrames = pcm.size() / 4;
    uint64_t nCrossings = 0;
    bool bWasNegative = false;
    for (size_t i = 0; i < nFrames; ++i) {
        const auto v = int16_t(uint16_t(pcm[i * 4 + size_t(nChannel) * 2]) |
                               uint16_t(pcm[i * 4 + size_t(nChannel) * 2 + 1]) << 8);
        const bool bNegative = v < 0;
        if (i > 0 && bNegative != bWasNegative)
            ++nCrossings;
        bWasNegative = bNegative;
    }
    return nFrames == 0 ? 0 : double(nCrossings) * kSampleRate / double(nFrames);
}

struct CFormatCase {
    EAudioFormat eFormat;
    const char* pszCodec;      // ffprobe's codec_name
    const char* pszRate;       // the decoded rate
    double dMaxKbitPerSec;     // the size the settings should give, at most
    const char* pszProgramTag; // the tag that names the program
};

void PrintTo(const CFormatCase& c, std::ostream* os) {
    *os << AudioFormatExtension(c.eFormat);
}

class CAudioEncodeTest : public CPrivateEnvTest {
protected:
    static constexpr uint32_t kTakeFrames = kSampleRate * 150; // 2:30

    std::string Path(const std::string& strName) const { return ScratchDir() + "/" + strName; }

    CAudioSource Source(const std::string& strPath, uint32_t nFrames) {
        m_fdSource.Reset(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
        return CAudioSource{m_fdSource.Get(), kWavHeader, nFrames};
    }

    static CUniqueFd CreateOut(const std::string& strPath) {
        return CUniqueFd(::open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }

    // Encodes the take at strTake (nFrames long) into strOut; the error when it failed.
    bool Encode(const std::string& strTake, uint32_t nFrames, EAudioFormat eFormat,
                const std::string& strOut, CCodecError& error, const CCodecControl& control = {}) {
        const CAudioSource source = Source(strTake, nFrames);
        const CUniqueFd out = CreateOut(strOut);
        return EncodeRecording(source, eFormat, out.Get(), m_tags, control, error);
    }

    bool Verify(const std::string& strTake, uint32_t nFrames, EAudioFormat eFormat,
                const std::string& strOut, CCodecError& error) {
        const CAudioSource source = Source(strTake, nFrames);
        const CUniqueFd in(::open(strOut.c_str(), O_RDONLY | O_CLOEXEC));
        return VerifyEncoded(source, eFormat, in.Get(), CCodecControl{}, error);
    }

    CAudioTags m_tags{"Café Nuit – Take 1", "2026-12-24T21:05:33", "Vantorel 2.0"};
    CUniqueFd m_fdSource;
};

class CFormatTableTest : public CAudioEncodeTest,
                         public ::testing::WithParamInterface<CFormatCase> {};

const CFormatCase kFormats[] = {
    {EAudioFormat::Flac, "flac", "44100", 1411, "software"},
    {EAudioFormat::Opus, "opus", "48000", 160, "encoder"},
    {EAudioFormat::Vorbis, "vorbis", "44100", 240, "software"},
    {EAudioFormat::Mp3, "mp3", "44100", 260, "encoder"},
};
const CFormatCase kLossy[] = {kFormats[1], kFormats[2], kFormats[3]};

// The reference tools read what the encoder wrote: the codec, two channels at the codec's rate,
// the length, the tags in UTF-8, each tone on its own side; FLAC decodes to the very samples.
TEST_P(CFormatTableTest, ReferenceToolsReadTheTakeBack) {
    const CFormatCase& c = GetParam();
    const std::string strTake = Path("take.wav");
    const std::string strOut = Path(std::string("take.") + AudioFormatExtension(c.eFormat));
    WriteTake(strTake, kTakeFrames);

    std::vector<double> progress;
    CCodecControl control;
    control.fnProgress = [&progress](double d) { progress.push_back(d); };
    CCodecError error;
    ASSERT_TRUE(Encode(strTake, kTakeFrames, c.eFormat, strOut, error, control))
        << int(error.eStage) << " " << error.nErrno << " " << error.strDetail;
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(Verify(strTake, kTakeFrames, c.eFormat, strOut, error)) << int(error.eMismatch);

    EXPECT_EQ(Probe(strOut, "stream=codec_name"), c.pszCodec);
    EXPECT_EQ(Probe(strOut, "stream=channels"), "2");
    EXPECT_EQ(Probe(strOut, "stream=sample_rate"), c.pszRate);
    const double dSecs = std::stod("0" + Probe(strOut, "format=duration"));
    EXPECT_NEAR(dSecs, 150.0, 0.05);
    const double dKbitPerSec = double(FileSize(strOut)) * 8 / 1000 / 150;
    EXPECT_LT(dKbitPerSec, c.dMaxKbitPerSec);

    EXPECT_EQ(ProbeTag(strOut, "title"), m_tags.strTitle);
    EXPECT_EQ(ProbeTag(strOut, "date"), m_tags.strDate);
    // libsndfile names the program in its "software" field; libopusenc's files and the ID3 tag
    // have an encoder field of their own.
    const std::string strProgramTag = c.pszProgramTag;
    EXPECT_EQ(ProbeTag(strOut, strProgramTag).find(m_tags.strEncoder), 0U)
        << ProbeTag(strOut, strProgramTag);

    if (c.eFormat == EAudioFormat::Flac) {
        EXPECT_EQ(Shell("metaflac --show-tag=TITLE --show-tag=DATE " + Quoted(strOut)),
                  "title=" + m_tags.strTitle + "\ndate=" + m_tags.strDate + "\n");
        EXPECT_EQ(Shell("metaflac --show-tag=SOFTWARE " + Quoted(strOut))
                      .find("software=" + m_tags.strEncoder),
                  0U);
        EXPECT_EQ(Shell("metaflac --show-sample-rate --show-channels --show-bps "
                        "--show-total-samples " +
                        Quoted(strOut)),
                  "44100\n2\n16\n" + std::to_string(kTakeFrames) + "\n");
        // flac itself decodes it to the recording's very bytes.
        const std::string strRaw = Path("decoded.raw");
        Shell("flac -d -s --force-raw-format --endian=little --sign=signed -o " + Quoted(strRaw) +
              " " + Quoted(strOut));
        const auto recorded = ReadAll(strTake);
        EXPECT_TRUE(ReadAll(strRaw) ==
                    std::vector<uint8_t>(recorded.begin() + kWavHeader, recorded.end()));
    } else {
        // ffmpeg's decoding at 44100 Hz: each side keeps its own tone.
        const std::string strRaw = Path("decoded.raw");
        Shell("ffmpeg -v error -y -i " + Quoted(strOut) + " -f s16le -ac 2 -ar 44100 " +
              Quoted(strRaw));
        const auto pcm = ReadAll(strRaw);
        EXPECT_NEAR(CrossingsPerSec(pcm, 0), 2 * kLeftHz, 2 * kLeftHz * 0.05);
        EXPECT_NEAR(CrossingsPerSec(pcm, 1), 2 * kRightHz, 2 * kRightHz * 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CFormatTableTest, ::testing::ValuesIn(kFormats));

// The check refuses each kind of bad result: a file made from a recording that differs from
// the one it is checked against in the way a faulty encoder would get it wrong.
struct CBadCase {
    const char* pszName;
    ETake eTake;
    uint32_t nFramesEncoded; // of a 30-s take (long enough for Opus's check to read it as two
                             // halves at once)
    ECodecMismatch eExpected;
};

void PrintTo(const CBadCase& c, std::ostream* os) {
    *os << c.pszName;
}

const CBadCase kBadCases[] = {
    {"swapped", ETake::Swapped, kSampleRate * 30, ECodecMismatch::ChannelsSwapped},
    {"right_missing", ETake::RightSilent, kSampleRate * 30, ECodecMismatch::ChannelMissing},
    {"a_second_short", ETake::Coded, kSampleRate * 29, ECodecMismatch::Length},
};

class CVerifyRefusesTest : public CAudioEncodeTest,
                           public ::testing::WithParamInterface<std::tuple<CFormatCase, CBadCase>> {
};

TEST_P(CVerifyRefusesTest, BadResult) {
    const auto& [format, bad] = GetParam();
    const std::string strTake = Path("take.wav");
    const std::string strOther = Path("other.wav");
    const std::string strOut = Path("out");
    WriteTake(strTake, kSampleRate * 30);
    WriteTake(strOther, bad.nFramesEncoded, bad.eTake);
    CCodecError error;
    ASSERT_TRUE(Encode(strOther, bad.nFramesEncoded, format.eFormat, strOut, error));
    EXPECT_FALSE(Verify(strTake, kSampleRate * 30, format.eFormat, strOut, error));
    EXPECT_EQ(error.eStage, ECodecStage::Mismatch);
    EXPECT_EQ(int(error.eMismatch), int(bad.eExpected));
}

INSTANTIATE_TEST_SUITE_P(Lossy, CVerifyRefusesTest,
                         ::testing::Combine(::testing::ValuesIn(kLossy),
                                            ::testing::ValuesIn(kBadCases)),
                         [](const auto& info) {
                             return std::string(
                                        AudioFormatExtension(std::get<0>(info.param).eFormat)) +
                                    "_" + std::get<1>(info.param).pszName;
                         });

// A channel that holds nothing but an offset from zero is no channel the check misses, and the
// counter signal passes in every format.
TEST_P(CFormatTableTest, CounterSignalPassesTheCheck) {
    const EAudioFormat eFormat = GetParam().eFormat;
    const std::string strTake = Path("counter.wav");
    const uint32_t nFrames = kSampleRate * 30;
    WriteTake(strTake, nFrames, ETake::Counter);
    CCodecError error;
    ASSERT_TRUE(Encode(strTake, nFrames, eFormat, Path("out"), error));
    EXPECT_TRUE(Verify(strTake, nFrames, eFormat, Path("out"), error))
        << int(error.eStage) << " " << int(error.eMismatch);
}

// FLAC must give the very samples: one changed sample or one frame missing is refused.
TEST_F(CAudioEncodeTest, FlacCheckRefusesOneChangedSampleAndOneMissingFrame) {
    const std::string strTake = Path("take.wav");
    const std::string strOut = Path("take.flac");
    const uint32_t nFrames = kSampleRate * 10;
    WriteTake(strTake, nFrames);
    CCodecError error;
    ASSERT_TRUE(Encode(strTake, nFrames, EAudioFormat::Flac, strOut, error));
    ASSERT_TRUE(Verify(strTake, nFrames, EAudioFormat::Flac, strOut, error));

    EXPECT_FALSE(Verify(strTake, nFrames + 1, EAudioFormat::Flac, strOut, error));
    EXPECT_EQ(int(error.eMismatch), int(ECodecMismatch::Length));

    // The last bit of one sample in the middle of the recording, after it was encoded.
    {
        CUniqueFd fd(::open(strTake.c_str(), O_RDWR | O_CLOEXEC));
        const off_t nAt = off_t(kWavHeader + uint64_t(nFrames / 2) * kBytesPerFrame + 2);
        uint8_t b = 0;
        ASSERT_EQ(::pread(fd.Get(), &b, 1, nAt), 1);
        b ^= 1;
        ASSERT_EQ(::pwrite(fd.Get(), &b, 1, nAt), 1);
    }
    EXPECT_FALSE(Verify(strTake, nFrames, EAudioFormat::Flac, strOut, error));
    EXPECT_EQ(int(error.eMismatch), int(ECodecMismatch::Samples));
}

// libsndfile 1.2.0 writes stereo MP3 wrongly through its 16-bit call: the check sees it, and the
// encoder's own path (32-bit samples) is sound.
TEST_F(CAudioEncodeTest, CheckCatchesTheMp3ThatTheShortCallWrites) {
    const std::string strTake = Path("take.wav");
    const std::string strOut = Path("take.mp3");
    const uint32_t nFrames = kSampleRate * 10;
    WriteTake(strTake, nFrames);
    const CAudioSource source = Source(strTake, nFrames);
    CCodecError error;
    {
        const CUniqueFd out = CreateOut(strOut);
        ASSERT_TRUE(audioencode_detail::EncodeMp3ThroughShortWrites(source, out.Get(), error));
    }
    EXPECT_FALSE(Verify(strTake, nFrames, EAudioFormat::Mp3, strOut, error));
    ASSERT_TRUE(Encode(strTake, nFrames, EAudioFormat::Mp3, strOut, error));
    EXPECT_TRUE(Verify(strTake, nFrames, EAudioFormat::Mp3, strOut, error));
}

// A target that fills: the write error comes back with its errno, wherever the encoder is when
// the disk runs out, also in the last writes that libsndfile makes while it closes the file
// and does not report itself.
struct CChildResult {
    int first;
    int second;
};

class CFullTargetTest : public CAudioEncodeTest,
                        public ::testing::WithParamInterface<CFormatCase> {};

TEST_P(CFullTargetTest, WriteErrorComesBackMidEncodeAndAtTheClose) {
    const EAudioFormat eFormat = GetParam().eFormat;
    const std::string strTake = Path("take.wav");
    const uint32_t nFrames = kSampleRate * 20;
    WriteTake(strTake, nFrames);
    CCodecError error;
    ASSERT_TRUE(Encode(strTake, nFrames, eFormat, Path("whole"), error));
    const uint64_t nWhole = FileSize(Path("whole"));

    for (const uint64_t nLimit : {nWhole / 2, nWhole - 64}) {
        const std::string strOut = Path("limited");
        const CAudioSource source = Source(strTake, nFrames);
        const CAudioTags tags = m_tags;
        const auto result = RunInChild<CChildResult>([&] {
            const rlimit limit{nLimit, nLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const CUniqueFd out = CreateOut(strOut);
            CCodecError childError;
            const bool bOk =
                EncodeRecording(source, eFormat, out.Get(), tags, CCodecControl{}, childError);
            return CChildResult{bOk ? -1 : int(childError.eStage), childError.nErrno};
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->first, int(ECodecStage::Write)) << "limit " << nLimit;
        EXPECT_TRUE(result->second == EFBIG || result->second == ENOSPC) << result->second;
    }

    // A full disk from the first write on.
    const CAudioSource source = Source(strTake, nFrames);
    const CUniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    EXPECT_FALSE(EncodeRecording(source, eFormat, full.Get(), m_tags, CCodecControl{}, error));
    EXPECT_EQ(error.eStage, ECodecStage::Write);
    EXPECT_EQ(error.nErrno, ENOSPC);
}

INSTANTIATE_TEST_SUITE_P(Formats, CFullTargetTest, ::testing::ValuesIn(kFormats));

// Cancel at half: the encoder stops within a chunk, and so does the check.
TEST_F(CAudioEncodeTest, CancelAtHalfStopsTheEncodeAndTheCheck) {
    const std::string strTake = Path("take.wav");
    const uint32_t nFrames = kSampleRate * 30;
    WriteTake(strTake, nFrames);
    for (EAudioFormat eFormat :
         {EAudioFormat::Flac, EAudioFormat::Opus, EAudioFormat::Vorbis, EAudioFormat::Mp3}) {
        std::atomic<bool> bCancel{false};
        double dLast = 0;
        CCodecControl control;
        control.fnCancelled = [&bCancel] { return bCancel.load(); };
        control.fnProgress = [&](double d) {
            dLast = d;
            if (d >= 0.5)
                bCancel = true;
        };
        CCodecError error;
        EXPECT_FALSE(Encode(strTake, nFrames, eFormat, Path("out"), error, control));
        EXPECT_EQ(error.eStage, ECodecStage::Cancelled);
        EXPECT_LT(dLast, 0.55);

        ASSERT_TRUE(Encode(strTake, nFrames, eFormat, Path("out"), error));
        bCancel = false;
        dLast = 0;
        const CAudioSource source = Source(strTake, nFrames);
        const CUniqueFd in(::open(Path("out").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_FALSE(VerifyEncoded(source, eFormat, in.Get(), control, error));
        EXPECT_EQ(error.eStage, ECodecStage::Cancelled);
        EXPECT_LT(dLast, 0.6);
    }
}

// A recording shorter than its header says is a read error, not a short file passed off.
TEST_F(CAudioEncodeTest, RecordingShorterThanStatedIsAReadError) {
    const std::string strTake = Path("take.wav");
    WriteTake(strTake, kSampleRate);
    CCodecError error;
    EXPECT_FALSE(Encode(strTake, kSampleRate * 2, EAudioFormat::Flac, Path("out"), error));
    EXPECT_EQ(error.eStage, ECodecStage::Read);
    EXPECT_EQ(error.nErrno, EIO);
}

// The start-up trial offers what the libraries write, and leaves out a format whose encoder
// fails or writes something that does not read back.
TEST(AudioFormatTrialTest, OffersWhatReallyWrites) {
    EXPECT_EQ(TrialWritableFormats(),
              (std::vector<EAudioFormat>{EAudioFormat::Wav, EAudioFormat::Flac, EAudioFormat::Opus,
                                         EAudioFormat::Vorbis, EAudioFormat::Mp3}));

    const AudioEncodeFn fnBroken = [](const CAudioSource& source, EAudioFormat eFormat, int fdOut,
                                      const CAudioTags& tags, const CCodecControl& control,
                                      CCodecError& error) {
        if (eFormat == EAudioFormat::Opus)
            return false;                 // the library refuses
        if (eFormat == EAudioFormat::Mp3) // the library writes something, wrongly
            return audioencode_detail::EncodeMp3ThroughShortWrites(source, fdOut, error);
        return EncodeRecording(source, eFormat, fdOut, tags, control, error);
    };
    EXPECT_EQ(
        TrialWritableFormats(fnBroken),
        (std::vector<EAudioFormat>{EAudioFormat::Wav, EAudioFormat::Flac, EAudioFormat::Vorbis}));
}

TEST(AudioFormatExtensionTest, KnownExtensionsInAnyCase) {
    EAudioFormat e = EAudioFormat::Wav;
    for (EAudioFormat eFormat : kAllAudioFormats) {
        ASSERT_TRUE(AudioFormatFromExtension(AudioFormatExtension(eFormat), e));
        EXPECT_EQ(e, eFormat);
    }
    ASSERT_TRUE(AudioFormatFromExtension("FLAC", e));
    EXPECT_EQ(e, EAudioFormat::Flac);
    ASSERT_TRUE(AudioFormatFromExtension("oga", e));
    EXPECT_EQ(e, EAudioFormat::Vorbis);
    EXPECT_FALSE(AudioFormatFromExtension("", e));
    EXPECT_FALSE(AudioFormatFromExtension("txt", e));
    EXPECT_FALSE(AudioFormatFromExtension("flac2", e));
}

} // namespace
