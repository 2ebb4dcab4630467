/*
 * Creates uniquely named empty files and recognises their names. The search starts at a random
 * number and walks through the whole range once, letting the exclusive open decide whether a name
 * is free, so no gap lies between test and creation.
 */
#include "platform/TempFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNames = 0x10000; // four hex digits

uint32_t RandomStart() noexcept {
    uint16_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == ssize_t(sizeof n))
        return n;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Used when the system has no random bytes ready; a poorer start only means more names tried.
    return uint32_t(ts.tv_nsec ^ ::getpid()) % kNames;
}

} // namespace

bool GetTempFileName(const std::string& strDir, const char* pszPrefix, std::string& strPath) {
    const std::string strPrefix = pszPrefix ? pszPrefix : "";
    if (strDir.empty() || strPrefix.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    std::string strBase = strDir;
    if (strBase.back() != '/')
        strBase += '/';
    strBase += strPrefix;

    const uint32_t nStart = RandomStart();
    for (uint32_t i = 0; i < kNames; ++i) {
        char szNumber[16];
        // The modulo wraps the range: from a start of FFFF the second name tried ends in 0000.tmp.
        std::snprintf(szNumber, sizeof szNumber, "%04X.tmp", (nStart + i) % kNames);
        std::string strCandidate = strBase + szNumber;
        int nFd;
        do {
            nFd = ::open(strCandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0644);
        } while (nFd < 0 && errno == EINTR);
        if (nFd >= 0) {
            ::close(nFd);
            strPath = std::move(strCandidate);
            return true;
        }
        // Only a taken name is worth another number; other errors would meet every candidate
        // alike.
        if (errno != EEXIST)
            return false; // missing, not a directory, not writable, full...
    }
    errno = EEXIST;
    return false;
}

bool IsTempFileName(const char* pszName, const char* pszPrefix) noexcept {
    const size_t nPrefix = std::strlen(pszPrefix);
    if (std::strncmp(pszName, pszPrefix, nPrefix) != 0)
        return false;
    const char* p = pszName + nPrefix;
    // A name that ends early fails here on its terminating zero, so nothing beyond it is read.
    for (int i = 0; i < 4; ++i, ++p) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')))
            return false;
    }
    return std::strcmp(p, ".tmp") == 0;
}
