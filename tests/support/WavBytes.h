#pragma once

// The header of a recording spelled out byte by byte, apart from the program's own constants:
// what a test expects a recording to begin with, and how the recordings that tests and
// benchmarks make up begin.

#include <cstdint>
#include <vector>

namespace wavbytes {

// The 44-byte header of a PCM WAV file, 44100 Hz, 2 channels, 16 bits, with `nData` sample
// bytes and `nPad` pad bytes behind them.
inline std::vector<uint8_t> WavHeader(uint32_t nData, uint32_t nPad = 0) {
    const uint32_t nRiff = 36 + nData + nPad;
    return {'R',
            'I',
            'F',
            'F',
            uint8_t(nRiff),
            uint8_t(nRiff >> 8),
            uint8_t(nRiff >> 16),
            uint8_t(nRiff >> 24),
            'W',
            'A',
            'V',
            'E',
            'f',
            'm',
            't',
            ' ',
            16,
            0,
            0,
            0,
            1,
            0, // PCM
            2,
            0, // channels
            0x44,
            0xAC,
            0x00,
            0x00, // 44100
            0x10,
            0xB1,
            0x02,
            0x00, // 176400
            4,
            0, // block alignment
            16,
            0, // bits per sample
            'd',
            'a',
            't',
            'a',
            uint8_t(nData),
            uint8_t(nData >> 8),
            uint8_t(nData >> 16),
            uint8_t(nData >> 24)};
}

} // namespace wavbytes
