#include "settings/OptionChecks.h"

#include "capture/CaptureRing.h"
#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kBytesToMegabytes = 9.5367431640625e-07; // 2 to the power -20

// How many other names the probe tries when "test.txt" is taken.
constexpr int kProbeAlternatives = 100;

constexpr bool IsCSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class EProbe { Created, Taken, Failed };

// Creates strPath exclusively, then closes and deletes it, if it still is the file created here.
EProbe ProbeOnce(const std::string& strPath) {
    CUniqueFd fd(
        ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return errno == EEXIST ? EProbe::Taken : EProbe::Failed;
    struct stat created {};
    const bool bKnown = ::fstat(fd.Get(), &created) == 0;
    fd.Close();
    // Whatever took the name since it was created is not the probe's to delete.
    struct stat now {};
    if (bKnown && ::lstat(strPath.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino)
        ::unlink(strPath.c_str());
    return EProbe::Created;
}

} // namespace

double RamNeededMegabytes(uint32_t nSecs) noexcept {
    return static_cast<double>(CCaptureRing::BlocksForSecs(nSecs)) * kBlockBytes *
           kBytesToMegabytes;
}

std::string FormatRamNeeded(uint32_t nSecs) {
    if (!BufferSecsValid(nSecs))
        return kRamNeededUnknown;
    char szText[64];
    std::snprintf(szText, sizeof szText, "%.02f MB", RamNeededMegabytes(nSecs));
    return szText;
}

uint32_t AtoiUnsigned(const std::string& str) noexcept {
    size_t i = 0;
    while (i < str.size() && IsCSpace(str[i]))
        ++i;
    bool bNegative = false;
    if (i < str.size() && (str[i] == '+' || str[i] == '-')) {
        bNegative = str[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude that stops growing just past the range of int.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long nMagnitude = 0;
    for (; i < str.size() && str[i] >= '0' && str[i] <= '9'; ++i) {
        if (nMagnitude <= kLimit)
            nMagnitude = nMagnitude * 10 + (str[i] - '0');
    }
    long long nValue = bNegative ? -nMagnitude : nMagnitude;
    if (nValue > INT_MAX)
        nValue = INT_MAX;
    else if (nValue < INT_MIN)
        nValue = INT_MIN;
    return static_cast<uint32_t>(static_cast<int>(nValue));
}

std::string ProbePath(const std::string& strDir, const std::string& strName) {
    if (!strDir.empty() && strDir.back() == '/')
        return strDir + strName;
    return strDir + '/' + strName;
}

bool ProbeDirectoryWritable(const std::string& strDir) {
    // An empty directory names none: its probe path would be "/test.txt", which root could
    // create. A relative one names a different directory at every start (it resolves against
    // wherever the program was started), where a take left by a crash would never be found.
    if (strDir.empty() || strDir.front() != '/')
        return false;
    // "test.txt" first; when something of that name is there (the user's), other names show
    // the same.
    std::random_device device;
    std::mt19937 generator(device());
    for (int i = 0; i <= kProbeAlternatives; ++i) {
        char szName[64];
        std::snprintf(szName, sizeof szName, "vantorel-probe-%08x.tmp",
                      static_cast<unsigned>(generator()));
        switch (ProbeOnce(ProbePath(strDir, i == 0 ? kProbeFileName : szName))) {
        case EProbe::Created:
            return true;
        case EProbe::Failed:
            return false;
        case EProbe::Taken:
            break;
        }
    }
    return false;
}
