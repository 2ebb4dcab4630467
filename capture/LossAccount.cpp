/*
 * Keeps running totals of lost frames and measures a take as the difference from baselines saved
 * when it began. BlockArrived must run before BlockBuffered for the same block, so that
 * m_nLastGapArrival is the number of the block that ended the outage.
 */
#include "capture/LossAccount.h"

#include "capture/WaveFormat.h"

#include <algorithm>

bool CLossAccount::BlockArrived(Clock::time_point tNow) noexcept {
    const std::optional<Clock::time_point> tLast = m_tLastArrival;
    m_tLastArrival = tNow;
    if (!m_bOutage)
        return false;
    m_bOutage = false;
    if (!tLast)
        return false; // nothing had arrived before: no music was between
    using std::chrono::milliseconds;
    // A block arrives once it is full, so its own 250 ms are not loss: 5250 ms between arrivals
    // count as 5000. A shorter interval counts as 0.
    const int64_t nGapMs =
        std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(tNow - *tLast).count() -
                                 int64_t(kBlockBytes) * 1000 / kBytesPerSec);
    const uint64_t nFrames = uint64_t(nGapMs) * kSampleRate / 1000;
    m_nOutageFrames += nFrames;
    m_nLastGapArrival = m_nArrivals;
    m_nLastGapFrames = nFrames;
    return true;
}

void CLossAccount::NewRing() noexcept {
    m_bOutage = false;
    m_tLastArrival.reset();
    m_nArrivals = 0;
    m_nLastGapFrames = 0;
}

void CLossAccount::TakeBegan(uint32_t nPreRollBlocks, uint64_t nDeviceLostFrames) noexcept {
    m_nLostFramesAtTakeStart = m_nLostFramesClosed + nDeviceLostFrames;
    // Outages from now on count against this take, and so does the last one when the buffered
    // past reaches back across it.
    m_nOutageFramesAtTakeStart = m_nOutageFrames;
    // The gap lies just before block m_nLastGapArrival, so an older block must be buffered too.
    // With that at 10 and m_nArrivals at 14, 5 pre-roll blocks include the gap, 4 do not.
    if (m_nLastGapFrames != 0 && m_nArrivals - m_nLastGapArrival < nPreRollBlocks)
        m_nOutageFramesAtTakeStart -= m_nLastGapFrames;
}

uint64_t CLossAccount::TakeLostFrames(uint64_t nDeviceLostFrames) const noexcept {
    const uint64_t nLost = m_nLostFramesClosed + nDeviceLostFrames;
    const uint64_t nDeviceLost =
        nLost > m_nLostFramesAtTakeStart ? nLost - m_nLostFramesAtTakeStart : 0;
    return nDeviceLost + (m_nOutageFrames - m_nOutageFramesAtTakeStart);
}
