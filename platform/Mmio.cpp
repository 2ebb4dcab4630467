/*
 * Writes RIFF chunks straight to a file descriptor through pwrite, keeping the write position in
 * the handle and not in the kernel. A chunk's header goes out first with whatever size its record
 * holds; data then follows at the position, and closing the chunk works out its real size from how
 * far the position has come and patches the header. The position is thus taken as the end of the
 * chunk, so inner chunks must be closed before the outer one. Patching a size field writes at its
 * own offset and leaves the position alone, so sizes can be refreshed between data writes.
 */
#include "platform/Mmio.h"

#include "platform/FileOps.h"
#include "platform/LittleEndian.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct MmioFile {
    MmioFile() = default;
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;
    // Covers the early returns of mmioOpen, where the descriptor is open but the handle is never
    // given out. mmioClose sets m_nFd to -1 first, so nothing is closed twice.
    ~MmioFile() {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }

    int m_nFd = -1;
    uint64_t m_nPos = 0; // every write is a pwrite at this offset
};

namespace {

MmioPwriteFn g_pfnPwrite = &::pwrite;

// Writes `cb` bytes at `nPos`, continuing a write that came back short (network and FUSE file
// systems return them) and one interrupted by a signal, until all is written or the system
// reports an error or writes nothing. Returns the count written; -1 when nothing was, with errno
// from the failing call.
ssize_t PwriteOnce(int nFd, const void* pData, size_t cb, uint64_t nPos) noexcept {
    const auto* p = static_cast<const uint8_t*>(pData);
    size_t nDone = 0;
    while (nDone < cb) {
        const ssize_t n = g_pfnPwrite(nFd, p + nDone, cb - nDone, off_t(nPos + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the loop too, or a write that makes no progress would repeat forever. If 5 of
        // 12 bytes are written before an error, the result is 5, so the caller can still move its
        // position past them.
        if (n <= 0)
            return nDone > 0 ? ssize_t(nDone) : n;
        nDone += size_t(n);
    }
    return ssize_t(nDone);
}

bool PwriteAll(int nFd, const void* pData, size_t cb, uint64_t nPos) noexcept {
    return PwriteOnce(nFd, pData, cb, nPos) == ssize_t(cb);
}

// The size field of the chunk whose data begins at `nDataOffset`.
bool WriteSizeField(HMMIO hmmio, uint32_t nDataOffset, uint32_t nSize) noexcept {
    // The subtraction below is unsigned: an offset under 4 would wrap to nearly 4 GiB.
    if (nDataOffset < 4)
        return false;
    uint8_t field[4];
    WriteLe32(field, nSize);
    return PwriteAll(hmmio->m_nFd, field, sizeof field, nDataOffset - 4);
}

} // namespace

HMMIO mmioOpen(const char* pszPath, uint32_t nFlags) noexcept {
    if (!pszPath)
        return nullptr;
    IgnoreFileSizeSignal();

    int nOpenFlags = O_CLOEXEC;
    const bool bWrite = (nFlags & (MMIO_WRITE | MMIO_READWRITE)) != 0;
    if (nFlags & MMIO_READWRITE)
        nOpenFlags |= O_RDWR;
    else if (nFlags & MMIO_WRITE)
        nOpenFlags |= O_WRONLY;
    else
        nOpenFlags |= O_RDONLY;
    if (bWrite)
        nOpenFlags |= O_NOFOLLOW;
    // O_TRUNC is left out on purpose: open would empty the file before the type check and the lock
    // below could refuse it.
    if (nFlags & MMIO_CREATE)
        nOpenFlags |= O_CREAT;

    auto pFile = std::make_unique<MmioFile>();
    do {
        pFile->m_nFd = ::open(pszPath, nOpenFlags, 0644);
    } while (pFile->m_nFd < 0 && errno == EINTR);
    if (pFile->m_nFd < 0)
        return nullptr;

    struct stat st {};
    // A pipe or other special file has no offsets for pwrite to write at, so only regular files
    // pass.
    if (::fstat(pFile->m_nFd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;

    if (nFlags & MMIO_DENYWRITE) {
        int r;
        do {
            r = ::flock(pFile->m_nFd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        // Held by another writer: refuse. A file system without flock gives no protection to
        // lose, so that case goes on.
        if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP)
            return nullptr;
    }
    if ((nFlags & MMIO_CREATE) && ::ftruncate(pFile->m_nFd, 0) != 0)
        return nullptr;
    return pFile.release();
}

MMRESULT mmioCreateChunk(HMMIO hmmio, MMCKINFO* pck, uint32_t nFlags) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    if (!pck)
        return MMSYSERR_INVALPARAM;

    FOURCC ckid = pck->ckid;
    size_t cbHeader = 8;
    if (nFlags & MMIO_CREATERIFF) {
        ckid = kFourccRiff;
        cbHeader = 12;
    } else if (nFlags & MMIO_CREATELIST) {
        ckid = kFourccList;
        cbHeader = 12;
    }
    // The data begins 8 bytes on even for RIFF and LIST, so their fccType counts towards their
    // size. A RIFF chunk at 0 has its data at 8 and leaves the position at 12; a chunk created
    // there has its data at 20.
    const uint64_t nDataOffset = hmmio->m_nPos + 8;
    if (nDataOffset > UINT32_MAX)
        return MMIOERR_CHUNKTOOLARGE;

    uint8_t header[12];
    WriteLe32(header, ckid);
    WriteLe32(header + 4, pck->cksize);
    WriteLe32(header + 8, pck->fccType);
    const ssize_t n = PwriteOnce(hmmio->m_nFd, header, cbHeader, hmmio->m_nPos);
    // A header cut short still moves the position, which keeps it behind the last byte written;
    // *pck stays unchanged in that case.
    if (n > 0)
        hmmio->m_nPos += uint64_t(n);
    if (n != ssize_t(cbHeader))
        return MMIOERR_CANNOTWRITE;

    pck->ckid = ckid;
    pck->dwDataOffset = uint32_t(nDataOffset);
    pck->dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

int32_t mmioWrite(HMMIO hmmio, const void* pData, int32_t cb) noexcept {
    if (!hmmio || cb < 0 || (cb > 0 && !pData))
        return -1;
    if (cb == 0)
        return 0;
    const ssize_t n = PwriteOnce(hmmio->m_nFd, pData, size_t(cb), hmmio->m_nPos);
    if (n < 0)
        return -1;
    hmmio->m_nPos += uint64_t(n);
    return int32_t(n);
}

int64_t mmioSeek(HMMIO hmmio, int64_t nOffset, int nOrigin) noexcept {
    if (!hmmio)
        return -1;
    int64_t nBase;
    if (nOrigin == SEEK_SET)
        nBase = 0;
    else if (nOrigin == SEEK_CUR)
        nBase = int64_t(hmmio->m_nPos);
    else
        return -1;
    if ((nOffset < 0 && -nOffset > nBase) || (nOffset > 0 && nOffset > INT64_MAX - nBase))
        return -1;
    // No system call is made, so a position past the end of the file is accepted here.
    hmmio->m_nPos = uint64_t(nBase + nOffset);
    return int64_t(hmmio->m_nPos);
}

MMRESULT mmioAscend(HMMIO hmmio, MMCKINFO* pck, uint32_t /*nFlags*/) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    if (!pck || hmmio->m_nPos < pck->dwDataOffset)
        return MMSYSERR_INVALPARAM;

    // With data at 44 and the position at 1045 the size is 1001. The pad byte goes to 1045 and the
    // position becomes 1046, while the size field still says 1001; the enclosing chunk counts the
    // pad, as its size comes from the position. If the pad cannot be written, the file is cut to
    // 1044 and the size becomes 1000.
    uint64_t nSize = hmmio->m_nPos - pck->dwDataOffset;
    if (nSize > UINT32_MAX)
        return MMIOERR_CHUNKTOOLARGE;

    if (nSize & 1) {
        static constexpr uint8_t kPad = 0;
        if (PwriteAll(hmmio->m_nFd, &kPad, 1, hmmio->m_nPos)) {
            ++hmmio->m_nPos;
        } else {
            // No room for the pad byte: drop the odd last byte so the chunk closes whole. Only
            // where the chunk ends the file, so nothing behind it is cut.
            struct stat st {};
            if (::fstat(hmmio->m_nFd, &st) != 0 || uint64_t(st.st_size) != hmmio->m_nPos ||
                ::ftruncate(hmmio->m_nFd, off_t(hmmio->m_nPos - 1)) != 0)
                return MMIOERR_CANNOTWRITE;
            --hmmio->m_nPos;
            --nSize;
        }
    }
    // A header that already states the right size costs no further write.
    if (nSize != pck->cksize) {
        if (!WriteSizeField(hmmio, pck->dwDataOffset, uint32_t(nSize)))
            return MMIOERR_CANNOTWRITE;
        pck->cksize = uint32_t(nSize);
    }
    pck->dwFlags &= ~MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioWriteProvisionalSizes(HMMIO hmmio, const MMCKINFO* pckOuter,
                                   const MMCKINFO* pckInner) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    if (!pckOuter || !pckInner || pckOuter->dwDataOffset > pckInner->dwDataOffset ||
        hmmio->m_nPos < pckInner->dwDataOffset)
        return MMSYSERR_INVALPARAM;
    const uint64_t nOuter = hmmio->m_nPos - pckOuter->dwDataOffset;
    const uint64_t nInner = hmmio->m_nPos - pckInner->dwDataOffset;
    // The outer data begins no later than the inner, so nOuter is the larger size and this one
    // check covers both.
    if (nOuter > UINT32_MAX)
        return MMIOERR_CHUNKTOOLARGE;
    // With the position at 1044 and data offsets 8 and 44, the inner field gets 1000 and the outer
    // 1036.
    if (!WriteSizeField(hmmio, pckInner->dwDataOffset, uint32_t(nInner)) ||
        !WriteSizeField(hmmio, pckOuter->dwDataOffset, uint32_t(nOuter)))
        return MMIOERR_CANNOTWRITE;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioTruncate(HMMIO hmmio, uint64_t nSize) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    // Keeps the position within what mmioSeek can return as a signed 64-bit number.
    if (nSize > uint64_t(INT64_MAX))
        return MMSYSERR_INVALPARAM;
    hmmio->m_nPos = nSize;
    int r;
    do {
        r = ::ftruncate(hmmio->m_nFd, off_t(nSize));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

MMRESULT mmioSync(HMMIO hmmio) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    int r;
    do {
        r = ::fsync(hmmio->m_nFd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

MmioPwriteFn mmioSetPwriteForTest(MmioPwriteFn pfn) noexcept {
    const MmioPwriteFn pfnOld = g_pfnPwrite;
    g_pfnPwrite = pfn ? pfn : &::pwrite;
    return pfnOld;
}

MMRESULT mmioClose(HMMIO hmmio, uint32_t /*nFlags*/) noexcept {
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    // Takes the handle over, so its memory is freed on return whatever close reports.
    std::unique_ptr<MmioFile> pFile(hmmio);
    // close(2) is not retried after EINTR on Linux: the descriptor is gone either way.
    const int r = ::close(pFile->m_nFd);
    // Keeps the destructor from closing the number again, which by then could belong to a file
    // opened by another thread.
    pFile->m_nFd = -1;
    return r == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}
