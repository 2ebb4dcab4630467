#pragma once

// The temporary WAV recording file, fed from the capture ring: the buffered past (the pre-roll)
// first, then every newer block as it completes. A recording is one BeginRecordingFile, any
// number of FlushBlocks (one per arriving block before the ring advances and one per capture
// retry while the device is away, bounded; all pending blocks when the device stops), and one
// FinishRecordingFile.
//
// The file is a RIFF "WAVE" file with a 16-byte "fmt " chunk taken from g_waveFormat and a
// "data" chunk of whole ring blocks, oldest first (a partial last block only after a write that
// came back short). Two guarantees beyond a plain chunk writer:
//   - After every flush that wrote anything, the RIFF and data sizes in the header are
//     rewritten to what the file holds, so a file left behind by a crash plays whole.
//   - The data never grows past kMaxDataBytes, the most a RIFF size field can state: the block
//     that would cross it is not written and the flush reports FlushResult::SizeLimit.

#include "capture/CaptureRing.h"
#include "platform/Mmio.h"
#include "platform/UniqueFd.h"
#include "recording/WavHeader.h"

#include <cstdint>
#include <string>

enum class FlushResult {
    Ok,          // every block taken was written whole
    WriteFailed, // a block write came back short; m_nFileNext still names that block
    SizeLimit,   // the next block would take the data past kMaxDataBytes; it was not written
};

class CRecordingFile {
public:
    static constexpr uint64_t kMaxDataBytes = kWavMaxDataBytes;
    static constexpr uint32_t kMaxBlocks = uint32_t(kMaxDataBytes / kBlockBytes); // 97391
    // The most blocks a flush writes for one arriving block (705600 bytes): the buffered past
    // reaches the disk fast (a 28-second pre-roll within 2 seconds, a 600-second one within 40),
    // and each arrival's work stays bounded. Each arrival adds one pending block, so the backlog
    // shrinks by 15 blocks per arrival.
    static constexpr uint32_t kFlushBlocksPerArrival = 16;

    // Creates a temporary file "kvt....tmp" in `strDirectory`, sets m_strTempFile, takes the
    // file's lock (see ReleaseTempFile), opens it into m_hmmio, writes the RIFF, "fmt " and "data"
    // headers (sizes of an empty file), and makes every buffered block of `ring` pending:
    // m_nFileNext = m_nOldest and m_nBlocksRecorded = the buffered count. False on any failure:
    // when no temporary file could be created nothing has changed; otherwise m_strTempFile names
    // the file, and m_hmmio may be open for the caller to close with CloseAfterFailedBegin. Only
    // while no file is open (false otherwise, changing nothing).
    bool BeginRecordingFile(const std::string& strDirectory, CCaptureRing& ring);
    // Why the last BeginRecordingFile could create no temporary file (GetTempFileName's errno:
    // EEXIST when every name is taken); 0 when it created one.
    int TempFileError() const noexcept { return m_nTempFileError; }

    // Writes pending blocks from m_nFileNext on, each with one write of kBlockBytes: at most
    // kFlushBlocksPerArrival unless `bFinal`, then all of them. Stops at the first write that comes
    // back short (WriteFailed) or at a block that would cross kMaxDataBytes (SizeLimit);
    // m_nFileNext then names the block that was not written whole. Once a short write has left part
    // of a block in the file, every later flush writes nothing and returns WriteFailed, so the data
    // never loses its frame alignment. WriteFailed when no file is open.
    FlushResult FlushBlocks(CCaptureRing& ring, bool bFinal);

    // Writes every pending block (whatever that flush's result), closes the data chunk and,
    // only if that succeeded, the RIFF chunk, then always closes the file: m_hmmio null,
    // m_nBlocksRecorded 0, m_strTempFile unchanged. True when both chunks closed.
    // False, changing nothing, when no file is open.
    bool FinishRecordingFile(CCaptureRing& ring);

    // The temporary file's exclusive flock(2) is held on a read-only descriptor of its own,
    // from the file's creation until the take has been saved or deleted, also while the save
    // dialog is open after the file was finished: another recorder's search for recordings left
    // by a crash (recording/UnsavedRecordings.h) passes over a file locked this way. The write
    // handle m_hmmio therefore opens without MMIO_DENYWRITE; its close still marks the finish.
    // Empties m_strTempFile and lets the lock go: call it once the file has been moved, copied
    // or deleted.
    void ReleaseTempFile() noexcept;
    bool HoldsTempFileLock() const noexcept { return m_tempLock.Valid(); }
    // The lock's descriptor, open for reading the temporary file until ReleaseTempFile: the
    // save reads the take from it, wherever the file's directory has gone meanwhile.
    int TempFileFd() const noexcept { return m_tempLock.Get(); }

    // The caller's close after a failed BeginRecordingFile.
    void CloseAfterFailedBegin() noexcept { m_hmmio.reset(); }

    bool IsOpen() const noexcept { return m_hmmio != nullptr; }

    // Sample bytes in the open file (the partial block of a short write included); 0 when
    // none is open.
    uint64_t DataBytes() const noexcept;

    // For tests of the size limit: moves the write position on by `nBlocks` blocks of silence,
    // left as a hole in the file (no disk space is used), and counts them as recorded.
    bool SkipSilentBlocksForTest(uint32_t nBlocks);

    CMmioHandle m_hmmio; // the open recording file; null when none is open
    MMCKINFO m_ckRiff{};
    MMCKINFO m_ckData{};
    uint32_t m_nBlocksRecorded = 0; // blocks of music in the recording, the pre-roll included
    std::string m_strTempFile;      // full path of the temporary file; empty when there is none

private:
    CUniqueFd m_tempLock;
    int m_nTempFileError = 0;
};
