#pragma once

// Owns a POSIX file descriptor and closes it at the end. -1 holds nothing.

#include <unistd.h>

class CUniqueFd {
public:
    explicit CUniqueFd(int nFd = -1) noexcept : m_nFd(nFd) {}
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd() { Reset(); }

    int Get() const noexcept { return m_nFd; }
    bool Valid() const noexcept { return m_nFd >= 0; }
    // Closes the descriptor held, if any, and takes nFd.
    void Reset(int nFd = -1) noexcept {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = nFd;
    }
    // Closes now and reports close(2)'s result, which can carry a late write error; false when
    // nothing was held.
    bool Close() noexcept {
        if (m_nFd < 0)
            return false;
        const int r = ::close(m_nFd);
        m_nFd = -1;
        return r == 0;
    }

private:
    int m_nFd;
};
