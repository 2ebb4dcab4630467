/*
 * Moves the ring's indices and counts as blocks pass from the device to the buffered past and on
 * to the file. BlockTaken turns the first block in flight into the newest buffered one, QueueNext
 * hands the device another, and FileBlockTaken follows as the disk catches up. QueueNext does not
 * look at pending blocks itself, so CanQueue must be asked first wherever the disk may lag.
 */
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
    m_bFull = false;
}

void CCaptureRing::InstallNewRing(std::unique_ptr<uint8_t[]> pRing, uint32_t secs) noexcept {
    m_pRing.reset();
    m_pRing = std::move(pRing);
    SetWindowSecs(secs);
    m_nOldest = 0;
    m_nNext = 0;
    m_nFileNext = 0;
    m_nPending = 0;
    m_bFull = false;
    m_bFileTakes = false;
}

uint8_t* CCaptureRing::BlockFilled(uint32_t nBlock, uint32_t nBytesRecorded) noexcept {
    uint8_t* pBlock = Block(nBlock);
    if (nBytesRecorded < kBlockBytes)
        std::memset(pBlock + nBytesRecorded, 0, kBlockBytes - nBytesRecorded);
    return pBlock;
}

void CCaptureRing::BlockTaken() noexcept {
    m_nNext = (m_nNext + 1) % m_nRingBlocks;
    if (m_nQueued > 0)
        --m_nQueued;
    // Equal indices would also describe an empty ring; here a block was just added, so they can
    // only mean full.
    if (m_nNext == m_nOldest)
        m_bFull = true;
    if (m_bFileTakes)
        ++m_nPending;
}

bool CCaptureRing::CanQueue() const noexcept {
    if (m_nQueued >= kHeadersInFlight)
        return false;
    if (BufferedCount() + m_nQueued < m_nRingBlocks)
        return true; // the block behind the ones in flight is free
    // It is the oldest buffered block: reused only once the disk has it.
    return m_nPending == 0 || m_nOldest != m_nFileNext;
}

uint32_t CCaptureRing::QueueNext() noexcept {
    const uint32_t q = (m_nNext + m_nQueued) % m_nRingBlocks;
    // No free block is left, so the oldest buffered one is given up. With N = 12, m_nOldest = 0,
    // m_nNext = 5 and 7 in flight, 5 + 7 reaches 12: q is block 0 and the tail moves to 1.
    if (BufferedCount() + m_nQueued >= m_nRingBlocks) {
        m_nOldest = (m_nOldest + 1) % m_nRingBlocks;
        m_bFull = false;
    }
    ++m_nQueued;
    return q;
}

uint32_t CCaptureRing::Advance() noexcept {
    BlockTaken();
    return QueueNext();
}

uint32_t CCaptureRing::BufferedCount() const noexcept {
    // Adding N before subtracting keeps the unsigned difference from wrapping: m_nNext = 2,
    // m_nOldest = 9 and N = 12 give 5.
    return m_bFull ? m_nRingBlocks : (m_nNext + m_nRingBlocks - m_nOldest) % m_nRingBlocks;
}

void CCaptureRing::StartFile() noexcept {
    m_nFileNext = m_nOldest;
    m_nPending = BufferedCount();
    m_bFileTakes = true;
}

void CCaptureRing::EndFile() noexcept {
    m_nPending = 0;
    m_bFileTakes = false;
}

void CCaptureRing::FileBlockTaken() noexcept {
    m_nFileNext = (m_nFileNext + 1) % m_nRingBlocks;
    if (m_nPending > 0)
        --m_nPending;
}
