#pragma once

// A module of the program's own (a shared object built beside the program, installed into
// <libdir>/vantorel/), loaded on first use so that a process that never needs it never maps it
// or the libraries it links. The module exports one entry; the caller checks what it returns.

#include <cstdint>
#include <string>

struct CProgramModuleEntry {
    void* pHandle = nullptr;  // dlopen's handle, for a caller that refuses what the entry gives
    void* pfnEntry = nullptr; // the entry's address; null when the module was not loaded
    std::string strPath;      // the file loaded, or tried
    std::string strError;     // why there is no entry
};

// Loads pszFile from strTestDir when that is set, else from the program's folder, then from
// where the package installs it, and looks up pszEntry in it. The module is never unloaded:
// the libraries it links hold state of their own.
CProgramModuleEntry LoadProgramModule(const char* pszFile, const char* pszEntry,
                                      const std::string& strTestDir);

// Lets go of a module whose entry gave nothing this build can use.
void UnloadProgramModule(void* pHandle);

// A module's table, as its entry returns it, or why there is none.
template <class TModule> struct CLoadedProgramModule {
    const TModule* pModule = nullptr;
    std::string strError;
};

// Loads the module as LoadProgramModule does and calls its entry, which returns the module's
// table. The table is taken only when its version and size (its first two fields) are this
// build's; a module of another build is let go again.
template <class TModule>
CLoadedProgramModule<TModule> LoadProgramModuleTable(const char* pszFile, const char* pszEntry,
                                                     const std::string& strTestDir,
                                                     uint32_t nVersion) {
    CLoadedProgramModule<TModule> loaded;
    const CProgramModuleEntry entry = LoadProgramModule(pszFile, pszEntry, strTestDir);
    if (entry.pfnEntry == nullptr) {
        loaded.strError = entry.strError;
        return loaded;
    }
    using EntryFn = const TModule* (*)();
    const TModule* pModule = reinterpret_cast<EntryFn>(entry.pfnEntry)();
    if (pModule == nullptr || pModule->nVersion != nVersion || pModule->nSize != sizeof(TModule)) {
        UnloadProgramModule(entry.pHandle);
        loaded.strError = entry.strPath + " belongs to another version of the program";
        return loaded;
    }
    loaded.pModule = pModule;
    return loaded;
}
