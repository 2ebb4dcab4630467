#include "platform/AudioEncode.h"
#include "platform/AudioEncodeModule.h"

#include "platform/ProgramModule.h"

#include <string>

// The program's side of the encoders: the codec libraries stay out of the process until a save
// or the save dialog's list of types needs them, then the module that links them is loaded
// once and kept (the libraries hold state of their own, so it is never unloaded).

namespace {

std::string g_strTestDir; // set by a test before the first use only

using CLoadedModule = CLoadedProgramModule<CAudioEncodeModule>;

const CLoadedModule& Module() {
    static const CLoadedModule loaded = LoadProgramModuleTable<CAudioEncodeModule>(
        kAudioEncodeModuleFile, kAudioEncodeModuleEntry, g_strTestDir, kAudioEncodeModuleVersion);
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
