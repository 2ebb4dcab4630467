#include "platform/AudioEncodeModule.h"

// The encoders' module exports this one symbol (everything else is hidden): the program loads
// the codec libraries only through it.
extern "C" __attribute__((visibility("default"))) const CAudioEncodeModule*
VantorelAudioEncodeModule() {
    static const CAudioEncodeModule kModule{
        kAudioEncodeModuleVersion,
        sizeof(CAudioEncodeModule),
        &EncodeRecording,
        &VerifyEncoded,
        &audioencode_detail::EncodeMp3ThroughShortWrites,
    };
    return &kModule;
}
