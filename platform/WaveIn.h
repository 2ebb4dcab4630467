#pragma once

// The wave-input layer: what the program relies on from a sound-card capture service.
//
// - waveInOpen opens the default input device in the given format (44100 Hz, 2 channels,
//   16-bit PCM), or, when that device cannot capture in it, any other device that can, and
//   names a callback object; it returns MMSYSERR_NOERROR and a handle, or a non-zero error
//   (and a null handle) when no device can capture in that format.
// - Prepared headers added with waveInAddBuffer join the end of the device's queue. The device
//   fills them strictly in queue order, writing frames straight into each header's lpData, and
//   hands each filled header back as a CWimDataEvent (type MM_WIM_DATA) posted to the callback
//   object, with dwBytesRecorded set. The events arrive on the callback object's thread, in the
//   order the headers were queued. A header is filled to the last whole frame that fits in
//   dwBufferLength.
// - Header flags: waveInPrepareHeader sets WHDR_PREPARED; waveInAddBuffer needs it
//   (WAVERR_UNPREPARED otherwise), clears WHDR_DONE and dwBytesRecorded and sets WHDR_INQUEUE;
//   the hand-back clears WHDR_INQUEUE and sets WHDR_DONE. A queued header cannot be prepared,
//   added or unprepared again (WAVERR_STILLPLAYING). The layer touches no other field.
// - waveInStop stops capturing; a partly filled header at the head of the queue is handed back
//   with the bytes recorded so far, the empty ones stay queued for a later waveInStart.
//   waveInReset stops capturing and gives back every header still queued, each through its own
//   posted MM_WIM_DATA, after every header that had already been filled, with the bytes
//   recorded so far. When waveInReset returns, every header of the device has been posted, so
//   an event posted afterwards is handled after all of them. Stop, reset and close return only
//   once the audio thread has left the stream.
// - Frames that arrive while no header is queued wait in the sound server's buffer where the
//   device has one (up to several seconds, taken in order once headers are queued again), and
//   are lost otherwise or beyond it; waveInGetLostFrames counts the lost ones.
// - Liveness is the device's alone, and this is its one rule: a started device that stops by
//   itself (the sound server went away or froze, the stream was killed or its source
//   suspended, the device was pulled, or no frames arrive for kWaveInStallTimeoutMs) posts one
//   event of type MM_WIM_STOPPED to the callback object, after the MM_WIM_DATA of every header
//   it had filled; no more MM_WIM_DATA follow and waveInStart fails until waveInReset, which
//   gives back the headers as usual. The callback object keeps no timer of its own: an
//   MM_WIM_STOPPED is the only sign that blocks will not come.
// - Every header handed back carries tFilled, the moment its last frame reached the device (for
//   a header handed back partly filled or empty, the moment it was handed back). Blocks are
//   timed by it, never by the moment their event is handled.
// - waveInSetBlocksPerWake lets a device gather that many filled headers before it posts them
//   (1, the value of every device opened: each at once), so that the callback object's thread
//   wakes once per batch. The device posts at once anyway when no more than a batch of headers
//   is left queued, when it stops by itself, and on stop, reset and close. Lowering the value
//   posts what has gathered before the call returns. The stall rule keeps its timeout.
// - waveInClose stops the device, gives back (as waveInReset does) any header still queued and
//   answers WAVERR_STILLPLAYING for them; the handle is invalid afterwards whatever the result.
//   Events already posted keep the old handle value in hwi.
// - A handle that the layer did not open, or that it has closed, gets MMSYSERR_INVALHANDLE.
//
// - waveInSetInput names the source that later opens capture, as the Input setting names it:
//   empty for the default input (the routing the desktop's sound settings made), the special
//   name kWaveInDefaultMonitor for the sound this computer plays (the default output's monitor,
//   followed when the default output changes or goes), otherwise a source's name. A named
//   source is never replaced by another: one that is not there fails the open with
//   MMSYSERR_BADDEVICEID, and one that goes away stops the device by itself. A layer that
//   cannot tell sources apart captures its default input whatever is named.
// - waveInOpenAsync opens as waveInOpen does without the calling thread waiting for the sound
//   server: the handle and the result reach fnOpened later, on the callback object's thread.
//
// All calls are made from the callback object's thread (the user-interface thread).

#include "platform/MmTypes.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The Input setting's name for the sound this computer plays.
inline constexpr char kWaveInDefaultMonitor[] = "@DEFAULT_MONITOR@";

// A started device from which no frame has arrived for this long has stopped by itself.
inline constexpr int kWaveInStallTimeoutMs = 3000;

// The device behind a handle. Each implementation of IWaveIn derives its own device from it.
// Every device gets a generation number that no other device of the process ever had: a new
// device can land at the address of one just freed, so the handle alone cannot tell an event of
// the open device from one that a closed device posted.
struct WaveInDevice {
    WaveInDevice() noexcept : m_nGeneration(NextGeneration()) {}
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;
    virtual ~WaveInDevice() = default;

    const uint64_t m_nGeneration; // 1, 2, 3, ...; 0 names no device

private:
    static uint64_t NextGeneration() noexcept {
        static std::atomic<uint64_t> s_nLast{0};
        return s_nLast.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};
using HWAVEIN = WaveInDevice*;

// The generation of a device, 0 for none.
inline uint64_t WaveInGeneration(HWAVEIN hwi) noexcept {
    return hwi ? hwi->m_nGeneration : 0;
}

inline const QEvent::Type MM_WIM_DATA = static_cast<QEvent::Type>(QEvent::User + 0x3C0);
inline const QEvent::Type MM_WIM_STOPPED = static_cast<QEvent::Type>(QEvent::User + 0x3C1);

// A filled header handed back by the device. The device's generation is taken when the event
// is built, on the posting thread while the device lives; the receiver compares it, never the
// handle, with the open device's.
class CWimDataEvent : public QEvent {
public:
    CWimDataEvent(HWAVEIN hwi, WAVEHDR* pHdr)
        : QEvent(MM_WIM_DATA), hwi(hwi), pHdr(pHdr), nGeneration(WaveInGeneration(hwi)) {}
    HWAVEIN hwi;
    WAVEHDR* pHdr;
    uint64_t nGeneration;
};

// The device stopped by itself.
class CWimStoppedEvent : public QEvent {
public:
    explicit CWimStoppedEvent(HWAVEIN hwi)
        : QEvent(MM_WIM_STOPPED), hwi(hwi), nGeneration(WaveInGeneration(hwi)) {}
    HWAVEIN hwi;
    uint64_t nGeneration;
};

// The header rules that every device keeps, in one place: a queued header can be neither
// prepared nor unprepared again, and only a prepared, unqueued header with room for a frame can
// be added.
inline MMRESULT PrepareWaveHeader(WAVEHDR* pwh) noexcept {
    if (!pwh)
        return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

inline MMRESULT UnprepareWaveHeader(WAVEHDR* pwh) noexcept {
    if (!pwh)
        return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

inline MMRESULT CheckWaveHeaderToAdd(const WAVEHDR* pwh, uint32_t nFrameBytes) noexcept {
    if (!pwh)
        return MMSYSERR_INVALPARAM;
    if (!(pwh->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (!pwh->lpData || pwh->dwBufferLength < nFrameBytes)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

class IWaveIn {
public:
    virtual ~IWaveIn() = default;

    virtual MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) = 0;
    virtual MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    virtual MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    virtual MMRESULT waveInStart(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInStop(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInReset(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    // Closes the device; the handle is invalid afterwards whatever the result.
    virtual MMRESULT waveInClose(HWAVEIN hwi) = 0;
    // Frames lost since the device was opened because no header was queued.
    virtual uint64_t waveInGetLostFrames(HWAVEIN hwi) = 0;

    virtual void waveInSetInput(const std::string& /*strInput*/) {}
    // Every layer answers it, one that forwards to another layer by passing it on.
    virtual MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) = 0;

    using OpenedFn = std::function<void(HWAVEIN hwi, MMRESULT result)>;
    // A layer whose open never waits on a server opens from the event loop.
    virtual void waveInOpenAsync(const WAVEFORMATEX* pwfx, QObject* pCallback, OpenedFn fnOpened) {
        QMetaObject::invokeMethod(
            pCallback,
            [this, pwfx, pCallback, fnOpened = std::move(fnOpened)] {
                HWAVEIN hwi = nullptr;
                const MMRESULT result = waveInOpen(&hwi, pwfx, pCallback);
                fnOpened(hwi, result);
            },
            Qt::QueuedConnection);
    }
};
