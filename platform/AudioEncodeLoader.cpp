#include "platform/AudioEncode.h"
#include "platform/AudioEncodeModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

// The program's side of the encoders: the codec libraries stay out of the process until a save
// or the save dialog's list of types needs them, then the module that links them is loaded
// once and kept (the libraries hold state of their own, so it is never unloaded).

namespace {

std::string g_strTestDir; // set by a test before the first use only

struct CLoadedModule {
    const CAudioEncodeModule* pModule = nullptr;
    std::string strError; // why there is none
};

std::string ProgramDir() {
    char szPath[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0)
        return {};
    const std::string strPath(szPath, size_t(n));
    return strPath.substr(0, strPath.rfind('/'));
}

// Beside the program (the build tree, a copy of the program's folder), then where the package
// installs it.
std::vector<std::string> ModuleDirs() {
    if (!g_strTestDir.empty())
        return {g_strTestDir};
    const std::string strDir = ProgramDir();
    if (strDir.empty())
        return {};
    return {strDir, strDir + "/" VANTOREL_ENCODE_MODULE_RELDIR};
}

CLoadedModule Load() {
    CLoadedModule loaded;
    std::string strLooked;
    for (const std::string& strDir : ModuleDirs()) {
        const std::string strPath = strDir + "/" + kAudioEncodeModuleFile;
        if (::access(strPath.c_str(), F_OK) != 0) {
            strLooked += (strLooked.empty() ? "" : ", ") + strDir;
            continue;
        }
        void* pHandle = ::dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pHandle == nullptr) {
            const char* pszError = ::dlerror();
            loaded.strError = pszError != nullptr ? pszError : strPath;
            return loaded;
        }
        const auto pfnEntry =
            reinterpret_cast<AudioEncodeModuleEntryFn>(::dlsym(pHandle, kAudioEncodeModuleEntry));
        const CAudioEncodeModule* pModule = pfnEntry != nullptr ? pfnEntry() : nullptr;
        if (pModule == nullptr || pModule->nVersion != kAudioEncodeModuleVersion ||
            pModule->nSize != sizeof(CAudioEncodeModule)) {
            ::dlclose(pHandle);
            loaded.strError = strPath + " belongs to another version of the program";
            return loaded;
        }
        loaded.pModule = pModule;
        return loaded;
    }
    loaded.strError = std::string(kAudioEncodeModuleFile) + " was not found in " +
                      (strLooked.empty() ? std::string("the program's folder") : strLooked);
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
