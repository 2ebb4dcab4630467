#pragma once

// The multimedia records that the capture device, the ring and the WAV file share. Their fields
// and widths are those of the classic wave-audio and RIFF interfaces, so the program's logic can
// be written in those terms whatever system provides the services underneath.

#include <chrono>
#include <cstdint>

using MMRESULT = uint32_t;
using FOURCC = uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The wave format record: what the device captures and what the file's "fmt " chunk states.
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// Header flags kept by the wave-input layer.
constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

// One capture buffer: the program points it at a ring block and queues it; the device fills it
// and hands it back with dwBytesRecorded set, and with tFilled: when its last frame reached the
// device (the moment a full header left the audio thread), which can lie well before the
// moment the program handles it.
struct WAVEHDR {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WAVEHDR* lpNext = nullptr;                       // reserved for the wave-input layer
    uintptr_t reserved = 0;                          // reserved for the wave-input layer
    std::chrono::steady_clock::time_point tFilled{}; // set by the wave-input layer
};

constexpr FOURCC mmioFOURCC(char c0, char c1, char c2, char c3) {
    return static_cast<FOURCC>(static_cast<uint8_t>(c0)) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c1)) << 8) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c2)) << 16) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c3)) << 24);
}

// A RIFF chunk record.
struct MMCKINFO {
    FOURCC ckid = 0;
    uint32_t cksize = 0;
    FOURCC fccType = 0;
    uint32_t dwDataOffset = 0;
    uint32_t dwFlags = 0;
};

constexpr uint32_t MMIO_DIRTY = 0x10000000; // chunk created and not yet closed
