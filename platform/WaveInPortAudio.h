#pragma once

// The wave-input layer on PortAudio: the default input device (or, failing that, any input
// device that can capture in the format), captured through PortAudio's callback.
//
// PortAudio's callback thread is the device's audio thread; it hands the frames over as every
// real device does (platform/WaveInDevice.h).
//
// PortAudio is initialised once per process, at the first waveInOpen, with the probing chatter
// of ALSA and JACK silenced through their own error hooks, and terminated at exit.
//
// Frames that arrive while no header is queued are lost (PortAudio keeps no backlog).

#include "platform/WaveInDevice.h"

#include <memory>

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn();
