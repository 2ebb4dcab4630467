#pragma once

// The header of a recording written out field by field, apart from the program's own constants:
// what a test expects a recording to begin with, and how the recordings that tests and
// benchmarks make up begin.

#include <cstdint>
#include <vector>

namespace wavbytes {

// The 44-byte header of a PCM WAV file, 44100 Hz, 2 channels, 16 bits, with `nData` sample
// bytes and `nPad` pad bytes behind them.
inline std::vector<uint8_t> WavHeader(uint32_t nData, uint32_t nPad = 0) {
    std::vector<uint8_t> bytes;
    const auto text = [&](const char* psz) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(psz[i]));
    };
    // Little-endian, nBytes of n.
    const auto le = [&](uint32_t n, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            bytes.push_back(uint8_t(n >> (8 * i)));
    };
    const auto le16 = [&](uint16_t n) { le(n, 2); };
    const auto le32 = [&](uint32_t n) { le(n, 4); };
    text("RIFF");
    le32(36 + nData + nPad);
    text("WAVE");
    text("fmt ");
    le32(16);
    le16(1); // PCM
    le16(2); // channels
    le32(44100);
    le32(176400); // bytes per second
    le16(4);      // block alignment
    le16(16);     // bits per sample
    text("data");
    le32(nData);
    return bytes;
}

} // namespace wavbytes
