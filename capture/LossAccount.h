#pragma once

// The input lost while the ring was filled, and how much of it falls inside the take:
//   - frames a device could not deliver because no block was queued in time (its own count,
//     read from the open device and added up over the devices closed so far);
//   - outages: the time from the last block before a device stopped by itself to the first
//     block of the device that came back, less that block's own quarter second.
// A take counts what was lost from its start on, and the last outage as well when its buffered
// past reaches back across it. Plain data on the user-interface thread; no Qt.

#include <chrono>
#include <cstdint>
#include <optional>

class CLossAccount {
public:
    using Clock = std::chrono::steady_clock;

    // The open device is being closed; nDeviceLostFrames is its own count of lost frames.
    void DeviceClosed(uint64_t nDeviceLostFrames) noexcept {
        m_nLostFramesClosed += nDeviceLostFrames;
    }

    // The device stopped by itself: the next block that arrives ends the outage.
    void OutageBegan() noexcept { m_bOutage = true; }

    // A block of the open device arrived at tNow. True when it ended an outage whose length
    // was counted (the take's lost input then changed).
    bool BlockArrived(Clock::time_point tNow) noexcept;

    // The ring moved on past the block that arrived.
    void BlockBuffered() noexcept { ++m_nArrivals; }

    // A new ring: the music of the old one is gone, and with it any outage inside it.
    void NewRing() noexcept;

    // A take begins with nPreRollBlocks buffered blocks; nDeviceLostFrames is the open device's
    // count now (0 with none open).
    void TakeBegan(uint32_t nPreRollBlocks, uint64_t nDeviceLostFrames) noexcept;

    // The frames the take has lost so far: the devices' lost frames since it began and the
    // outages that fall inside it.
    uint64_t TakeLostFrames(uint64_t nDeviceLostFrames) const noexcept;

private:
    uint64_t m_nLostFramesClosed = 0;                // lost frames of the devices closed so far
    uint64_t m_nLostFramesAtTakeStart = 0;           // all devices' lost frames when the take began
    bool m_bOutage = false;                          // no block has come since the device stopped
    std::optional<Clock::time_point> m_tLastArrival; // of the ring installed now
    uint64_t m_nArrivals = 0;     // blocks taken into the ring since it was installed
    uint64_t m_nOutageFrames = 0; // frames lost to outages since the program started
    uint64_t m_nOutageFramesAtTakeStart = 0;
    uint64_t m_nLastGapArrival = 0; // m_nArrivals when the last outage ended
    uint64_t m_nLastGapFrames = 0;  // the frames that outage lost
};
