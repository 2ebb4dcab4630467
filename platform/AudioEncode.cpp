#include "platform/AudioEncode.h"

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"

#include <opus/opusenc.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>

namespace {

// Frames per read of the recording and per write to an encoder: 16 KB of samples. Small
// enough for libvorbis, which analyses one write on its stack and overflows it on big ones.
constexpr uint32_t kChunkFrames = 4096;

constexpr int kOpusBitsPerSec = 128000;
constexpr int kOpusDecodeRate = 48000;
// libsndfile's compression level is 0..1: FLAC maps it to levels 0..8 (5 / 8 is level 5),
// Vorbis to quality 1 - level (quality 0.5 is 5), MP3 in VBR mode to LAME's V0..V9 (0.2 is V2).
constexpr double kFlacLevel = 5.0 / 8.0;
constexpr double kVorbisLevel = 0.5;
constexpr double kMp3Level = 0.2;

bool Cancelled(const CCodecControl& control) {
    return control.fnCancelled && control.fnCancelled();
}

void Progress(const CCodecControl& control, uint64_t nDone, uint64_t nTotal) {
    if (control.fnProgress)
        control.fnProgress(nTotal == 0 ? 1.0 : double(nDone) / double(nTotal));
}

bool Fail(CCodecError& error, ECodecStage eStage, int nErrno = 0, std::string strDetail = {},
          ECodecMismatch eMismatch = ECodecMismatch::None) {
    error.eStage = eStage;
    error.nErrno = nErrno;
    error.strDetail = std::move(strDetail);
    error.eMismatch = eMismatch;
    return false;
}

bool Mismatch(CCodecError& error, ECodecMismatch eMismatch) {
    return Fail(error, ECodecStage::Mismatch, 0, {}, eMismatch);
}

// Reads nFrames frames from frame nFirst of the recording into pFrames, host byte order.
bool ReadFrames(const CAudioSource& source, uint64_t nFirst, uint32_t nFrames, int16_t* pFrames,
                CCodecError& error) {
    auto* p = reinterpret_cast<uint8_t*>(pFrames);
    size_t nLeft = size_t(nFrames) * kBytesPerFrame;
    off_t nAt = off_t(source.nDataOffset + nFirst * kBytesPerFrame);
    while (nLeft > 0) {
        const ssize_t n = ::pread(source.fd, p, nLeft, nAt);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(error, ECodecStage::Read, errno);
        if (n == 0) // shorter than its header says
            return Fail(error, ECodecStage::Read, EIO);
        p += n;
        nAt += n;
        nLeft -= size_t(n);
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t i = 0; i < nFrames * kChannels; ++i) {
            const auto v = uint16_t(pFrames[i]);
            pFrames[i] = int16_t(uint16_t(v >> 8 | v << 8));
        }
    }
    return true;
}

// Hands the recording to fnWrite chunk by chunk (the samples, their frames), checking for a
// cancel before each read and reporting progress after each write. fnWrite says whether the
// chunk was written, having recorded its failure in the error when not.
template <typename FnWrite>
bool EncodeChunks(const CAudioSource& source, const CCodecControl& control, CCodecError& error,
                  FnWrite&& fnWrite) {
    std::array<int16_t, kChunkFrames * kChannels> samples{};
    for (uint64_t nDone = 0; nDone < source.nFrames;) {
        if (Cancelled(control))
            return Fail(error, ECodecStage::Cancelled);
        const auto nFrames = uint32_t(std::min<uint64_t>(kChunkFrames, source.nFrames - nDone));
        if (!ReadFrames(source, nDone, nFrames, samples.data(), error) ||
            !fnWrite(samples.data(), nFrames))
            return false;
        nDone += nFrames;
        Progress(control, nDone, source.nFrames);
    }
    return true;
}

// A descriptor seen as a file that starts at nBase, for libsndfile's and the Ogg libraries'
// callbacks. Every transfer is positioned (pread/pwrite) and retried when short; the first
// failure's errno is kept, since the libraries drop some (libsndfile's close, for one).
struct CFdIo {
    int fd = -1;
    int64_t nBase = 0;
    int64_t nPos = 0;
    int64_t nEnd = 0; // the length as written so far, for a file being written
    bool bWriting = false;
    int nErrno = 0;

    int64_t Length() {
        if (bWriting)
            return nEnd;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            Remember(errno);
            return -1;
        }
        return std::max<int64_t>(0, int64_t(st.st_size) - nBase);
    }
    int64_t Seek(int64_t nOffset, int nWhence) {
        int64_t nTo = nOffset;
        if (nWhence == SEEK_CUR)
            nTo += nPos;
        else if (nWhence == SEEK_END)
            nTo += Length();
        if (nTo < 0)
            return -1;
        nPos = nTo;
        return nPos;
    }
    int64_t Read(void* pDst, int64_t nBytes) {
        auto* p = static_cast<uint8_t*>(pDst);
        int64_t nDone = 0;
        while (nDone < nBytes) {
            const ssize_t n = ::pread(fd, p + nDone, size_t(nBytes - nDone), nBase + nPos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                Remember(errno);
                break;
            }
            if (n == 0)
                break;
            nDone += n;
            nPos += n;
        }
        return nDone;
    }
    int64_t Write(const void* pSrc, int64_t nBytes) {
        const auto* p = static_cast<const uint8_t*>(pSrc);
        int64_t nDone = 0;
        while (nDone < nBytes && nErrno == 0) {
            const ssize_t n = ::pwrite(fd, p + nDone, size_t(nBytes - nDone), nBase + nPos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that takes nothing (past a file-size limit) counts as a full disk.
                Remember(n < 0 ? errno : ENOSPC);
                break;
            }
            nDone += n;
            nPos += n;
            nEnd = std::max(nEnd, nPos);
        }
        return nDone;
    }
    void Remember(int nError) {
        if (nErrno == 0)
            nErrno = nError != 0 ? nError : EIO;
    }
};

// libsndfile's virtual I/O over a CFdIo.
sf_count_t SfLength(void* p) {
    return static_cast<CFdIo*>(p)->Length();
}
sf_count_t SfSeek(sf_count_t nOffset, int nWhence, void* p) {
    return static_cast<CFdIo*>(p)->Seek(nOffset, nWhence);
}
sf_count_t SfRead(void* pDst, sf_count_t nBytes, void* p) {
    return static_cast<CFdIo*>(p)->Read(pDst, nBytes);
}
sf_count_t SfWrite(const void* pSrc, sf_count_t nBytes, void* p) {
    return static_cast<CFdIo*>(p)->Write(pSrc, nBytes);
}
sf_count_t SfTell(void* p) {
    return static_cast<CFdIo*>(p)->nPos;
}
SF_VIRTUAL_IO g_sfIo{SfLength, SfSeek, SfRead, SfWrite, SfTell};

struct CSfClose {
    void operator()(SNDFILE* p) const noexcept { sf_close(p); }
};
using CSfPtr = std::unique_ptr<SNDFILE, CSfClose>;

// ---- ID3v2.4 for MP3 ----------------------------------------------------------------------
// libsndfile tags MP3 through LAME's Latin-1 calls and has no encoder field, so the tag is
// written here, in UTF-8, ahead of the stream libsndfile writes.

void AppendSyncSafe(std::string& str, uint32_t n) {
    for (int nShift = 21; nShift >= 0; nShift -= 7)
        str.push_back(char((n >> nShift) & 0x7F));
}

std::string Id3v2Tag(const CAudioTags& tags) {
    std::string strFrames;
    const std::pair<const char*, const std::string*> frames[] = {
        {"TIT2", &tags.strTitle}, {"TDRC", &tags.strDate}, {"TSSE", &tags.strEncoder}};
    for (const auto& [pszId, pValue] : frames) {
        if (pValue->empty())
            continue;
        strFrames.append(pszId, 4);
        AppendSyncSafe(strFrames, uint32_t(pValue->size() + 1));
        strFrames.append(2, '\0'); // flags
        strFrames.push_back('\3'); // UTF-8
        strFrames.append(*pValue);
    }
    std::string strTag("ID3\4\0\0", 6);
    AppendSyncSafe(strTag, uint32_t(strFrames.size()));
    return strTag + strFrames;
}

// The length of an ID3v2 tag at the start of the file, 0 when there is none.
int64_t Id3v2Length(CFdIo& io) {
    uint8_t header[10];
    io.nPos = 0;
    if (io.Read(header, 10) != 10 || std::memcmp(header, "ID3", 3) != 0)
        return 0;
    uint32_t n = 0;
    for (int i = 6; i < 10; ++i)
        n = n << 7 | (header[i] & 0x7F);
    return 10 + int64_t(n) + ((header[5] & 0x10) != 0 ? 10 : 0);
}

// ---- libsndfile encoders --------------------------------------------------------------------

enum class ESampleCall { Short, Int };

bool EncodeSndfile(const CAudioSource& source, EAudioFormat eFormat, int fdOut,
                   const CAudioTags& tags, const CCodecControl& control, CCodecError& error,
                   ESampleCall eCall) {
    CFdIo io;
    io.fd = fdOut;
    io.bWriting = true;

    SF_INFO info{};
    info.samplerate = int(kSampleRate);
    info.channels = int(kChannels);
    double dLevel = 0;
    bool bTags = true;
    switch (eFormat) {
    case EAudioFormat::Flac:
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        dLevel = kFlacLevel;
        break;
    case EAudioFormat::Vorbis:
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        dLevel = kVorbisLevel;
        break;
    case EAudioFormat::Mp3: {
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        dLevel = kMp3Level;
        bTags = false;
        const std::string strTag = Id3v2Tag(tags);
        if (io.Write(strTag.data(), int64_t(strTag.size())) != int64_t(strTag.size()))
            return Fail(error, ECodecStage::Write, io.nErrno);
        io.nBase = int64_t(strTag.size());
        io.nPos = io.nEnd = 0;
        break;
    }
    default:
        return Fail(error, ECodecStage::Setup, EINVAL);
    }

    CSfPtr sf(sf_open_virtual(&g_sfIo, SFM_WRITE, &info, &io));
    if (!sf)
        return Fail(error, io.nErrno != 0 ? ECodecStage::Write : ECodecStage::Setup, io.nErrno,
                    sf_strerror(nullptr));
    if (eFormat == EAudioFormat::Mp3) {
        // The call's result does not say whether it took (it is 0 either way): ask back.
        int nMode = SF_BITRATE_MODE_VARIABLE;
        sf_command(sf.get(), SFC_SET_BITRATE_MODE, &nMode, sizeof nMode);
        if (sf_command(sf.get(), SFC_GET_BITRATE_MODE, nullptr, 0) != SF_BITRATE_MODE_VARIABLE)
            return Fail(error, ECodecStage::Setup, 0, "variable bit rate");
    }
    if (sf_command(sf.get(), SFC_SET_COMPRESSION_LEVEL, &dLevel, sizeof dLevel) != SF_TRUE)
        return Fail(error, ECodecStage::Setup, 0, sf_strerror(sf.get()));
    if (bTags) {
        const std::pair<int, const std::string*> strings[] = {{SF_STR_TITLE, &tags.strTitle},
                                                              {SF_STR_DATE, &tags.strDate},
                                                              {SF_STR_SOFTWARE, &tags.strEncoder}};
        for (const auto& [nType, pValue] : strings) {
            if (!pValue->empty() && sf_set_string(sf.get(), nType, pValue->c_str()) != 0)
                return Fail(error, ECodecStage::Setup, 0, sf_strerror(sf.get()));
        }
    }

    std::array<int, kChunkFrames * kChannels> wide{};
    const bool bEncoded =
        EncodeChunks(source, control, error, [&](const int16_t* pSamples, uint32_t nFrames) {
            sf_count_t nWritten = 0;
            if (eCall == ESampleCall::Int) {
                for (uint32_t i = 0; i < nFrames * kChannels; ++i)
                    wide[i] = int(uint32_t(int32_t(pSamples[i])) << 16);
                nWritten = sf_writef_int(sf.get(), wide.data(), nFrames);
            } else {
                nWritten = sf_writef_short(sf.get(), pSamples, nFrames);
            }
            if (io.nErrno != 0)
                return Fail(error, ECodecStage::Write, io.nErrno);
            if (nWritten != sf_count_t(nFrames))
                return Fail(error, ECodecStage::Encode, 0, sf_strerror(sf.get()));
            return true;
        });
    if (!bEncoded)
        return false;
    // The close writes the encoder's last frames (and FLAC's stream header, MP3's VBR header);
    // libsndfile does not report a failed write there, the descriptor's record does.
    const int nClose = sf_close(sf.release());
    if (io.nErrno != 0)
        return Fail(error, ECodecStage::Write, io.nErrno);
    if (nClose != 0)
        return Fail(error, ECodecStage::Encode, 0, sf_error_number(nClose));
    return true;
}

// ---- Opus through libopusenc ------------------------------------------------------------------

int OpeWrite(void* p, const unsigned char* pData, opus_int32 nBytes) {
    auto* pIo = static_cast<CFdIo*>(p);
    return pIo->Write(pData, nBytes) == nBytes ? 0 : 1;
}
int OpeClose(void*) {
    return 0;
}

struct COpeComments {
    void operator()(OggOpusComments* p) const noexcept { ope_comments_destroy(p); }
};
struct COpeEncoder {
    void operator()(OggOpusEnc* p) const noexcept { ope_encoder_destroy(p); }
};

bool EncodeOpus(const CAudioSource& source, int fdOut, const CAudioTags& tags,
                const CCodecControl& control, CCodecError& error) {
    CFdIo io;
    io.fd = fdOut;
    io.bWriting = true;

    std::unique_ptr<OggOpusComments, COpeComments> comments(ope_comments_create());
    if (!comments)
        return Fail(error, ECodecStage::Setup, ENOMEM);
    const std::pair<const char*, const std::string*> fields[] = {
        {"TITLE", &tags.strTitle}, {"DATE", &tags.strDate}, {"ENCODER", &tags.strEncoder}};
    for (const auto& [pszName, pValue] : fields) {
        if (!pValue->empty() &&
            ope_comments_add(comments.get(), pszName, pValue->c_str()) != OPE_OK)
            return Fail(error, ECodecStage::Setup, 0, "comment");
    }
    const OpusEncCallbacks callbacks{OpeWrite, OpeClose};
    int nError = OPE_OK;
    std::unique_ptr<OggOpusEnc, COpeEncoder> enc(ope_encoder_create_callbacks(
        &callbacks, &io, comments.get(), opus_int32(kSampleRate), int(kChannels), 0, &nError));
    if (!enc)
        return Fail(error, ECodecStage::Setup, 0, ope_strerror(nError));
    if (ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kOpusBitsPerSec)) != OPE_OK ||
        ope_encoder_ctl(enc.get(), OPUS_SET_VBR(1)) != OPE_OK)
        return Fail(error, ECodecStage::Setup, 0, "bitrate");

    const bool bEncoded =
        EncodeChunks(source, control, error, [&](const int16_t* pSamples, uint32_t nFrames) {
            nError = ope_encoder_write(enc.get(), pSamples, int(nFrames));
            if (io.nErrno != 0)
                return Fail(error, ECodecStage::Write, io.nErrno);
            if (nError != OPE_OK)
                return Fail(error, ECodecStage::Encode, 0, ope_strerror(nError));
            return true;
        });
    if (!bEncoded)
        return false;
    nError = ope_encoder_drain(enc.get());
    if (io.nErrno != 0)
        return Fail(error, ECodecStage::Write, io.nErrno);
    if (nError != OPE_OK)
        return Fail(error, ECodecStage::Encode, 0, ope_strerror(nError));
    return true;
}

// ---- The lossy comparison ---------------------------------------------------------------------
// A lossy file is compared with the recording in windows of 50 ms, above 30 Hz: per channel its
// loudness and its mean frequency (from the energy of the signal's steps against its own, which
// follows the pitch and is dominated by the loud low partials that every codec keeps), robust to
// the codec's small delays and to Opus's other rate. Each channel must keep some of its loudness,
// the sound must be on the whole like the recording's, and where the recording's two channels
// differ, each decoded channel must resemble its own side more than the other.

constexpr uint32_t kWindowsPerSec = 20;
constexpr double kAudibleMeanSquare = 1e-5; // -50 dBFS
constexpr double kPitchedMeanSquare = 1e-3; // -30 dBFS
constexpr double kKeptLoudness = 0.01;      // -20 dB: a channel the codec kept
constexpr double kDistinctChannels = 0.5;   // feature distance of sides that differ
// The mean distance of a window's channel from the recording's beyond which the result is not
// the recording: 10 dB louder or softer, or an octave off, all the way through.
constexpr double kUnlikeRecording = 1.0;

struct CWindowFeatures {
    double dMeanSquare[kChannels] = {};
    double dOctave[kChannels] = {}; // log2 of the mean frequency in Hz
};

// A second-order high-pass at 30 Hz (two first-order stages), run through one stream window
// after window: what lies below hearing (an offset from zero, a sub-sonic ramp) is not
// compared, since codecs need not keep it (Opus filters it out).
class CHighPass {
public:
    explicit CHighPass(uint32_t nRate)
        : m_dA(1.0 / (1.0 + 2 * std::numbers::pi * kCutHz / double(nRate))) {}
    double Next(uint32_t c, float x) {
        if (!m_bPrimed[c]) { // start from the first sample, not from a jump out of zero
            m_bPrimed[c] = true;
            m_dX[0][c] = x;
        }
        double v = x;
        for (int k = 0; k < 2; ++k) {
            m_dY[k][c] = m_dA * (m_dY[k][c] + v - m_dX[k][c]);
            m_dX[k][c] = v;
            v = m_dY[k][c];
        }
        return v;
    }

private:
    static constexpr double kCutHz = 30;
    double m_dA;
    bool m_bPrimed[kChannels] = {};
    double m_dX[2][kChannels] = {};
    double m_dY[2][kChannels] = {};
};

CWindowFeatures Features(const float* pFrames, uint32_t nFrames, uint32_t nRate,
                         CHighPass& highPass) {
    CWindowFeatures f;
    double dSumSquares[kChannels] = {};
    double dSteps[kChannels] = {};
    double dLast[kChannels] = {};
    for (uint32_t i = 0; i < nFrames; ++i) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            const double v = highPass.Next(c, pFrames[i * kChannels + c]);
            dSumSquares[c] += v * v;
            if (i > 0)
                dSteps[c] += (v - dLast[c]) * (v - dLast[c]);
            dLast[c] = v;
        }
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        f.dMeanSquare[c] = nFrames > 0 ? dSumSquares[c] / nFrames : 0;
        // A tone of frequency g steps by 2 sin(pi g / rate) of its amplitude.
        const double dRatio =
            std::min(1.0, std::sqrt(dSteps[c] / std::max(dSumSquares[c], 1e-12)) / 2);
        const double dHz = std::asin(dRatio) * nRate / std::numbers::pi;
        f.dOctave[c] = std::log2(std::max(dHz, 20.0));
    }
    return f;
}

// Loudness in tens of dB (at most two), and where both are loud enough for the pitch to stand above
// a codec's noise, the pitch in octaves (at most two).
double Distance(const CWindowFeatures& a, uint32_t ca, const CWindowFeatures& b, uint32_t cb) {
    const double dDb = 10 * std::log10((a.dMeanSquare[ca] + 1e-12) / (b.dMeanSquare[cb] + 1e-12));
    const bool bPitched =
        a.dMeanSquare[ca] > kPitchedMeanSquare && b.dMeanSquare[cb] > kPitchedMeanSquare;
    const double dOctaves = bPitched ? std::min(2.0, std::abs(a.dOctave[ca] - b.dOctave[cb])) : 0;
    return std::min(20.0, std::abs(dDb)) / 10 + dOctaves;
}

class CLossyComparison {
public:
    // nFirstWindow: where in the recording the decoded frames begin, in windows.
    CLossyComparison(const CAudioSource& source, uint32_t nDecodedRate, uint64_t nFirstWindow = 0)
        : m_source(source), m_nDecodedWindow(nDecodedRate / kWindowsPerSec),
          m_nWindow(nFirstWindow), m_recordedPass(kSampleRate), m_decodedPass(nDecodedRate),
          m_decoded(size_t(m_nDecodedWindow) * kChannels),
          m_recorded(size_t(kSampleRate / kWindowsPerSec) * kChannels),
          m_recorded16(size_t(kSampleRate / kWindowsPerSec) * kChannels) {}

    // Takes decoded frames, as many as come; compares each window once it is whole.
    bool Add(const float* pFrames, uint32_t nFrames, CCodecError& error) {
        while (nFrames > 0) {
            const uint32_t nTake = std::min(nFrames, m_nDecodedWindow - m_nFill);
            std::copy_n(pFrames, size_t(nTake) * kChannels,
                        m_decoded.begin() + ptrdiff_t(m_nFill) * kChannels);
            m_nFill += nTake;
            pFrames += size_t(nTake) * kChannels;
            nFrames -= nTake;
            if (m_nFill == m_nDecodedWindow) {
                m_nFill = 0;
                if (!CompareWindow(error))
                    return false;
            }
        }
        return true;
    }

    // Adds what another comparison of a later part of the same file found.
    void Merge(const CLossyComparison& other) {
        m_nCompared += other.m_nCompared;
        for (uint32_t c = 0; c < kChannels; ++c) {
            m_dRecordedEnergy[c] += other.m_dRecordedEnergy[c];
            m_dDecodedEnergy[c] += other.m_dDecodedEnergy[c];
        }
        m_dStraightDistance += other.m_dStraightDistance;
        m_dSwappedDistance += other.m_dSwappedDistance;
        m_dLikeness += other.m_dLikeness;
        m_nAudible += other.m_nAudible;
    }

    bool Finish(CCodecError& error) const {
        for (uint32_t c = 0; c < kChannels; ++c) {
            if (m_dRecordedEnergy[c] > kAudibleMeanSquare * double(m_nCompared) &&
                m_dDecodedEnergy[c] < m_dRecordedEnergy[c] * kKeptLoudness)
                return Mismatch(error, ECodecMismatch::ChannelMissing);
        }
        if (m_dSwappedDistance < m_dStraightDistance)
            return Mismatch(error, ECodecMismatch::ChannelsSwapped);
        if (m_nAudible > 0 && m_dLikeness / double(m_nAudible) > kUnlikeRecording)
            return Mismatch(error, ECodecMismatch::Sound);
        return true;
    }

private:
    bool CompareWindow(CCodecError& error) {
        const uint32_t nWindow = kSampleRate / kWindowsPerSec;
        const uint64_t nFirst = m_nWindow++ * nWindow;
        if (nFirst + nWindow > m_source.nFrames)
            return true; // past the recording's last whole window: the length check's part
        if (!ReadFrames(m_source, nFirst, nWindow, m_recorded16.data(), error))
            return false;
        for (size_t i = 0; i < m_recorded16.size(); ++i)
            m_recorded[i] = float(m_recorded16[i]) / 32768.0F;
        const CWindowFeatures rec =
            Features(m_recorded.data(), nWindow, kSampleRate, m_recordedPass);
        const CWindowFeatures dec = Features(m_decoded.data(), m_nDecodedWindow,
                                             m_nDecodedWindow * kWindowsPerSec, m_decodedPass);
        ++m_nCompared;
        for (uint32_t c = 0; c < kChannels; ++c) {
            m_dRecordedEnergy[c] += rec.dMeanSquare[c];
            m_dDecodedEnergy[c] += dec.dMeanSquare[c];
            if (rec.dMeanSquare[c] > kAudibleMeanSquare) {
                m_dLikeness += Distance(rec, c, dec, c);
                ++m_nAudible;
            }
        }
        if (rec.dMeanSquare[0] > kAudibleMeanSquare && rec.dMeanSquare[1] > kAudibleMeanSquare &&
            Distance(rec, 0, rec, 1) > kDistinctChannels) {
            m_dStraightDistance += Distance(rec, 0, dec, 0) + Distance(rec, 1, dec, 1);
            m_dSwappedDistance += Distance(rec, 0, dec, 1) + Distance(rec, 1, dec, 0);
        }
        return true;
    }

    const CAudioSource& m_source;
    uint32_t m_nDecodedWindow;
    uint64_t m_nWindow; // the recording's window that the next whole decoded one is
    CHighPass m_recordedPass;
    CHighPass m_decodedPass;
    uint32_t m_nFill = 0;
    uint64_t m_nCompared = 0;
    std::vector<float> m_decoded;
    std::vector<float> m_recorded;
    std::vector<int16_t> m_recorded16;
    double m_dRecordedEnergy[kChannels] = {};
    double m_dDecodedEnergy[kChannels] = {};
    double m_dStraightDistance = 0;
    double m_dSwappedDistance = 0;
    double m_dLikeness = 0; // the sum of the audible windows' distances, channel by channel
    uint64_t m_nAudible = 0;
};

// The longest frame of each lossy codec, in frames at its decoded rate.
uint64_t CodecFrameFrames(EAudioFormat eFormat) {
    switch (eFormat) {
    case EAudioFormat::Opus:
        return 960; // 20 ms at 48 kHz
    case EAudioFormat::Vorbis:
        return 2048; // a long block
    case EAudioFormat::Mp3:
        return 1152;
    default:
        return 0;
    }
}

bool CheckLength(uint64_t nExpected, uint64_t nDecoded, EAudioFormat eFormat, CCodecError& error) {
    const uint64_t nDiff = nDecoded > nExpected ? nDecoded - nExpected : nExpected - nDecoded;
    if (nDiff > CodecFrameFrames(eFormat))
        return Mismatch(error, ECodecMismatch::Length);
    return true;
}

bool VerifySndfile(const CAudioSource& source, EAudioFormat eFormat, int fdEncoded,
                   const CCodecControl& control, CCodecError& error) {
    CFdIo io;
    io.fd = fdEncoded;
    if (eFormat == EAudioFormat::Mp3)
        io.nBase = Id3v2Length(io);
    io.nPos = 0;
    SF_INFO info{};
    CSfPtr sf(sf_open_virtual(&g_sfIo, SFM_READ, &info, &io));
    if (!sf)
        return Fail(error, ECodecStage::Decode, io.nErrno, sf_strerror(nullptr));
    if (info.samplerate != int(kSampleRate) || info.channels != int(kChannels))
        return Mismatch(error, ECodecMismatch::Format);

    const bool bExact = eFormat == EAudioFormat::Flac;
    std::array<int16_t, kChunkFrames * kChannels> decoded{};
    std::array<int16_t, kChunkFrames * kChannels> recorded{};
    std::array<float, kChunkFrames * kChannels> decodedFloat{};
    CLossyComparison comparison(source, kSampleRate);
    uint64_t nDecoded = 0;
    for (;;) {
        if (Cancelled(control))
            return Fail(error, ECodecStage::Cancelled);
        const sf_count_t n = bExact ? sf_readf_short(sf.get(), decoded.data(), kChunkFrames)
                                    : sf_readf_float(sf.get(), decodedFloat.data(), kChunkFrames);
        if (io.nErrno != 0)
            return Fail(error, ECodecStage::Decode, io.nErrno);
        if (n <= 0)
            break;
        if (bExact) {
            if (nDecoded + uint64_t(n) > source.nFrames)
                return Mismatch(error, ECodecMismatch::Length);
            if (!ReadFrames(source, nDecoded, uint32_t(n), recorded.data(), error))
                return false;
            if (!std::equal(decoded.begin(), decoded.begin() + n * kChannels, recorded.begin()))
                return Mismatch(error, ECodecMismatch::Samples);
        } else if (!comparison.Add(decodedFloat.data(), uint32_t(n), error)) {
            return false;
        }
        nDecoded += uint64_t(n);
        Progress(control, std::min(nDecoded, source.nFrames), source.nFrames);
    }
    if (sf_error(sf.get()) != SF_ERR_NO_ERROR)
        return Fail(error, ECodecStage::Decode, 0, sf_strerror(sf.get()));
    if (bExact)
        return nDecoded == source.nFrames || Mismatch(error, ECodecMismatch::Length);
    return CheckLength(source.nFrames, nDecoded, eFormat, error) && comparison.Finish(error);
}

// opusfile's stream callbacks over a CFdIo.
int OpRead(void* p, unsigned char* pDst, int nBytes) {
    auto* pIo = static_cast<CFdIo*>(p);
    const int64_t n = pIo->Read(pDst, nBytes);
    return pIo->nErrno != 0 ? -1 : int(n);
}
int OpSeek(void* p, opus_int64 nOffset, int nWhence) {
    return static_cast<CFdIo*>(p)->Seek(nOffset, nWhence) < 0 ? -1 : 0;
}
opus_int64 OpTell(void* p) {
    return static_cast<CFdIo*>(p)->nPos;
}

struct COpFile {
    void operator()(OggOpusFile* p) const noexcept { op_free(p); }
};

std::unique_ptr<OggOpusFile, COpFile> OpenOpus(CFdIo& io, CCodecError& error) {
    static const OpusFileCallbacks callbacks{OpRead, OpSeek, OpTell, nullptr};
    int nError = 0;
    std::unique_ptr<OggOpusFile, COpFile> of(
        op_open_callbacks(&io, &callbacks, nullptr, 0, &nError));
    if (!of) {
        Fail(error, ECodecStage::Decode, io.nErrno, "opusfile " + std::to_string(nError));
    } else if (op_channel_count(of.get(), -1) != int(kChannels)) {
        Mismatch(error, ECodecMismatch::Format);
        of.reset();
    }
    return of;
}

// One part of an Opus file, from decoded frame nFrom to nTo (or its end), decoded and compared
// on the calling thread with a reader of its own.
struct COpusPart {
    COpusPart(const CAudioSource& source, uint64_t nFrom)
        : nFrom(nFrom),
          comparison(source, kOpusDecodeRate, nFrom / (kOpusDecodeRate / kWindowsPerSec)) {}
    uint64_t nFrom;
    uint64_t nTo = UINT64_MAX;
    std::atomic<uint64_t> nDecoded{0};
    CLossyComparison comparison;
    CCodecError error;
    bool bOk = false;
};

void DecodeOpusPart(int fdEncoded, const CCodecControl& control, COpusPart& part,
                    const std::function<void()>& fnProgress) {
    CFdIo io;
    io.fd = fdEncoded;
    auto of = OpenOpus(io, part.error);
    if (!of)
        return;
    if (part.nFrom > 0 && op_pcm_seek(of.get(), ogg_int64_t(part.nFrom)) != 0) {
        Fail(part.error, ECodecStage::Decode, io.nErrno, "seek");
        return;
    }
    // 120 ms, the longest Opus packet, per read.
    std::vector<float> decoded(size_t(kOpusDecodeRate / 1000 * 120) * kChannels);
    uint64_t nAt = part.nFrom;
    while (nAt < part.nTo) {
        if (Cancelled(control)) {
            Fail(part.error, ECodecStage::Cancelled);
            return;
        }
        const int n = op_read_float(of.get(), decoded.data(), int(decoded.size()), nullptr);
        if (io.nErrno != 0) {
            Fail(part.error, ECodecStage::Decode, io.nErrno);
            return;
        }
        if (n < 0) {
            Fail(part.error, ECodecStage::Decode, 0, "opusfile " + std::to_string(n));
            return;
        }
        if (n == 0)
            break;
        const auto nTake = uint32_t(std::min<uint64_t>(uint64_t(n), part.nTo - nAt));
        if (!part.comparison.Add(decoded.data(), nTake, part.error))
            return;
        nAt += nTake;
        part.nDecoded.store(nAt - part.nFrom, std::memory_order_relaxed);
        if (fnProgress)
            fnProgress();
    }
    part.bOk = true;
}

// Opus decodes at about a third of the speed it encodes; a file of some length is read back as
// two halves at once, each with its own reader, to keep the check's share of the save small.
bool VerifyOpus(const CAudioSource& source, int fdEncoded, const CCodecControl& control,
                CCodecError& error) {
    constexpr uint64_t kSplitFrames = uint64_t(kOpusDecodeRate) * 20;
    constexpr uint64_t kWindow = kOpusDecodeRate / kWindowsPerSec;
    const uint64_t nExpected = source.nFrames * kOpusDecodeRate / kSampleRate;
    uint64_t nSplit = 0;
    {
        CFdIo io;
        io.fd = fdEncoded;
        auto of = OpenOpus(io, error);
        if (!of)
            return false;
        const ogg_int64_t nTotal = op_pcm_total(of.get(), -1);
        if (nTotal > ogg_int64_t(kSplitFrames))
            nSplit = uint64_t(nTotal) / 2 / kWindow * kWindow;
    }

    COpusPart first(source, 0);
    first.nTo = nSplit > 0 ? nSplit : UINT64_MAX;
    COpusPart second(source, nSplit);
    std::thread secondThread;
    if (nSplit > 0)
        secondThread = std::thread([&] { DecodeOpusPart(fdEncoded, control, second, {}); });
    DecodeOpusPart(fdEncoded, control, first, [&] {
        const uint64_t nDone = first.nDecoded.load(std::memory_order_relaxed) +
                               second.nDecoded.load(std::memory_order_relaxed);
        Progress(control, std::min(nDone, nExpected), nExpected);
    });
    if (secondThread.joinable())
        secondThread.join();

    if (!first.bOk) {
        error = first.error;
        return false;
    }
    uint64_t nDecoded = first.nDecoded;
    if (nSplit > 0) {
        if (!second.bOk) {
            error = second.error;
            return false;
        }
        // A first half that ended early leaves the second misplaced: the file is short.
        if (nDecoded != nSplit)
            return Mismatch(error, ECodecMismatch::Length);
        nDecoded += second.nDecoded;
        first.comparison.Merge(second.comparison);
    }
    Progress(control, nExpected, nExpected);
    return CheckLength(nExpected, nDecoded, EAudioFormat::Opus, error) &&
           first.comparison.Finish(error);
}

} // namespace

bool EncodeRecording(const CAudioSource& source, EAudioFormat eFormat, int fdOut,
                     const CAudioTags& tags, const CCodecControl& control, CCodecError& error) {
    error = CCodecError{};
    if (eFormat == EAudioFormat::Opus)
        return EncodeOpus(source, fdOut, tags, control, error);
    return EncodeSndfile(source, eFormat, fdOut, tags, control, error, ESampleCall::Int);
}

bool VerifyEncoded(const CAudioSource& source, EAudioFormat eFormat, int fdEncoded,
                   const CCodecControl& control, CCodecError& error) {
    error = CCodecError{};
    switch (eFormat) {
    case EAudioFormat::Opus:
        return VerifyOpus(source, fdEncoded, control, error);
    case EAudioFormat::Flac:
    case EAudioFormat::Vorbis:
    case EAudioFormat::Mp3:
        return VerifySndfile(source, eFormat, fdEncoded, control, error);
    case EAudioFormat::Wav:
        break;
    }
    return Fail(error, ECodecStage::Setup, EINVAL);
}

namespace audioencode_detail {
bool EncodeMp3ThroughShortWrites(const CAudioSource& source, int fdOut, CCodecError& error) {
    error = CCodecError{};
    return EncodeSndfile(source, EAudioFormat::Mp3, fdOut, CAudioTags{}, CCodecControl{}, error,
                         ESampleCall::Short);
}
} // namespace audioencode_detail
