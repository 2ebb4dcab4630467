/*
 * Dates the start of a recording: block arrivals are noted per ring index on a steady clock,
 * TakeStart works back from the oldest buffered block, and the result is turned into wall-clock
 * time and a file name.
 */
#include "recording/BlockClock.h"

#include "capture/CaptureRing.h"

#include <ctime>

namespace {
constexpr std::chrono::milliseconds kBlockDuration(1000 / kBlocksPerSec);
}

void CBlockClock::BlockArrived(uint32_t nBlock, uint32_t nRingBlocks, Clock::time_point tArrived) {
    // A new ring of another size starts with no times at all.
    if (m_arrivals.size() != nRingBlocks)
        m_arrivals.assign(nRingBlocks, std::nullopt);
    if (nBlock < nRingBlocks)
        m_arrivals[nBlock] = tArrived;
    m_tNewest = tArrived;
}

CBlockClock::Clock::time_point CBlockClock::TakeStart(const CCaptureRing& ring,
                                                      Clock::time_point tNow) const {
    // A block arrives once it is complete, so its first frame is one block duration older.
    if (ring.BufferedCount() > 0 && ring.m_nOldest < m_arrivals.size() &&
        m_arrivals[ring.m_nOldest])
        return *m_arrivals[ring.m_nOldest] - kBlockDuration;
    // With no usable time for the oldest block, the newest arrival stands in, or tNow before any
    // block came.
    return m_tNewest.value_or(tNow);
}

std::chrono::system_clock::time_point ToWallClock(CBlockClock::Clock::time_point t) {
    const auto tSteadyNow = CBlockClock::Clock::now();
    const auto tWallNow = std::chrono::system_clock::now();
    // The clocks share no epoch, so the age is carried over: 3 s ago stays 3 s ago.
    return tWallNow -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(tSteadyNow - t);
}

std::string SuggestedRecordingName(std::chrono::system_clock::time_point tFirstFrame) {
    // Whole seconds, rounded down as a clock shows them (also before 1970).
    const auto nSecs =
        std::chrono::floor<std::chrono::seconds>(tFirstFrame.time_since_epoch()).count();
    const std::time_t t = std::time_t(nSecs);
    std::tm local{};
    char szName[64] = {};
    if (!::localtime_r(&t, &local) ||
        std::strftime(szName, sizeof szName, "%Y-%m-%d %H.%M.%S.wav", &local) == 0)
        return std::string();
    return szName;
}
