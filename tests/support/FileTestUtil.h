#pragma once

// Helpers of the recording-file tests: reading files back, the expected WAV header spelled out
// byte by byte, recognisable block contents, and running a step in a child process (for a real
// file-size limit, a real crash, another user).

#include "platform/LittleEndian.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace filetest {

using wavbytes::WavHeader;

inline std::vector<uint8_t> ReadAll(const std::string& strPath) {
    std::vector<uint8_t> bytes;
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(nFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(nFd);
    return bytes;
}

inline std::vector<uint8_t> ReadAt(const std::string& strPath, uint64_t nOffset, size_t cb) {
    std::vector<uint8_t> bytes(cb);
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = nFd < 0 ? -1 : ::pread(nFd, bytes.data(), cb, off_t(nOffset));
    if (nFd >= 0)
        ::close(nFd);
    bytes.resize(n < 0 ? 0 : size_t(n));
    return bytes;
}

inline bool WriteAll(const std::string& strPath, const std::string& strText) {
    const int nFd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0)
        return false;
    const bool bOk = ::write(nFd, strText.data(), strText.size()) == ssize_t(strText.size());
    ::close(nFd);
    return bOk;
}

inline std::string ReadText(const std::string& strPath) {
    const auto bytes = ReadAll(strPath);
    return std::string(bytes.begin(), bytes.end());
}

inline bool Exists(const std::string& strPath) {
    struct stat st {};
    return ::lstat(strPath.c_str(), &st) == 0;
}

inline uint64_t FileSize(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 ? uint64_t(st.st_size) : UINT64_MAX;
}

// The names in a directory, "." and ".." left out.
inline std::set<std::string> Entries(const std::string& strDir) {
    std::set<std::string> names;
    if (DIR* pDir = ::opendir(strDir.c_str())) {
        while (const dirent* pEntry = ::readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..")
                names.insert(strName);
        }
        ::closedir(pDir);
    }
    return names;
}

// Sets or clears a directory's immutable flag (chattr +i): nothing in it can be removed.
inline bool SetImmutable(const std::string& strDir, bool bOn) {
    const int fd = ::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int nFlags = 0;
    bool bOk = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &nFlags) == 0;
    nFlags = bOn ? nFlags | FS_IMMUTABLE_FL : nFlags & ~FS_IMMUTABLE_FL;
    bOk = bOk && ::ioctl(fd, FS_IOC_SETFLAGS, &nFlags) == 0;
    if (fd >= 0)
        ::close(fd);
    return bOk;
}

// What a shell command writes on its standard output (its errors dropped), as it is.
inline std::string Shell(const std::string& strCommand) {
    std::string strOut;
    if (FILE* p = ::popen((strCommand + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            strOut.append(buffer, n);
        ::pclose(p);
    }
    return strOut;
}

// The same without the line ends after its last line: one answer of a tool.
inline std::string ShellLine(const std::string& strCommand) {
    std::string str = Shell(strCommand);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t nOffset) {
    return ReadLe32(bytes.data() + nOffset);
}

// Block contents that tell every block, and every offset in it, apart.
inline uint8_t PatternByte(uint32_t nSerial, uint32_t j) {
    return uint8_t(nSerial * 167u + j * 13u + (j >> 9));
}

inline void Stamp(uint8_t* pBlock, uint32_t nSerial, uint32_t cb) {
    for (uint32_t j = 0; j < cb; ++j)
        pBlock[j] = PatternByte(nSerial, j);
}

// `cb` bytes at `p` are blocks of `nBlockBytes` stamped with the serials nFirst, nFirst + 1...
// (the last one possibly partial).
inline ::testing::AssertionResult HoldsSerials(const uint8_t* p, uint64_t cb, uint32_t nFirst,
                                               uint32_t nBlockBytes) {
    for (uint64_t i = 0; i < cb; ++i) {
        const uint32_t nSerial = nFirst + uint32_t(i / nBlockBytes);
        const uint32_t j = uint32_t(i % nBlockBytes);
        if (p[i] != PatternByte(nSerial, j))
            return ::testing::AssertionFailure() << "byte " << i << " of the data is not byte " << j
                                                 << " of block serial " << nSerial;
    }
    return ::testing::AssertionSuccess();
}

// Runs `fn` in a forked child and hands back what it returned (a trivially copyable value), or
// nothing when the child did not exit normally. The child ends with _exit: no destructors of
// the parent's objects (the test's scratch directory) run in it.
template <class TResult, class TFn> std::optional<TResult> RunInChild(TFn fn) {
    static_assert(std::is_trivially_copyable_v<TResult>);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        const TResult result = fn();
        const bool bSent = ::write(fds[1], &result, sizeof result) == ssize_t(sizeof result);
        ::_exit(bSent ? 0 : 99);
    }
    ::close(fds[1]);
    TResult result{};
    size_t nGot = 0;
    while (nGot < sizeof result) {
        const ssize_t n =
            ::read(fds[0], reinterpret_cast<char*>(&result) + nGot, sizeof result - nGot);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nGot += size_t(n);
    }
    ::close(fds[0]);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (nGot != sizeof result || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return std::nullopt;
    return result;
}

} // namespace filetest
