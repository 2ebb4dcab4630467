/*
 * WriteTake synthesises one second at a time into a single reused buffer and appends it after the
 * header, so memory use does not grow with the length. ScratchDir makes a fresh directory. Both
 * report failure through the return value and leave removal to the caller.
 */
#pragma once

// A synthetic take for the encoder figures: something like music (a chord whose notes change
// every two seconds, a beat, a little noise), different on each side, as a recorder's WAV file
// (44-byte header, 16-bit stereo at 44100 Hz), written in chunks so that any length fits.

#include "capture/WaveFormat.h"
#include "recording/WavHeader.h"
#include "tests/support/WavBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace synthetic {

inline bool WriteTake(const std::string& strPath, uint64_t nFrames) {
    const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The minimum is taken in 64 bits, before the narrowing, so a long take cannot wrap the size.
    const std::vector<uint8_t> header = wavbytes::WavHeader(
        uint32_t(std::min<uint64_t>(nFrames * kBytesPerFrame, kWavMaxDataBytes)));
    bool bOk = ::write(fd, header.data(), header.size()) == ssize_t(header.size());
    constexpr double kNotes[] = {220.0, 261.6, 329.6, 392.0, 440.0, 523.3, 587.3, 659.3};
    std::vector<int16_t> chunk(size_t(kSampleRate) * 2);
    uint32_t nNoise = 12345;
    // Phases run on across chunks: a note change alters only the step, so the wave does not jump.
    double dPhase[2][3] = {};
    for (uint64_t nDone = 0; bOk && nDone < nFrames;) {
        const uint64_t nSecond = nDone / kSampleRate;
        const auto n = uint32_t(std::min<uint64_t>(kSampleRate, nFrames - nDone));
        for (uint32_t i = 0; i < n; ++i) {
            const double t = double(i) / kSampleRate;
            // Falls from 1 to about 0.018 (e^-4) every half second; t restarting with each chunk
            // is unheard because a full chunk holds exactly two beats.
            const double dBeat = std::exp(-8.0 * std::fmod(t, 0.5));
            for (int c = 0; c < 2; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    // In seconds 0 and 1 the left side takes notes 0, 2, 4 and the right 1, 3, 5,
                    // an octave up.
                    const double f = kNotes[(nSecond / 2 + uint64_t(k * 2 + c)) % 8] * (1 + c);
                    dPhase[c][k] += 2 * std::numbers::pi * f / kSampleRate;
                    v += std::sin(dPhase[c][k]) / 3;
                }
                nNoise = nNoise * 1664525u + 1013904223u;
                const double dNoise = (double(nNoise >> 8) / double(1 << 24) - 0.5) * 0.05;
                // The peak is at most 9000 + 225, well inside 16 bits.
                chunk[size_t(i) * 2 + size_t(c)] =
                    int16_t(9000 * (v * (0.5 + 0.5 * dBeat)) + 9000 * dNoise);
            }
        }
        const auto nBytes = ssize_t(size_t(n) * kBytesPerFrame);
        bOk = ::write(fd, chunk.data(), size_t(nBytes)) == nBytes;
        nDone += n;
    }
    // Closing comes first so the descriptor is released even after a failed write.
    return ::close(fd) == 0 && bOk;
}

inline std::string ScratchDir() {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strDir =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/vantorel-encode-bench-XXXXXX";
    // mkdtemp fills in the X's in place.
    return ::mkdtemp(strDir.data()) ? strDir : std::string();
}

} // namespace synthetic
