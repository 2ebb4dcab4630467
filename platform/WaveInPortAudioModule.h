#pragma once

// What the PortAudio module (vantorel-portaudio.so, built from WaveInPortAudio.cpp) hands the
// program that loads it (WaveInPortAudioLoader.cpp): one table of its calls, reached through
// the one symbol it exports. Program and module come from the same build; the version still
// guards against a module of another one left in the program's folder.

#include "platform/SourceList.h"
#include "platform/WaveIn.h"

#include <cstdint>
#include <memory>

inline constexpr uint32_t kPortAudioModuleVersion = 1;
inline constexpr char kPortAudioModuleFile[] = "vantorel-portaudio.so";
inline constexpr char kPortAudioModuleEntry[] = "VantorelPortAudioModule";

struct CPortAudioModule {
    uint32_t nVersion; // kPortAudioModuleVersion
    uint32_t nSize;    // sizeof(CPortAudioModule)
    std::unique_ptr<IWaveIn> (*pfnCreateWaveIn)();
    CSourceSnapshot (*pfnSources)();
};
