#include "platform/AudioEncode.h"
#include "platform/AudioEncodeModule.h"

#include "platform/ProgramModule.h"

#include <dlfcn.h>

#include <string>

// The program's side of the encoders: the codec libraries stay out of the process until a save
// or the save dialog's list of types needs them, then the module that links them is loaded
// once and kept (the libraries hold state of their own, so it is never unloaded).

namespace {

std::string g_strTestDir; // set by a test before the first use only

struct CLoadedModule {
    const CAudioEncodeModule* pModule = nullptr;
    std::string strError; // why there is none
};

CLoadedModule Load() {
    CLoadedModule loaded;
    const CProgramModuleEntry entry =
        LoadProgramModule(kAudioEncodeModuleFile, kAudioEncodeModuleEntry, g_strTestDir);
    if (entry.pfnEntry == nullptr) {
        loaded.strError = entry.strError;
        return loaded;
    }
    const CAudioEncodeModule* pModule =
        reinterpret_cast<AudioEncodeModuleEntryFn>(entry.pfnEntry)();
    if (pModule == nullptr || pModule->nVersion != kAudioEncodeModuleVersion ||
        pModule->nSize != sizeof(CAudioEncodeModule)) {
        ::dlclose(entry.pHandle);
        loaded.strError = entry.strPath + " belongs to another version of the program";
        return loaded;
    }
    loaded.pModule = pModule;
    return loaded;
}

const CLoadedModule& Module() {
    static const CLoadedModule loaded = Load();
    return loaded;
}

bool NoModule(CCodecError& error) {
    error = CCodecError{};
    error.eStage = ECodecStage::Setup;
    error.strDetail = Module().strError;
    return false;
}

} // namespace

bool EncodeRecording(const CAudioSource& source, EAudioFormat eFormat, int fdOut,
                     const CAudioTags& tags, const CCodecControl& control, CCodecError& error) {
    const CAudioEncodeModule* pModule = Module().pModule;
    if (pModule == nullptr)
        return NoModule(error);
    return pModule->pfnEncode(source, eFormat, fdOut, tags, control, error);
}

bool VerifyEncoded(const CAudioSource& source, EAudioFormat eFormat, int fdEncoded,
                   const CCodecControl& control, CCodecError& error) {
    const CAudioEncodeModule* pModule = Module().pModule;
    if (pModule == nullptr)
        return NoModule(error);
    return pModule->pfnVerify(source, eFormat, fdEncoded, control, error);
}

void SetAudioEncodeModuleDirForTest(std::string strDir) {
    g_strTestDir = std::move(strDir);
}

namespace audioencode_detail {
bool EncodeMp3ThroughShortWrites(const CAudioSource& source, int fdOut, CCodecError& error) {
    const CAudioEncodeModule* pModule = Module().pModule;
    if (pModule == nullptr)
        return NoModule(error);
    return pModule->pfnEncodeMp3ThroughShortWrites(source, fdOut, error);
}
} // namespace audioencode_detail
