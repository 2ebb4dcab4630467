#pragma once

// The capture ring: a fixed number N of quarter-second blocks in one contiguous area, filled in
// index order by the capture device and read, oldest first, by the recording file.
//
// Three sets of blocks live on it, all in increasing index order wrapping from N - 1 to 0:
//   buffered  m_nOldest .. m_nNext (exclusive)      B = (m_nNext + N - m_nOldest) mod N, or N
//   in flight the Q = m_nQueued blocks from m_nNext on, queued to the device (8 while the disk
//             keeps up)
//   pending   P = m_nPending blocks from m_nFileNext on, all buffered: blocks of the take that
//             the disk has not taken yet (the one being written included)
// B + Q never exceeds N, so a block is never both buffered and queued to the device. A block is
// queued again only when it is not pending: the oldest buffered block makes room for the next
// one queued unless it still waits for the disk, and then the device is left with fewer blocks
// (and, once it has none, loses input as in any overrun). The ring is plain data and index
// arithmetic; it never allocates, except in AllocateRing, which callers use for a new ring's
// memory.

#include "capture/WaveFormat.h"

#include <cstdint>
#include <memory>

class CCaptureRing {
public:
    // Blocks of a ring for `secs` seconds: secs x 4, and never fewer than kMinRingBlocks. A ring
    // of 8 blocks would queue the block that has just arrived to the device again at once,
    // while it is still waiting for the file: a stalled program would find it refilled with
    // later music. So windows below 3 seconds get the 12-block ring of 3 seconds (eight in
    // flight, four buffered).
    static constexpr uint32_t kMinRingBlocks = 12;
    static uint32_t BlocksForSecs(uint32_t secs) noexcept;

    // New ring memory for `secs` seconds: BlocksForSecs(secs) x kBlockBytes bytes, not cleared
    // (the capture-start reset clears it). Throws std::bad_alloc when there is not enough memory.
    static std::unique_ptr<uint8_t[]> AllocateRing(uint32_t secs);

    // Sizing: m_nWindowSecs = secs, m_nRingBlocks = BlocksForSecs(secs). The memory is not
    // touched; the caller provides memory for the new size.
    void SetWindowSecs(uint32_t secs) noexcept;

    // Capture start: every byte of the ring to 0, m_nOldest = m_nNext = 0. The blocks in flight
    // are then 0 to 7. m_nFileNext is not touched.
    void ResetForCaptureStart() noexcept;

    // New ring: the old memory freed, the new memory and size taken, all three indices 0.
    // The capture-start reset follows when the capture starts again.
    void InstallNewRing(std::unique_ptr<uint8_t[]> pRing, uint32_t secs) noexcept;

    // A block of `nBytesRecorded` bytes (0 to kBlockBytes) has arrived in block m_nNext: its
    // missing end becomes silence. Returns the block's first byte.
    uint8_t* BlockArrived(uint32_t nBytesRecorded) noexcept {
        return BlockFilled(m_nNext, nBytesRecorded);
    }
    // The same for a named block: a header handed back while an earlier one is still being
    // handled (a nested modal loop) filled the block it was queued for, which is then no longer
    // block m_nNext.
    uint8_t* BlockFilled(uint32_t nBlock, uint32_t nBytesRecorded) noexcept;

    // The block m_nNext has been taken in: the head moves on by one and the block becomes
    // buffered (and pending while a take records), one fewer in flight.
    void BlockTaken() noexcept;
    // Whether a header can be queued now for the block behind the ones in flight: fewer than 8
    // are in flight, and that block is free or the oldest buffered one and not pending.
    bool CanQueue() const noexcept;
    // Queues it (the tail moves on when that block was buffered) and returns its index. Only
    // when CanQueue().
    uint32_t QueueNext() noexcept;
    // The device gave every header back (a stop): none is in flight.
    void DeviceStopped() noexcept { m_nQueued = 0; }

    // BlockTaken and QueueNext at once, for a ring whose pending blocks never reach the blocks
    // in flight (no take, or a disk that keeps up). Returns t, the block eight places ahead of
    // the one that arrived, for which its header is queued again.
    uint32_t Advance() noexcept;

    uint32_t BufferedCount() const noexcept;
    uint32_t PendingCount() const noexcept { return m_nPending; }

    // Recording file start: every buffered block becomes pending, and so does every block
    // taken in until EndFileTakes.
    void StartFile() noexcept;
    // The take has its last block (Stop): later blocks stay buffered only. The blocks still
    // pending stay so until the disk has taken them.
    void EndFileTakes() noexcept { m_bFileTakes = false; }
    // The take is over: nothing is pending any more (blocks the disk refused are let go).
    void EndFile() noexcept;

    // The block to write to the file next, and the step past it once it is written whole.
    const uint8_t* FileBlock() const noexcept { return Block(m_nFileNext); }
    void FileBlockTaken() noexcept;

    uint8_t* Block(uint32_t i) noexcept { return m_pRing.get() + size_t(i) * kBlockBytes; }
    const uint8_t* Block(uint32_t i) const noexcept {
        return m_pRing.get() + size_t(i) * kBlockBytes;
    }
    size_t SizeBytes() const noexcept { return size_t(m_nRingBlocks) * kBlockBytes; }

    uint32_t m_nWindowSecs = 30;
    uint32_t m_nRingBlocks = 120;
    std::unique_ptr<uint8_t[]> m_pRing;
    uint32_t m_nOldest = 0;
    uint32_t m_nNext = 0;
    uint32_t m_nFileNext = 0;
    uint32_t m_nPending = 0;
    uint32_t m_nQueued = kHeadersInFlight; // as after a capture start
    bool m_bFull = false;                  // B = N: every block buffered (m_nOldest = m_nNext)
    bool m_bFileTakes = false;             // blocks taken in become pending
};
