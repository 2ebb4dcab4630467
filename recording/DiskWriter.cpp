/*
 * Runs one thread per take that copies ring blocks to the recording file, while the caller only
 * moves a count forward. Both sides meet at one mutex: the caller raises the submitted count or
 * sets the finish and discard flags, and the loop in Run takes a snapshot of them, does its disk
 * work unlocked and publishes the written count. State flows back through atomics, with an eventfd
 * for the caller's event loop and a condition variable for WaitFor. A writer can take another
 * start only after Join, because a joinable thread counts as running.
 */
#include "recording/DiskWriter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

CDiskWriter::CDiskWriter() = default;

CDiskWriter::~CDiskWriter() {
    if (m_thread.joinable()) {
        Finish();
        m_thread.join();
    }
    // Closed only after the join, since the writer thread writes to this descriptor.
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

bool CDiskWriter::Start(CRecordingFile& file, const uint8_t* pRing, uint32_t nRingBlocks,
                        uint32_t nFirst) {
    if (m_thread.joinable() || !file.IsOpen())
        return false;
    // With the state already kMade, Run skips creation and Created is true from the start.
    m_strCreateIn.clear();
    m_eCreate.store(kMade, std::memory_order_relaxed);
    return StartThread(file, pRing, nRingBlocks, nFirst);
}

bool CDiskWriter::StartNew(CRecordingFile& file, const std::string& strDirectory,
                           const uint8_t* pRing, uint32_t nRingBlocks, uint32_t nFirst) {
    if (m_thread.joinable() || file.IsOpen())
        return false;
    m_strCreateIn = strDirectory;
    m_eCreate.store(kToMake, std::memory_order_relaxed);
    return StartThread(file, pRing, nRingBlocks, nFirst);
}

bool CDiskWriter::StartThread(CRecordingFile& file, const uint8_t* pRing, uint32_t nRingBlocks,
                              uint32_t nFirst) {
    if (nRingBlocks == 0)
        return false;
    if (m_nWakeFd < 0)
        m_nWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0)
        return false;
    // News left over from an earlier take would otherwise be read as news of this one. The fields
    // below need no lock, as no writer thread exists yet and starting one makes them visible to
    // it.
    Drain();
    m_pFile = &file;
    m_pRing = pRing;
    m_nRingBlocks = nRingBlocks;
    m_nFirst = nFirst % nRingBlocks;
    m_nSubmitted = 0;
    m_bFinish = false;
    m_bDiscard = false;
    m_nFlushTo = 0;
    m_bWantNews.store(false, std::memory_order_relaxed);
    m_nWritten.store(0, std::memory_order_relaxed);
    m_result.store(FlushResult::Ok, std::memory_order_relaxed);
    m_bFinished.store(false, std::memory_order_relaxed);
    m_bClosed.store(false, std::memory_order_relaxed);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CDiskWriter::Submit(uint64_t nBlocks) {
    bool bWake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counts are totals, so a repeated or lower one changes nothing, and none is accepted
        // after Finish.
        if (nBlocks <= m_nSubmitted || m_bFinish)
            return;
        m_nSubmitted = nBlocks;
        // With 4 blocks written, a total of 5 wakes nobody (5 < 4 + 2), while 6 does.
        bWake = nBlocks >= Written() + kBlocksPerWake;
    }
    if (bWake)
        m_cvWork.notify_one();
}

void CDiskWriter::WantNews(bool bWant) noexcept {
    m_bWantNews.store(bWant, std::memory_order_seq_cst);
}

void CDiskWriter::Finish() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinish = true;
    }
    m_cvWork.notify_one();
}

void CDiskWriter::Discard() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Both flags change under one lock, so the writer cannot see this finish without the
        // discard and close the file as a kept take.
        m_bDiscard = true;
        m_bFinish = true;
    }
    m_cvWork.notify_one();
}

uint64_t CDiskWriter::Submitted() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSubmitted;
}

void CDiskWriter::Drain() noexcept {
    // One read empties an eventfd (not in semaphore mode).
    uint64_t nValue = 0;
    // The descriptor is non-blocking, so with no news the read returns at once. Several wake-ups
    // merge into one, so the caller must look at the state itself.
    if (m_nWakeFd >= 0) [[maybe_unused]]
        const ssize_t n = ::read(m_nWakeFd, &nValue, sizeof nValue);
}

void CDiskWriter::Wake() noexcept {
    const uint64_t nOne = 1;
    // A full counter (never in practice) is news that is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(m_nWakeFd, &nOne, sizeof nOne);
}

bool CDiskWriter::IdleLocked() const {
    if (Finished())
        return true; // also after a failed creation or a discard, with blocks left unwritten
    // After a failed write the remaining blocks will never be written, so waiting for them would
    // only run into the timeout.
    const bool bWritten = Written() >= m_nSubmitted || Result() != FlushResult::Ok;
    return bWritten && Created() && (!m_bFinish || Finished());
}

bool CDiskWriter::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        return true;
    // Lifts the batch rule for what is queued now: with 4 written and 5 submitted, the writer need
    // not wait for a sixth block.
    m_nFlushTo = m_nSubmitted;
    m_cvWork.notify_one();
    return m_cvIdle.wait_for(lock, timeout, [this] { return IdleLocked(); });
}

void CDiskWriter::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CDiskWriter::Publish(bool bClosed) {
    {
        // Changing the state under the mutex keeps a waiter in WaitFor from testing it just before
        // the change and then sleeping through the notification. Closed is stored first, so
        // whoever sees Finished also sees the matching result.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed.store(bClosed, std::memory_order_release);
        m_bFinished.store(true, std::memory_order_release);
    }
    m_cvIdle.notify_all();
    Wake();
}

bool CDiskWriter::Create() {
    const bool bMade = m_pFile->CreateRecordingFile(m_strCreateIn);
    // A file made but not finished (its lock, its open, its header refused) holds no music:
    // it goes, so that neither this take nor the next start finds anything of it.
    if (!bMade && m_pFile->TempFileError() == 0)
        m_pFile->RemoveAfterFailedCreate();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The release store makes what creation wrote into the file object visible to a caller
        // that sees Created or CreateFailed.
        m_eCreate.store(bMade ? kMade : kFailed, std::memory_order_release);
    }
    if (!bMade) {
        Publish(false);
        return false;
    }
    m_cvIdle.notify_all();
    Wake();
    return true;
}

void CDiskWriter::Run() {
    if (m_eCreate.load(std::memory_order_relaxed) == kToMake && !Create())
        return;
    uint64_t nWritten = 0;
    for (;;) {
        uint64_t nSubmitted = 0;
        bool bFinish = false;
        bool bDiscard = false;
        {
            // Woken for a batch of kBlocksPerWake, or to write everything; a lone block is
            // written once it has waited kLoneBlockWait for the next.
            std::unique_lock<std::mutex> lock(m_mutex);
            // A timeout is a normal way out: it picks up a lone block, or finds nothing and waits
            // again. After a failed write only a finish ends the wait early.
            m_cvWork.wait_for(lock, kLoneBlockWait, [&] {
                return m_bFinish ||
                       (Result() == FlushResult::Ok &&
                        (m_nSubmitted >= nWritten + kBlocksPerWake || m_nFlushTo > nWritten));
            });
            nSubmitted = m_nSubmitted;
            bFinish = m_bFinish;
            bDiscard = m_bDiscard;
        }

        // Tested before each batch, so a discard drops all blocks still queued; a batch already
        // being written ends first.
        if (bDiscard) {
            m_pFile->RemoveAfterFailedCreate();
            Publish(false);
            return;
        }

        if (nSubmitted > nWritten && Result() == FlushResult::Ok) {
            const auto nTake = uint32_t(
                std::min<uint64_t>(nSubmitted - nWritten, CRecordingFile::kFlushBlocksPerArrival));
            // In a ring of 10 with first block 8, after 5 written blocks the next is (8 + 5) mod
            // 10 = 3.
            const auto nFirst = uint32_t((m_nFirst + nWritten) % m_nRingBlocks);
            uint32_t nDone = 0;
            const FlushResult result =
                m_pFile->WriteBlocks(m_pRing, m_nRingBlocks, nFirst, nTake, nDone);
            nWritten += nDone;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_nWritten.store(nWritten, std::memory_order_seq_cst);
                if (result != FlushResult::Ok)
                    m_result.store(result, std::memory_order_release);
            }
            m_cvIdle.notify_all();
            // Against WantNews: either the caller's read of Written after it asked for news sees
            // this batch, or this read sees the request.
            if (result != FlushResult::Ok || m_bWantNews.load(std::memory_order_seq_cst))
                Wake();
            continue; // a finish waits for every block handed over
        }

        // Reached only when no submitted block is left or a write has failed; the chunks are
        // closed in both cases.
        if (bFinish) {
            Publish(m_pFile->CloseChunks());
            return;
        }
    }
}
