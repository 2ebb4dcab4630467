#pragma once

// The counter-coded test signal that the end-to-end tests play into the sink and look for in
// what comes back. Frame i: left = the low 16 bits of i, right = the high 16 bits xor kHighXor,
// so no frame of the signal is silence and each one names its own place.

#include <array>
#include <cstdint>

inline constexpr uint16_t kHighXor = 0x5A5A;

inline std::array<int16_t, 2> CodeFrame(uint32_t i) {
    return {static_cast<int16_t>(i & 0xFFFF), static_cast<int16_t>((i >> 16) ^ kHighXor)};
}

// The index a frame names, from its two samples.
inline uint32_t DecodeFrame(const int16_t* p) {
    return uint32_t(uint16_t(p[0])) | (uint32_t(uint16_t(p[1]) ^ kHighXor) << 16);
}

// The same from the frame's four bytes, little-endian as in a WAV file.
inline uint32_t DecodeFrame(const uint8_t* p) {
    const uint32_t nLow = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    const uint32_t nHigh = (uint32_t(p[2]) | uint32_t(p[3]) << 8) ^ kHighXor;
    return nLow | nHigh << 16;
}
