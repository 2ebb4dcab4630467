#include "capture/CaptureRing.h"

#include <cstring>
#include <new>

uint32_t CCaptureRing::BlocksForSecs(uint32_t secs) noexcept {
    return secs < kMinRingBlocks / kBlocksPerSec ? kMinRingBlocks : secs * kBlocksPerSec;
}

std::unique_ptr<uint8_t[]> CCaptureRing::AllocateRing(uint32_t secs) {
    // Plain new[]: the pages are only touched by the capture-start reset.
    return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(BlocksForSecs(secs)) * kBlockBytes]);
}

void CCaptureRing::SetWindowSecs(uint32_t secs) noexcept {
    m_nWindowSecs = secs;
    m_nRingBlocks = BlocksForSecs(secs);
}

void CCaptureRing::ResetForCaptureStart() noexcept {
    if (m_pRing)
        std::memset(m_pRing.get(), 0, SizeBytes());
    m_nOldest = 0;
    m_nNext = 0;
}

void CCaptureRing::InstallNewRing(std::unique_ptr<uint8_t[]> pRing, uint32_t secs) noexcept {
    m_pRing.reset();
    m_pRing = std::move(pRing);
    SetWindowSecs(secs);
    m_nOldest = 0;
    m_nNext = 0;
    m_nFileNext = 0;
}

uint8_t* CCaptureRing::BlockFilled(uint32_t nBlock, uint32_t nBytesRecorded) noexcept {
    uint8_t* pBlock = Block(nBlock);
    if (nBytesRecorded < kBlockBytes)
        std::memset(pBlock + nBytesRecorded, 0, kBlockBytes - nBytesRecorded);
    return pBlock;
}

uint32_t CCaptureRing::Advance() noexcept {
    const uint32_t t = (m_nNext + kHeadersInFlight) % m_nRingBlocks;
    m_nNext = (m_nNext + 1) % m_nRingBlocks;
    if (t == m_nOldest)
        m_nOldest = (m_nOldest + 1) % m_nRingBlocks;
    return t;
}

uint32_t CCaptureRing::BufferedCount() const noexcept {
    return (m_nNext + m_nRingBlocks - m_nOldest) % m_nRingBlocks;
}

uint32_t CCaptureRing::PendingCount() const noexcept {
    return (m_nNext + m_nRingBlocks - m_nFileNext) % m_nRingBlocks;
}
