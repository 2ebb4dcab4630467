#pragma once

// RIFF chunk writing on a POSIX file descriptor: the multimedia-file calls the recording file is
// written with. What callers rely on:
//   - mmioOpen with MMIO_CREATE | MMIO_WRITE | MMIO_DENYWRITE gives a file truncated to zero
//     length, open for writing only, with an exclusive flock(2) that shuts out every other
//     writer that asks for one (a second MMIO_DENYWRITE open fails and leaves the file alone).
//   - There is no I/O buffer: each mmioWrite is pwrite(2) at the handle's position, so what it
//     reports written is in the file (in the page cache; only mmioSync calls fsync).
//   - A write that comes back short is continued until all is written or the system reports an
//     error (a full medium, the process's file-size limit, a removed medium): mmioWrite returns
//     the count written then, short only after such an error; -1 when nothing could be written.
//   - mmioOpen calls IgnoreFileSizeSignal (platform/FileOps.h): SIGXFSZ at its default becomes
//     ignored, once per process, so a write past RLIMIT_FSIZE comes back short or fails with
//     EFBIG instead of killing the program. A disposition the program chose itself stands.
//   - Offsets inside a RIFF file are 32-bit; a chunk that grows past 4 GiB cannot be closed.
// Every call runs on the caller's thread and blocks for the duration of its system calls; one
// handle is used by one thread at a time.

#include "platform/MmTypes.h"

#include <cstdint>
#include <cstdio> // SEEK_SET, SEEK_CUR
#include <memory>

#include <sys/types.h>

// Open flags. MMIO_CREATE | MMIO_WRITE | MMIO_DENYWRITE is 4129.
constexpr uint32_t MMIO_READ = 0x00000000;
constexpr uint32_t MMIO_WRITE = 0x00000001;
constexpr uint32_t MMIO_READWRITE = 0x00000002;
constexpr uint32_t MMIO_DENYWRITE = 0x00000020;
constexpr uint32_t MMIO_CREATE = 0x00001000;

// mmioCreateChunk flags.
constexpr uint32_t MMIO_CREATERIFF = 0x00000020;
constexpr uint32_t MMIO_CREATELIST = 0x00000040;

// Results of the calls below besides MMSYSERR_NOERROR (0), MMSYSERR_INVALHANDLE and
// MMSYSERR_INVALPARAM.
constexpr MMRESULT MMIOERR_CANNOTWRITE = 0x100;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = 0x101;
constexpr MMRESULT MMIOERR_CHUNKTOOLARGE = 0x102; // a chunk or offset beyond 32 bits

constexpr FOURCC kFourccRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kFourccList = mmioFOURCC('L', 'I', 'S', 'T');

// An open file. The handle is opaque; own it with CMmioHandle where a scope should close it.
struct MmioFile;
using HMMIO = MmioFile*;

// Opens `pszPath`. MMIO_CREATE creates the file when missing and truncates it (after the lock
// of MMIO_DENYWRITE is taken, so a refused open never truncates); a path whose last component is
// a symbolic link is refused whenever the file is opened for writing. Null on failure.
HMMIO mmioOpen(const char* pszPath, uint32_t nFlags) noexcept;

// Writes at the current position a chunk header: ckid and cksize from *pck; with
// MMIO_CREATERIFF (MMIO_CREATELIST) ckid becomes "RIFF" ("LIST") and fccType follows as the
// chunk's first 4 data bytes. Sets pck->dwDataOffset to the offset just behind ckid and cksize
// and marks pck->dwFlags with MMIO_DIRTY. 0 on success.
MMRESULT mmioCreateChunk(HMMIO hmmio, MMCKINFO* pck, uint32_t nFlags) noexcept;

// Writes `cb` bytes at the current position and moves the position on by the count written.
int32_t mmioWrite(HMMIO hmmio, const void* pData, int32_t cb) noexcept;

// Moves the position: SEEK_SET or SEEK_CUR. Returns the new position, or -1 for a negative
// result or another origin. mmioSeek(h, 0, SEEK_CUR) is the current position. Writing past the
// end of the file leaves a hole that reads as zero bytes.
int64_t mmioSeek(HMMIO hmmio, int64_t nOffset, int nOrigin) noexcept;

// Closes the chunk created with *pck: the bytes from pck->dwDataOffset to the current position
// are its size; when that differs from pck->cksize it is written into the chunk's size field and
// kept in pck->cksize. An odd size gets one zero pad byte after it. When the pad byte cannot be
// written (the medium is full, or the file-size limit is reached) and the chunk ends the file,
// its odd last byte is cut off instead, so the chunk still closes whole with an even size.
// Leaves the position just behind the chunk and clears MMIO_DIRTY. 0 on success.
MMRESULT mmioAscend(HMMIO hmmio, MMCKINFO* pck, uint32_t nFlags) noexcept;

// Rewrites the size fields of two open chunks, an outer one and the last one inside it, from
// the current position (everything written so far), without changing the records: two 4-byte
// writes at pckOuter->dwDataOffset - 4 and pckInner->dwDataOffset - 4, which for a WAV file's
// RIFF and "data" chunks are offsets 4 and 40. No pad byte is written. A file cut short after
// this call (a crash of the program) is a complete RIFF file of what it holds. 0 on success.
MMRESULT mmioWriteProvisionalSizes(HMMIO hmmio, const MMCKINFO* pckOuter,
                                   const MMCKINFO* pckInner) noexcept;

// Cuts the file to `nSize` bytes (or extends it with zero bytes) and moves the position there.
// The position moves even when ftruncate(2) fails. 0 on success.
MMRESULT mmioTruncate(HMMIO hmmio, uint64_t nSize) noexcept;

// fsync(2): what was written is on the medium. 0 on success.
MMRESULT mmioSync(HMMIO hmmio) noexcept;

// For tests of short writes: every write of this layer goes through `pfn` (pwrite's signature)
// in place of pwrite(2); null restores pwrite. Returns the function in use before. Not for use
// while another thread writes.
using MmioPwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
MmioPwriteFn mmioSetPwriteForTest(MmioPwriteFn pfn) noexcept;

// Closes the file and frees the handle; the flock goes with the descriptor. Non-zero when
// close(2) reported an error (the handle is freed all the same).
MMRESULT mmioClose(HMMIO hmmio, uint32_t nFlags) noexcept;

struct CMmioCloser {
    void operator()(HMMIO hmmio) const noexcept { mmioClose(hmmio, 0); }
};
// An owned handle: closed when it goes out of scope or is reset.
using CMmioHandle = std::unique_ptr<MmioFile, CMmioCloser>;
