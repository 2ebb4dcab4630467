#pragma once

// Real file systems mounted for a test, in a directory of its own: a tiny tmpfs that fills, a
// read-only one, and a loop-mounted ext4 that can be frozen (fsfreeze) and thawed. They need
// root and loop devices; where those are missing, Mount() returns false and Why() says why, for
// the test to skip with. Everything is unmounted (and thawed first) when the object ends.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace filetest {

class CScratchMount {
public:
    enum class EKind { Tmpfs, ReadOnlyTmpfs, LoopExt4 };

    CScratchMount() = default;
    CScratchMount(const CScratchMount&) = delete;
    CScratchMount& operator=(const CScratchMount&) = delete;
    ~CScratchMount() { Unmount(); }

    // Mounts a file system of `nBytes` at `strDir` (created here).
    bool Mount(EKind eKind, const std::string& strDir, uint64_t nBytes) {
        m_strDir = strDir;
        if (::geteuid() != 0)
            return Fail("needs root to mount a file system");
        ::mkdir(strDir.c_str(), 0755);
        if (eKind == EKind::LoopExt4) {
            m_strImage = strDir + ".img";
            const int fd = ::open(m_strImage.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, off_t(nBytes)) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return Fail("cannot create the image file");
            }
            ::close(fd);
            if (!Run("mkfs.ext4 -q -F '" + m_strImage + "' >/dev/null 2>&1"))
                return Fail("mkfs.ext4 failed (is e2fsprogs installed?)");
            if (!Run("mount -o loop '" + m_strImage + "' '" + strDir + "' >/dev/null 2>&1"))
                return Fail("loop mount failed (no loop devices here?)");
        } else {
            const std::string strOptions = "size=" + std::to_string(nBytes) + ",mode=0755";
            if (::mount("tmpfs", strDir.c_str(), "tmpfs", 0, strOptions.c_str()) != 0)
                return Fail(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        }
        m_bMounted = true;
        return true;
    }

    // Makes a mounted file system read-only (after files were put on it).
    bool RemountReadOnly() {
        return ::mount(nullptr, m_strDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // fsfreeze: every write (and every change of a name) on it waits until Thaw.
    bool Freeze() {
        const int fd = ::open(m_strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool bOk = fd >= 0 && ::ioctl(fd, FIFREEZE, 0) == 0;
        if (fd >= 0)
            ::close(fd);
        m_bFrozen = m_bFrozen || bOk;
        return bOk;
    }
    bool Thaw() {
        if (!m_bFrozen)
            return true;
        const int fd = ::open(m_strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool bOk = fd >= 0 && ::ioctl(fd, FITHAW, 0) == 0;
        if (fd >= 0)
            ::close(fd);
        m_bFrozen = !bOk;
        return bOk;
    }

    void Unmount() {
        Thaw();
        if (m_bMounted)
            ::umount2(m_strDir.c_str(), MNT_DETACH);
        m_bMounted = false;
        if (!m_strImage.empty())
            ::unlink(m_strImage.c_str());
        m_strImage.clear();
    }

    const std::string& Dir() const { return m_strDir; }
    const std::string& Why() const { return m_strWhy; }

private:
    bool Fail(std::string strWhy) {
        m_strWhy = std::move(strWhy);
        return false;
    }
    static bool Run(const std::string& strCommand) {
        const int n = std::system(strCommand.c_str());
        return n != -1 && WIFEXITED(n) && WEXITSTATUS(n) == 0;
    }

    std::string m_strDir;
    std::string m_strImage;
    std::string m_strWhy;
    bool m_bMounted = false;
    bool m_bFrozen = false;
};

} // namespace filetest

// Mounts `mount` (a CScratchMount) for a test, or skips the test with the reason it cannot.
#define MOUNT_OR_SKIP(mount, kind, dir, bytes)                                                     \
    do {                                                                                           \
        if (!(mount).Mount(kind, dir, bytes))                                                      \
            GTEST_SKIP() << (mount).Why();                                                         \
    } while (false)
