#pragma once

// What the encoders' module (vantorel-encode.so, built from AudioEncode.cpp) hands the program
// that loads it (AudioEncodeLoader.cpp): one table of its calls, reached through the one symbol
// it exports. Program and module come from the same build; the version still guards against a
// module of another one left in the program's folder.

#include "platform/AudioEncode.h"

#include <cstdint>

inline constexpr uint32_t kAudioEncodeModuleVersion = 1;
inline constexpr char kAudioEncodeModuleFile[] = "vantorel-encode.so";
inline constexpr char kAudioEncodeModuleEntry[] = "VantorelAudioEncodeModule";

struct CAudioEncodeModule {
    uint32_t nVersion; // kAudioEncodeModuleVersion
    uint32_t nSize;    // sizeof(CAudioEncodeModule)
    bool (*pfnEncode)(const CAudioSource&, EAudioFormat, int, const CAudioTags&,
                      const CCodecControl&, CCodecError&);
    bool (*pfnVerify)(const CAudioSource&, EAudioFormat, int, const CCodecControl&, CCodecError&);
    bool (*pfnEncodeMp3ThroughShortWrites)(const CAudioSource&, int, CCodecError&);
};
