#include "platform/FileOps.h"

#include "platform/TempFile.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int OpenRetrying(const char* pszPath, int nFlags, mode_t nMode = 0) noexcept {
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

bool SyncDirectoryOf(const std::string& strPath) noexcept {
    CUniqueFd dir(OpenRetrying(DirectoryOf(strPath).c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.Valid())
        return false;
    // Some file systems cannot flush a directory and say so with EINVAL; nothing is lost there.
    return ::fsync(dir.Get()) == 0 || errno == EINVAL;
}

bool CopyData(int nFrom, int nTo) noexcept {
    constexpr size_t kChunk = 256 * 1024;
    const std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[kChunk]);
    if (!pBuffer)
        return false;
    for (;;) {
        ssize_t nRead = ::read(nFrom, pBuffer.get(), kChunk);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return false;
        if (nRead == 0)
            return true;
        // The whole of what was read must land; a write that comes back short is continued and
        // reaches its real error (ENOSPC, EFBIG) on the next call.
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t n = ::write(nTo, pBuffer.get() + nDone, size_t(nRead - nDone));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            nDone += n;
        }
    }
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

bool CopyFileReplace(const std::string& strSrc, const std::string& strDst) {
    IgnoreFileSizeSignal();
    CUniqueFd src(OpenRetrying(strSrc.c_str(), O_RDONLY));
    struct stat st {};
    if (!src.Valid() || ::fstat(src.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    std::string strTemp;
    if (!GetTempFileName(DirectoryOf(strDst), kTempFilePrefix, strTemp))
        return false;
    CUniqueFd temp(OpenRetrying(strTemp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW));
    const bool bCopied = temp.Valid() && CopyData(src.Get(), temp.Get()) &&
                         ::fchmod(temp.Get(), st.st_mode & 0777) == 0 && ::fsync(temp.Get()) == 0 &&
                         temp.Close() && ::rename(strTemp.c_str(), strDst.c_str()) == 0;
    if (!bCopied) {
        ::unlink(strTemp.c_str());
        return false;
    }
    SyncDirectoryOf(strDst);
    return true;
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
