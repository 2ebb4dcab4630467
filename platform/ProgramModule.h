#pragma once

// A module of the program's own (a shared object built beside the program, installed into
// <libdir>/vantorel/), loaded on first use so that a process that never needs it never maps it
// or the libraries it links. The module exports one entry; the caller checks what it returns.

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
