#include "platform/WaveInPortAudioModule.h"
#include "platform/WaveInPortAudio.h"

// The PortAudio module exports this one symbol (everything else is hidden): the program loads
// PortAudio, ALSA and what they bring only through it.
extern "C" __attribute__((visibility("default"))) const CPortAudioModule*
VantorelPortAudioModule() {
    static const CPortAudioModule kModule{
        kPortAudioModuleVersion,
        sizeof(CPortAudioModule),
        &CreatePortAudioWaveIn,
        &PortAudioSources,
    };
    return &kModule;
}
