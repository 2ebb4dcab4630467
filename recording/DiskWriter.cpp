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
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

bool CDiskWriter::Start(CRecordingFile& file, const uint8_t* pRing, uint32_t nRingBlocks,
                        uint32_t nFirst) {
    if (m_thread.joinable() || !file.IsOpen() || nRingBlocks == 0)
        return false;
    if (m_nWakeFd < 0)
        m_nWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0)
        return false;
    Drain();
    m_pFile = &file;
    m_pRing = pRing;
    m_nRingBlocks = nRingBlocks;
    m_nFirst = nFirst % nRingBlocks;
    m_nSubmitted = 0;
    m_bFinish = false;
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
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (nBlocks <= m_nSubmitted || m_bFinish)
            return;
        m_nSubmitted = nBlocks;
    }
    m_cvWork.notify_one();
}

void CDiskWriter::Finish() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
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
    if (m_nWakeFd >= 0) [[maybe_unused]]
        const ssize_t n = ::read(m_nWakeFd, &nValue, sizeof nValue);
}

void CDiskWriter::Wake() noexcept {
    const uint64_t nOne = 1;
    // A full counter (never in practice) is news that is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(m_nWakeFd, &nOne, sizeof nOne);
}

bool CDiskWriter::IdleLocked() const {
    const bool bWritten = Written() >= m_nSubmitted || Result() != FlushResult::Ok;
    return bWritten && (!m_bFinish || Finished());
}

bool CDiskWriter::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        return true;
    return m_cvIdle.wait_for(lock, timeout, [this] { return IdleLocked(); });
}

void CDiskWriter::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CDiskWriter::Run() {
    uint64_t nWritten = 0;
    for (;;) {
        uint64_t nSubmitted = 0;
        bool bFinish = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvWork.wait(lock, [&] {
                return m_bFinish || (m_nSubmitted > nWritten && Result() == FlushResult::Ok);
            });
            nSubmitted = m_nSubmitted;
            bFinish = m_bFinish;
        }

        if (nSubmitted > nWritten && Result() == FlushResult::Ok) {
            const auto nTake = uint32_t(
                std::min<uint64_t>(nSubmitted - nWritten, CRecordingFile::kFlushBlocksPerArrival));
            const auto nFirst = uint32_t((m_nFirst + nWritten) % m_nRingBlocks);
            uint32_t nDone = 0;
            const FlushResult result =
                m_pFile->WriteBlocks(m_pRing, m_nRingBlocks, nFirst, nTake, nDone);
            nWritten += nDone;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_nWritten.store(nWritten, std::memory_order_release);
                if (result != FlushResult::Ok)
                    m_result.store(result, std::memory_order_release);
            }
            m_cvIdle.notify_all();
            Wake();
            continue; // a finish waits for every block handed over
        }

        if (bFinish) {
            const bool bClosed = m_pFile->CloseChunks();
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_bClosed.store(bClosed, std::memory_order_release);
                m_bFinished.store(true, std::memory_order_release);
            }
            m_cvIdle.notify_all();
            Wake();
            return;
        }
    }
}
