#pragma once

// The one capture format of the program, and the block, the unit of capture, of storage in the
// ring and of writing to the file.

#include "platform/MmTypes.h"

#include <cstdint>

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kBytesPerSec = kSampleRate * kBytesPerFrame; // 176400
constexpr uint32_t kBlockBytes = 44100;                         // 0.25 s
constexpr uint32_t kBlockFrames = kBlockBytes / kBytesPerFrame; // 11025
constexpr uint32_t kBlockSamples = kBlockBytes / 2;             // 22050 sample values
constexpr uint32_t kBlocksPerSec = 4;
constexpr uint32_t kBlocksPerMinute = 240;
constexpr uint32_t kHeadersInFlight = 8;

// PCM, 2 channels, 44100 Hz, 16 bits: what the device is opened with and what the file states.
inline constexpr WAVEFORMATEX g_waveFormat{
    WAVE_FORMAT_PCM, kChannels, kSampleRate, kBytesPerSec, kBytesPerFrame, 16, 0};
