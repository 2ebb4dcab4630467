#pragma once

// The wave-input layer that the program uses: each waveInOpen first asks the desktop's sound
// server (platform/WaveInPulse.h) and, only when no server answers at all (pure ALSA, JACK),
// opens through PortAudio (platform/WaveInPortAudio.h). Every other call goes to the layer that
// opened the handle, so nothing above the interface knows which one it is.

#include "platform/SourceList.h"
#include "platform/WaveIn.h"

#include <memory>

std::unique_ptr<IWaveIn> CreateSystemWaveIn();

// The same choice over two given layers (tests).
std::unique_ptr<IWaveIn> CreateFallbackWaveIn(std::unique_ptr<IWaveIn> pFirst,
                                              std::unique_ptr<IWaveIn> pFallback);

// The sources the program offers, chosen the same way: the sound server's while one answers;
// once the server's list has found none, PortAudio's input devices (listed again at each change
// of the server's list).
std::unique_ptr<ISourceList> CreateSystemSourceList();
