#include "platform/FileOps.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRetrying(const char* pszPath, int nFlags, mode_t nMode) noexcept {
    int nFd;
    do {
        nFd = ::open(pszPath, nFlags | O_CLOEXEC, nMode);
    } while (nFd < 0 && errno == EINTR);
    return nFd;
}

std::string DirectoryOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    if (nSlash == 0)
        return "/";
    return strPath.substr(0, nSlash);
}

namespace {

bool SyncDirectoryOf(const std::string& strPath) noexcept {
    CUniqueFd dir(OpenRetrying(DirectoryOf(strPath).c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.Valid())
        return false;
    // Some file systems cannot flush a directory and say so with EINVAL; nothing is lost there.
    return ::fsync(dir.Get()) == 0 || errno == EINVAL;
}

} // namespace

// A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignored, the
// write returns short (or fails with EFBIG) and the recording ends with a valid file instead.
// Done once, and only over the default, so a disposition the program set on purpose stands.
void IgnoreFileSizeSignal() noexcept {
    static const bool s_bDone = [] {
        struct sigaction old {};
        if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
        return true;
    }();
    (void)s_bDone;
}

namespace fileops_detail {

bool MoveByLink(const std::string& strSrc, const std::string& strDst) {
    if (::link(strSrc.c_str(), strDst.c_str()) != 0)
        return false; // EEXIST, EXDEV, or no hard links on this file system
    if (::unlink(strSrc.c_str()) != 0) {
        // Both names now lead to the file; take the new one back so nothing changed.
        ::unlink(strDst.c_str());
        return false;
    }
    return true;
}

} // namespace fileops_detail

bool MoveFileNoReplace(const std::string& strSrc, const std::string& strDst) {
    if (::renameat2(AT_FDCWD, strSrc.c_str(), AT_FDCWD, strDst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return fileops_detail::MoveByLink(strSrc, strDst);
}

bool IsSameFile(const std::string& strA, const std::string& strB) {
    struct stat a {};
    struct stat b {};
    return ::stat(strA.c_str(), &a) == 0 && ::stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool DeleteFile(const std::string& strPath) {
    return ::unlink(strPath.c_str()) == 0;
}

bool SyncFile(const std::string& strPath) {
    CUniqueFd file(OpenRetrying(strPath.c_str(), O_RDONLY));
    if (!file.Valid() || ::fsync(file.Get()) != 0)
        return false;
    return SyncDirectoryOf(strPath);
}
