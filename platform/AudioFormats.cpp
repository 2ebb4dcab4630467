#include "platform/AudioEncode.h"

// The parts of the encoders' interface that need no codec library: the formats' names and the
// trial, which reaches the encoders through EncodeRecording and VerifyEncoded. Built into the
// program (over the loader, AudioEncodeLoader.cpp) and into the encoders' own library.

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace {

// A descriptor of an anonymous file in memory.
int MemoryFile(const char* pszName) {
    return ::memfd_create(pszName, MFD_CLOEXEC);
}

} // namespace

const char* AudioFormatExtension(EAudioFormat eFormat) noexcept {
    switch (eFormat) {
    case EAudioFormat::Wav:
        return "wav";
    case EAudioFormat::Flac:
        return "flac";
    case EAudioFormat::Opus:
        return "opus";
    case EAudioFormat::Vorbis:
        return "ogg";
    case EAudioFormat::Mp3:
        return "mp3";
    }
    return "wav";
}

bool AudioFormatFromExtension(std::string_view strExt, EAudioFormat& eFormat) noexcept {
    std::string strLower(strExt);
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (strLower == "oga") {
        eFormat = EAudioFormat::Vorbis;
        return true;
    }
    for (EAudioFormat e : kAllAudioFormats) {
        if (strLower == AudioFormatExtension(e)) {
            eFormat = e;
            return true;
        }
    }
    return false;
}

std::vector<EAudioFormat> TrialWritableFormats(const AudioEncodeFn& fnEncode) {
    std::vector<EAudioFormat> formats{EAudioFormat::Wav};
    // Half a second of two tones, a different one on each side, so the trial also sees the
    // channels kept apart.
    const uint32_t nFrames = kSampleRate / 2;
    CUniqueFd source(MemoryFile("vantorel-trial-source"));
    if (!source.Valid())
        return formats;
    std::vector<int16_t> samples(size_t(nFrames) * kChannels);
    for (uint32_t i = 0; i < nFrames; ++i) {
        const double t = double(i) / kSampleRate;
        samples[size_t(i) * 2] = int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[size_t(i) * 2 + 1] = int16_t(8000 * std::sin(2 * std::numbers::pi * 1250 * t));
    }
    const auto nBytes = ssize_t(samples.size() * sizeof(int16_t));
    if (::pwrite(source.Get(), samples.data(), size_t(nBytes), 0) != nBytes)
        return formats;
    const CAudioSource take{source.Get(), 0, nFrames};
    for (EAudioFormat eFormat : kAllAudioFormats) {
        if (eFormat == EAudioFormat::Wav)
            continue;
        CUniqueFd out(MemoryFile("vantorel-trial"));
        CCodecError error;
        if (out.Valid() &&
            fnEncode(take, eFormat, out.Get(), CAudioTags{"Trial", "2000-01-01", "Trial"},
                     CCodecControl{}, error) &&
            VerifyEncoded(take, eFormat, out.Get(), CCodecControl{}, error))
            formats.push_back(eFormat);
    }
    return formats;
}
