#pragma once

// The temporary WAV recording file, fed from the capture ring: the buffered past (the pre-roll)
// first, then every newer block as it completes. A recording is one BeginRecordingFile, then
// writes of pending blocks (WriteBlocks from the disk writer's thread, recording/DiskWriter.h,
// or FlushBlocks on the caller's), then CloseChunks and CloseFinished (or FinishRecordingFile,
// which does all three at once). The dialog's take is created by the disk writer on its own
// thread (CreateRecordingFile, the ring's side done by the dialog) and closed on the
// user-interface thread; between them the file belongs to the writer.
//
// The file is a RIFF "WAVE" file with a 16-byte "fmt " chunk taken from g_waveFormat and a
// "data" chunk of whole ring blocks, oldest first. Three guarantees beyond a plain chunk writer:
//   - After every write that added blocks, the RIFF and data sizes in the header are rewritten
//     to the whole blocks the file holds, so a file left behind by a crash plays whole.
//   - A block the disk takes only in part (full, a file-size limit, a removed medium) is cut off
//     again: the data is always whole blocks, also in a take that ended at a full disk.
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
    WriteFailed, // the disk refused a block; m_nFileNext still names that block
    SizeLimit,   // the next block would take the data past kMaxDataBytes; it was not written
};

class CRecordingFile {
public:
    static constexpr uint64_t kMaxDataBytes = kWavMaxDataBytes;
    static constexpr uint32_t kMaxBlocks = uint32_t(kMaxDataBytes / kBlockBytes); // 97391
    // The most blocks written between two rewrites of the header's sizes (705600 bytes): the
    // disk writer's batch, and FlushBlocks' bound unless final. A crash loses at most the batch
    // being written, and the writer publishes its progress at least this often.
    static constexpr uint32_t kFlushBlocksPerArrival = 16;

    // Creates a temporary file "kvt....tmp" in `strDirectory`, sets m_strTempFile, takes the
    // file's lock (see ReleaseTempFile), opens it into m_hmmio and writes the RIFF, "fmt " and
    // "data" headers (sizes of an empty file). False on any failure: when no temporary file
    // could be created nothing has changed; otherwise m_strTempFile names the file, and m_hmmio
    // may be open, for the caller to close with CloseAfterFailedBegin (or to remove the file
    // with RemoveAfterFailedCreate). Only while no file is open (false otherwise, changing
    // nothing). Touches no ring: the disk writer runs it on its own thread.
    bool CreateRecordingFile(const std::string& strDirectory);
    // CreateRecordingFile, then every buffered block of `ring` made pending: m_nFileNext =
    // m_nOldest and m_nBlocksRecorded = the buffered count (the ring unchanged on a failure).
    bool BeginRecordingFile(const std::string& strDirectory, CCaptureRing& ring);
    // Why the last BeginRecordingFile could create no temporary file (GetTempFileName's errno:
    // EEXIST when every name is taken); 0 when it created one.
    int TempFileError() const noexcept { return m_nTempFileError; }

    // Appends `nCount` blocks of the ring memory `pRing` (nRingBlocks blocks) from block `nFirst`
    // on, in ring order, one write per run that lies in one piece, then rewrites the header's
    // sizes once. nWritten = the blocks now in the file whole. Stops at a write the disk refused
    // (WriteFailed; the part of a block it took is cut off again) or before a block that would
    // cross kMaxDataBytes (SizeLimit). Touches no ring indices: safe on a thread of its own while
    // the blocks it writes are not reused. WriteFailed when no file is open.
    FlushResult WriteBlocks(const uint8_t* pRing, uint32_t nRingBlocks, uint32_t nFirst,
                            uint32_t nCount, uint32_t& nWritten);

    // WriteBlocks for the pending blocks from m_nFileNext on, at most kFlushBlocksPerArrival
    // unless `bFinal`, then all of them; each block written whole is taken from the ring
    // (FileBlockTaken). A later flush after a WriteFailed tries the refused block again.
    FlushResult FlushBlocks(CCaptureRing& ring, bool bFinal);

    // Closes the data chunk and, only if that succeeded, the RIFF chunk, then fsyncs the file;
    // the handle stays open. True when all three succeeded; false when no file is open.
    bool CloseChunks();
    // Closes the handle: m_hmmio null, m_nBlocksRecorded 0, m_strTempFile unchanged.
    void CloseFinished() noexcept;

    // Writes every pending block (whatever that flush's result), then CloseChunks and
    // CloseFinished. True when the chunks closed and the file was synced. False, changing
    // nothing, when no file is open.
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
    // After a failed CreateRecordingFile: the handle closed, the file it made (holding no music
    // yet) removed and its lock let go, so nothing half-made is left behind.
    void RemoveAfterFailedCreate() noexcept;

    bool IsOpen() const noexcept { return m_hmmio != nullptr; }

    // Sample bytes in the open file; 0 when none is open. Of the thread that writes the file.
    uint64_t DataBytes() const noexcept;

    // For tests of the size limit: moves the write position on by `nBlocks` blocks of silence,
    // left as a hole in the file (no disk space is used), and counts them as recorded. Only
    // while no other thread writes the file.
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
