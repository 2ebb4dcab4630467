/*
 * Searches a short list of directories for a module, opens it and looks up its entry, reporting
 * failure through strError. The first directory that holds the file decides: if it cannot be
 * loaded from there, later directories are not tried.
 */
#include "platform/ProgramModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

std::string ProgramDir() {
    char szPath[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0)
        return {};
    const std::string strPath(szPath, size_t(n));
    return strPath.substr(0, strPath.rfind('/'));
}

// Beside the program (the build tree, a copy of the program's folder), then where the package
// installs it.
std::vector<std::string> ModuleDirs(const std::string& strTestDir) {
    // A test directory replaces the usual places, so a test cannot pick up an installed module by
    // accident.
    if (!strTestDir.empty())
        return {strTestDir};
    const std::string strDir = ProgramDir();
    if (strDir.empty())
        return {};
    return {strDir, strDir + "/" VANTOREL_MODULE_RELDIR};
}

} // namespace

CProgramModuleEntry LoadProgramModule(const char* pszFile, const char* pszEntry,
                                      const std::string& strTestDir) {
    CProgramModuleEntry loaded;
    std::string strLooked;
    for (const std::string& strDir : ModuleDirs(strTestDir)) {
        const std::string strPath = strDir + "/" + pszFile;
        if (::access(strPath.c_str(), F_OK) != 0) {
            strLooked += (strLooked.empty() ? "" : ", ") + strDir;
            continue;
        }
        loaded.strPath = strPath;
        // RTLD_NOW makes unresolved functions fail here, where they can be reported, and not at a
        // later call.
        void* pHandle = ::dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pHandle == nullptr) {
            // Read once into a variable, since dlerror clears the message it returns.
            const char* pszError = ::dlerror();
            loaded.strError = pszError != nullptr ? pszError : strPath;
            return loaded;
        }
        loaded.pfnEntry = ::dlsym(pHandle, pszEntry);
        if (loaded.pfnEntry == nullptr) {
            ::dlclose(pHandle);
            loaded.strError = strPath + " belongs to another version of the program";
            return loaded;
        }
        // Set only on success, so a result without an entry carries no handle to unload.
        loaded.pHandle = pHandle;
        return loaded;
    }
    loaded.strError = std::string(pszFile) + " was not found in " +
                      (strLooked.empty() ? std::string("the program's folder") : strLooked);
    return loaded;
}

void UnloadProgramModule(void* pHandle) {
    ::dlclose(pHandle);
}
