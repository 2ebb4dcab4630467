#pragma once

// The disk writer: a thread of its own that owns the recording file's writes for one take, so
// that a disk that stalls never holds up the user-interface thread. What callers rely on:
//   - Start hands it an open CRecordingFile and the ring's memory; from then until Join the
//     file is the writer's, and the caller touches neither its handle nor its chunk records.
//     StartNew hands it a closed one and a directory instead: the writer first creates the
//     file there (CRecordingFile::CreateRecordingFile), so a frozen disk holds up the writer,
//     not the caller, who hands over blocks meanwhile. Created (acquire order) says the file
//     is made: only then may the caller read its name, lock descriptor and TempFileError.
//     CreateFailed: it could not be made; the writer removed what it had made (nothing
//     half-made is left), wrote nothing, and has finished (Closed false).
//   - Discard: the take is not wanted. The writer writes nothing more, closes the file and
//     removes its name (once it has made it), then finishes. For a caller that does not know
//     the name yet (not Created); one that knows it removes the file itself.
//   - The caller hands over blocks by count (Submit): the k-th block of the take is ring block
//     (nFirst + k) mod N. The writer writes them in order, a bounded batch at a time
//     (CRecordingFile::kFlushBlocksPerArrival), rewriting the header's sizes after each batch,
//     and only then publishes the new count (Written, with release order): a block counted
//     written is whole on disk and described by the header, and may be reused for capture.
//   - While the disk keeps up the writer is woken once per kBlocksPerWake blocks handed over,
//     not per block: a block waits for the next one at most kLoneBlockWait before it is
//     written alone (a capture that stopped, the take's first block). WaitFor, Finish and
//     Discard have everything handed over written at once.
//   - A failure, the file made or not made, and the end of Finish's work make the wake-up
//     descriptor (an eventfd) readable; so does every batch written while the caller wants
//     that news (WantNews: it holds headers back for blocks the disk still has to take). The
//     caller drains it with Drain and reads the state; without news it reads Written when it
//     likes (at the next block).
//   - After a refused write or the size limit (Result) nothing more is written; the blocks
//     handed over behind it stay unwritten.
//   - Finish: once everything handed over is written (or a write failed), the chunks are
//     closed and the file synced (CRecordingFile::CloseChunks); then Finished is true and the
//     thread ends. The handle stays open for the caller's CloseFinished.
//   - The lock guards only the counts and flags: no lock is held across a write, and the
//     caller never waits for the disk except in WaitFor, which is bounded by its caller.

#include "recording/RecordingFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CDiskWriter {
public:
    CDiskWriter();
    ~CDiskWriter(); // joins a thread still running: only after Finish, or it would never end
    CDiskWriter(const CDiskWriter&) = delete;
    CDiskWriter& operator=(const CDiskWriter&) = delete;

    // Starts the thread for a take whose k-th block is ring block (nFirst + k) mod nRingBlocks.
    // False when the thread or the wake-up descriptor cannot be made.
    bool Start(CRecordingFile& file, const uint8_t* pRing, uint32_t nRingBlocks, uint32_t nFirst);
    // Start for a file that the writer first creates in `strDirectory`; `file` is not open.
    bool StartNew(CRecordingFile& file, const std::string& strDirectory, const uint8_t* pRing,
                  uint32_t nRingBlocks, uint32_t nFirst);
    bool Running() const noexcept { return m_thread.joinable(); }

    static constexpr uint32_t kBlocksPerWake = 2;
    static constexpr std::chrono::milliseconds kLoneBlockWait{600};

    // The take now has `nBlocks` blocks in all (never fewer than before).
    void Submit(uint64_t nBlocks);
    // Whether each batch written is news (see above). After a change to true the caller reads
    // Written again: a batch finished meanwhile may have passed unannounced.
    void WantNews(bool bWant) noexcept;
    // No block comes any more: write what was handed over, close the chunks, sync.
    void Finish();
    // No block is to be written any more, and the file goes (see above); Finish follows.
    void Discard();

    uint64_t Submitted() const;
    uint64_t Written() const noexcept { return m_nWritten.load(std::memory_order_seq_cst); }
    FlushResult Result() const noexcept { return m_result.load(std::memory_order_acquire); }
    bool Finished() const noexcept { return m_bFinished.load(std::memory_order_acquire); }
    // CloseChunks' result; meaningful once Finished.
    bool Closed() const noexcept { return m_bClosed.load(std::memory_order_acquire); }
    bool Created() const noexcept { return m_eCreate.load(std::memory_order_acquire) == kMade; }
    bool CreateFailed() const noexcept {
        return m_eCreate.load(std::memory_order_acquire) == kFailed;
    }

    // Readable when there is news; Drain empties it.
    int WakeFd() const noexcept { return m_nWakeFd; }
    void Drain() noexcept;

    // Waits at most `timeout` until the writer has nothing left to do: every block handed over
    // written (or a write failed) and, after Finish, the file finished. True when it has.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Ends the thread after Finished.
    void Join();

private:
    enum ECreate : uint8_t { kMade, kToMake, kFailed };
    bool StartThread(CRecordingFile& file, const uint8_t* pRing, uint32_t nRingBlocks,
                     uint32_t nFirst);
    void Run();
    // Creates the file (StartNew); false when it could not, or the take was discarded meanwhile.
    bool Create();
    // Finished, with CloseChunks' result.
    void Publish(bool bClosed);
    bool IdleLocked() const;
    void Wake() noexcept;

    CRecordingFile* m_pFile = nullptr;
    const uint8_t* m_pRing = nullptr;
    uint32_t m_nRingBlocks = 0;
    uint32_t m_nFirst = 0;
    int m_nWakeFd = -1;

    std::string m_strCreateIn; // StartNew's directory, read by the writer only

    mutable std::mutex m_mutex; // guards the five below only
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    uint64_t m_nSubmitted = 0;
    bool m_bFinish = false;
    bool m_bDiscard = false;
    uint64_t m_nFlushTo = 0; // WaitFor's: everything handed over up to here, at once

    std::atomic<uint64_t> m_nWritten{0};
    std::atomic<FlushResult> m_result{FlushResult::Ok};
    std::atomic<bool> m_bFinished{false};
    std::atomic<bool> m_bClosed{false};
    std::atomic<ECreate> m_eCreate{kMade};
    std::atomic<bool> m_bWantNews{false};
    std::thread m_thread;
};
