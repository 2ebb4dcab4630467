#pragma once

// Little-endian fields of the RIFF files: the byte order of every size and format field.

#include <cstdint>

constexpr uint16_t ReadLe16(const uint8_t* p) noexcept {
    return uint16_t(p[0] | p[1] << 8);
}

constexpr uint32_t ReadLe32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr void WriteLe16(uint8_t* p, uint16_t n) noexcept {
    p[0] = uint8_t(n);
    p[1] = uint8_t(n >> 8);
}

constexpr void WriteLe32(uint8_t* p, uint32_t n) noexcept {
    p[0] = uint8_t(n);
    p[1] = uint8_t(n >> 8);
    p[2] = uint8_t(n >> 16);
    p[3] = uint8_t(n >> 24);
}
