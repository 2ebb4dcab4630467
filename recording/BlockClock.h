#pragma once

// When the music in the ring was played: the time at which each block of the ring arrived, and
// from it the time at which a take's first frame was played, which names the take. A block
// arrives when its last frame has been captured, so it began a block's length (0.25 s) before.
// Times are kept on the monotonic clock, so that a change of the system's clock while the ring
// fills does not move them; they become wall-clock time only when a take starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CCaptureRing;

class CBlockClock {
public:
    using Clock = std::chrono::steady_clock;

    // Block nBlock of a ring of nRingBlocks blocks has arrived (been filled) at tArrived.
    void BlockArrived(uint32_t nBlock, uint32_t nRingBlocks, Clock::time_point tArrived);
    void BlockArrived(uint32_t nBlock, uint32_t nRingBlocks) {
        BlockArrived(nBlock, nRingBlocks, Clock::now());
    }

    // When the first frame of a take begun now from `ring` was played: the start of its oldest
    // buffered block; with nothing buffered, the start of the block being filled, which began
    // when the newest block arrived (tNow when none has).
    Clock::time_point TakeStart(const CCaptureRing& ring, Clock::time_point tNow) const;
    Clock::time_point TakeStart(const CCaptureRing& ring) const {
        return TakeStart(ring, Clock::now());
    }

private:
    std::vector<std::optional<Clock::time_point>> m_arrivals; // by block index
    std::optional<Clock::time_point> m_tNewest;
};

// The same moment on the system's clock, by the present distance between the two clocks.
std::chrono::system_clock::time_point ToWallClock(CBlockClock::Clock::time_point t);

// The name a take is offered under: the local date and time of its first frame, to the second,
// as "2026-12-22 21.05.33.wav" (dots, not colons, so that every file system takes it).
std::string SuggestedRecordingName(std::chrono::system_clock::time_point tFirstFrame);
