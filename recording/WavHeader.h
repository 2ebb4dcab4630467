#pragma once

// The 44-byte header of a recording: "RIFF" and the RIFF size, "WAVE", a 16-byte "fmt " chunk
// holding the capture format, then "data" and the data size. The recording file writes it
// through the chunk calls; everything that reads a recording back reads it here.

#include "capture/WaveFormat.h"
#include "platform/LittleEndian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t kWavHeaderBytes = 44;
inline constexpr uint32_t kWavRiffSizeOffset = 4;
inline constexpr uint32_t kWavDataSizeOffset = 40;
// The size of the "fmt " chunk's body: the format without cbSize.
inline constexpr uint32_t kWavFormatBytes = 16;
// The RIFF size of a recording with no sample bytes: everything after the RIFF chunk's own
// id and size.
inline constexpr uint32_t kWavRiffSizeOfEmpty = kWavHeaderBytes - 8; // 36

// The most sample bytes a recording holds: the RIFF size (36 + data + pad) must fit in 32 bits.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - kWavRiffSizeOfEmpty; // 4294967259

struct CWavHeader {
    bool bChunkIds = false; // "RIFF", "WAVE", "fmt " and "data", each where the recorder puts it
    uint32_t nRiffSize = 0;
    uint32_t nFormatBytes = 0; // the size of the "fmt " chunk
    WAVEFORMATEX format;       // the 16 bytes of the "fmt " chunk; cbSize stays 0
    uint32_t nDataSize = 0;

    // A 16-byte PCM format chunk of exactly the capture format.
    constexpr bool IsCaptureFormat() const noexcept {
        return nFormatBytes == kWavFormatBytes && format.wFormatTag == g_waveFormat.wFormatTag &&
               format.nChannels == g_waveFormat.nChannels &&
               format.nSamplesPerSec == g_waveFormat.nSamplesPerSec &&
               format.nAvgBytesPerSec == g_waveFormat.nAvgBytesPerSec &&
               format.nBlockAlign == g_waveFormat.nBlockAlign &&
               format.wBitsPerSample == g_waveFormat.wBitsPerSample;
    }
    // The header that the recorder writes, whatever its two sizes.
    constexpr bool IsRecorderHeader() const noexcept { return bChunkIds && IsCaptureFormat(); }
};

// Reads the fields of the header in the first `cb` bytes at `p`. False, with `header`
// untouched, when `cb` is shorter than a header; any 44 bytes are read, and what they are is
// for the caller to judge by the fields.
inline bool ReadWavHeader(const uint8_t* p, size_t cb, CWavHeader& header) noexcept {
    if (cb < kWavHeaderBytes)
        return false;
    header.bChunkIds = std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVEfmt ", 8) == 0 &&
                       std::memcmp(p + 36, "data", 4) == 0;
    header.nRiffSize = ReadLe32(p + kWavRiffSizeOffset);
    header.nFormatBytes = ReadLe32(p + 16);
    header.format.wFormatTag = ReadLe16(p + 20);
    header.format.nChannels = ReadLe16(p + 22);
    header.format.nSamplesPerSec = ReadLe32(p + 24);
    header.format.nAvgBytesPerSec = ReadLe32(p + 28);
    header.format.nBlockAlign = ReadLe16(p + 32);
    header.format.wBitsPerSample = ReadLe16(p + 34);
    header.format.cbSize = 0;
    header.nDataSize = ReadLe32(p + kWavDataSizeOffset);
    return true;
}
