#pragma once

// What every real wave-input device shares, whatever delivers its frames (PortAudio's callback
// thread, libpulse's threaded main loop): the lock-free hand-over of headers between the audio
// thread and the user-interface thread, the device's user-interface side (header bookkeeping,
// posting, stop, reset, close and the one liveness rule of platform/WaveIn.h), and the IWaveIn
// that forwards each call to the device behind its handle.
//
// The audio thread copies the incoming frames straight into the block of the header at the head
// of the device's queue and hands each filled header to the user-interface thread through a
// lock-free single-producer single-consumer queue, then wakes that thread through an eventfd. A
// QSocketNotifier on the user-interface thread drains the queue and posts one CWimDataEvent per
// header, in queue order. Queued headers travel the other way through a second such queue. The
// audio thread never allocates, locks, logs or waits for the user-interface thread.
//
// The wake-up can be batched (SetBlocksPerWake): the audio thread then lets that many filled
// headers gather before it writes the eventfd, so the user-interface thread wakes once per
// batch, in phase with the blocks. It wakes at once anyway when the stream ends and when no more
// than a batch of headers is left queued (the time the batch took to gather is kept as the
// device's margin before frames are lost).

#include "platform/UniqueFd.h"
#include "platform/WaveIn.h"

#include <QElapsedTimer>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

// A bounded single-producer single-consumer queue over fixed storage. One thread only pushes,
// one thread only pops; neither ever blocks or allocates. The two indices run freely and are
// reduced modulo the capacity (a power of two), so a full queue is never taken for an empty
// one. The producer publishes an item with a release store of the write index, which the
// consumer's acquire load pairs with; the consumer frees a slot the same way the other
// direction. The roles may change hands only across a point that orders the two threads by
// itself: after the stream's Stop (which returns once the audio thread has left the hand-over:
// libpulse's main-loop lock, PortAudio's stop) the user-interface thread takes the audio
// thread's end of the queued headers (HeadQueued, TakeQueued), and the next Start hands it back.
// Each thread's relaxed load of its own index relies on that ordering, not on the queue.
template <typename T, uint32_t kCapacity> class CSpscQueue {
    static_assert(kCapacity > 0 && (kCapacity & (kCapacity - 1)) == 0,
                  "the capacity must be a power of two");
    static_assert(std::atomic<uint32_t>::is_always_lock_free);

public:
    static constexpr uint32_t Capacity() noexcept { return kCapacity; }

    // Producer. False when the queue is full.
    bool Push(const T& item) noexcept {
        const uint32_t nWrite = m_nWrite.load(std::memory_order_relaxed);
        if (nWrite - m_nRead.load(std::memory_order_acquire) == kCapacity)
            return false;
        m_items[nWrite & (kCapacity - 1)] = item;
        m_nWrite.store(nWrite + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest item, left in the queue; null when the queue is empty.
    T* Front() noexcept {
        const uint32_t nRead = m_nRead.load(std::memory_order_relaxed);
        if (nRead == m_nWrite.load(std::memory_order_acquire))
            return nullptr;
        return &m_items[nRead & (kCapacity - 1)];
    }

    // Consumer: drops the item that Front returned.
    void PopFront() noexcept {
        m_nRead.store(m_nRead.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Consumer. False when the queue is empty.
    bool Pop(T& item) noexcept {
        T* pFront = Front();
        if (!pFront)
            return false;
        item = *pFront;
        PopFront();
        return true;
    }

    // Either thread; exact only while the other thread is idle.
    uint32_t Size() const noexcept {
        return m_nWrite.load(std::memory_order_acquire) - m_nRead.load(std::memory_order_acquire);
    }

private:
    std::array<T, kCapacity> m_items{};
    alignas(64) std::atomic<uint32_t> m_nWrite{0};
    alignas(64) std::atomic<uint32_t> m_nRead{0};
};

// The hand-over between the audio thread and the user-interface thread for one device.
//
// Audio thread: Capture, Fill, CountArrived, CountLost, StreamFinished. User-interface thread:
// Queue, TakeFilled, ClearWake, SetBlocksPerWake and the counters at any time; HeadQueued and
// TakeQueued only while the audio thread is outside the stream (before it starts, after the stream
// was stopped). A header belongs to the audio thread from the moment it is queued until the
// user-interface thread takes it back.
class CWaveInHandOver {
public:
    // Headers in the device at once (queued or filled and not yet taken back).
    static constexpr uint32_t kMaxHeaders = 64;

    explicit CWaveInHandOver(uint32_t nFrameBytes);

    // False when the wake-up descriptor could not be created.
    bool IsValid() const noexcept { return m_wakeFd.Get() >= 0; }
    // Readable while a filled header or the end of the stream waits for the user-interface
    // thread.
    int WakeFd() const noexcept { return m_wakeFd.Get(); }
    uint32_t FrameBytes() const noexcept { return m_nFrameBytes; }

    // Audio thread: nFrames frames (null pFrames is silence) arrived and go into the queued
    // headers in order; frames with no header to go into are lost.
    void Capture(const void* pFrames, uint32_t nFrames) noexcept;
    // Audio thread: as many of nFrames frames as the queued headers take, in order; returns how
    // many they took. Each header that becomes full moves to the filled queue, and the
    // user-interface thread is woken once per call that filled any. Counts nothing as arrived
    // or lost: for a source that keeps what is not taken.
    uint32_t Fill(const void* pFrames, uint32_t nFrames) noexcept;
    // Audio thread: frames that reached the device (what the stall rule watches), and frames
    // that were lost.
    void CountArrived(uint64_t nFrames) noexcept {
        m_nFramesArrived.fetch_add(nFrames, std::memory_order_relaxed);
    }
    void CountLost(uint64_t nFrames) noexcept {
        m_nLostFrames.fetch_add(nFrames, std::memory_order_relaxed);
    }
    // Audio thread (or the stream's own, once the callbacks have ended for good): the stream
    // ended by itself.
    void StreamFinished() noexcept;

    // User-interface thread. False when kMaxHeaders headers are already in the device.
    // Resets dwBytesRecorded; the caller has set every other field.
    bool Queue(WAVEHDR* pHdr) noexcept;
    // User-interface thread: the oldest filled header, taken back; null when none.
    WAVEHDR* TakeFilled() noexcept;
    // User-interface thread: consumes the pending wake-ups.
    void ClearWake() noexcept;
    // User-interface thread: how many filled headers may gather before the audio thread wakes
    // this thread (1, the start value: each at once). Returns the value it replaces. Once it
    // returns, a header the audio thread fills is either visible to TakeFilled or judged by the
    // new value: a caller that lowered it and then takes what is filled misses none.
    uint32_t SetBlocksPerWake(uint32_t nBlocks) noexcept;
    // User-interface thread (its only writer): the value last set.
    uint32_t BlocksPerWake() const noexcept {
        return m_nBlocksPerWake.load(std::memory_order_relaxed);
    }

    // User-interface thread, audio thread outside the stream: the head of the queue (possibly
    // partly filled, its dwBytesRecorded so far), and taking it back.
    WAVEHDR* HeadQueued() noexcept;
    WAVEHDR* TakeQueued() noexcept;

    uint32_t InDevice() const noexcept { return m_nInDevice; }
    uint64_t LostFrames() const noexcept { return m_nLostFrames.load(std::memory_order_relaxed); }
    uint64_t FramesArrived() const noexcept {
        return m_nFramesArrived.load(std::memory_order_relaxed);
    }
    bool Finished() const noexcept { return m_bFinished.load(std::memory_order_acquire); }
    void ClearFinished() noexcept { m_bFinished.store(false, std::memory_order_relaxed); }

private:
    void Wake() noexcept;

    const uint32_t m_nFrameBytes;
    CUniqueFd m_wakeFd;
    CSpscQueue<WAVEHDR*, kMaxHeaders> m_queued; // user-interface thread to audio thread
    CSpscQueue<WAVEHDR*, kMaxHeaders> m_filled; // audio thread to user-interface thread
    uint32_t m_nInDevice = 0;                   // user-interface thread only
    std::atomic<uint64_t> m_nLostFrames{0};
    std::atomic<uint64_t> m_nFramesArrived{0};
    std::atomic<bool> m_bFinished{false};
    // Written by the user-interface thread, read by the audio thread with a read-modify-write
    // after it filled a header: the two threads' operations on it are totally ordered, which
    // orders the header's push against the user-interface thread's lowering and its drain.
    std::atomic<uint32_t> m_nBlocksPerWake{1};
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

// The audio side of a device as its user-interface side drives it: a PortAudio stream, a
// libpulse stream, or (tests) one that the test stands in for.
class IWaveInStream {
public:
    virtual ~IWaveInStream() = default;
    // Frames flow into the hand-over from now on. False when the stream cannot start.
    virtual bool Start() = 0;
    // Frames stop flowing; returns once the audio thread has left the hand-over, which it
    // touches no more until the next Start. Also for a stream that ended by itself.
    virtual void Stop() = 0;
    // Stops the stream for good and frees it. False when closing failed.
    virtual bool Close() = 0;
};

// The user-interface side of one device: header bookkeeping, the posting of filled headers to
// the callback object, stop and reset, and the one liveness rule: the device stops by itself
// when its stream reports its end or when no frame arrives for the stall timeout.
// A device without a stream (tests) runs the same logic; whoever drives its hand-over stands
// for the audio thread and must be outside Capture whenever Stop, Reset or Close runs.
class CWaveInDevice : public WaveInDevice {
public:
    static constexpr int kDefaultStallTimeoutMs = kWaveInStallTimeoutMs;
    // How often a device whose blocks have stopped coming looks for frames.
    static constexpr int kWatchdogPeriodMs = 1000;
    // The same check while wakes are batched: a batch of four blocks wakes the thread once a
    // second, so the check waits half a period longer and does not fire between two batches.
    static constexpr int kBatchedWatchdogPeriodMs = kWatchdogPeriodMs * 3 / 2;

    CWaveInDevice(QObject* pCallback, uint32_t nFrameBytes);
    ~CWaveInDevice() override;
    CWaveInDevice(const CWaveInDevice&) = delete;
    CWaveInDevice& operator=(const CWaveInDevice&) = delete;

    bool IsValid() const noexcept { return m_handOver.IsValid(); }
    CWaveInHandOver& HandOver() noexcept { return m_handOver; }

    // Takes a stream that feeds HandOver(); closed with the device.
    void AttachStream(std::unique_ptr<IWaveInStream> pStream) noexcept;
    void SetStallTimeoutMs(int ms) noexcept { m_nStallTimeoutMs = ms; }

    MMRESULT PrepareHeader(WAVEHDR* pwh) noexcept;
    MMRESULT AddBuffer(WAVEHDR* pwh) noexcept;
    MMRESULT UnprepareHeader(WAVEHDR* pwh) noexcept;
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Reset();
    // Stops the stream, gives back the headers still in the device and closes the stream.
    MMRESULT Close();
    // How many filled headers gather before they are posted (IWaveIn::waveInSetBlocksPerWake);
    // a lower value posts those gathered at once.
    MMRESULT SetBlocksPerWake(uint32_t nBlocks);
    uint32_t BlocksPerWake() const noexcept { return m_handOver.BlocksPerWake(); }
    uint64_t LostFrames() const noexcept { return m_handOver.LostFrames(); }
    bool IsStarted() const noexcept { return m_bStarted; }

private:
    void StopStream();
    void PostFilled();
    void PostHeader(WAVEHDR* pHdr);
    void GiveBackAll();
    void OnWake();
    void OnWatchdog();
    // Whether frames arrived since the last look; if so, the stall clock starts again.
    bool NoteFramesArrived() noexcept;
    void StoppedByItself();
    void StartWatchdog();

    CWaveInHandOver m_handOver;
    // Declared after the hand-over so that the stream is closed before the hand-over goes.
    std::unique_ptr<IWaveInStream> m_pStream;
    QPointer<QObject> m_pCallback;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::unique_ptr<QTimer> m_pWatchdog;
    QElapsedTimer m_sinceFrames;
    uint64_t m_nWatchedFrames = 0;
    int m_nStallTimeoutMs = kDefaultStallTimeoutMs;
    bool m_bStarted = false;
    bool m_bStopRequested = false; // the end of the stream that follows is ours
    bool m_bStoppedByItself = false;
};

// IWaveIn over the devices that one layer has opened: each call goes to the device behind its
// handle, and a handle that the layer did not open, or has closed, gets MMSYSERR_INVALHANDLE.
// A layer derives from it and opens devices in waveInOpen.
class CDeviceWaveIn : public IWaveIn {
public:
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInStart(HWAVEIN hwi) override;
    MMRESULT waveInStop(HWAVEIN hwi) override;
    MMRESULT waveInReset(HWAVEIN hwi) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInClose(HWAVEIN hwi) override;
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override;
    MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) override;

protected:
    // Takes an opened device; returns its handle.
    HWAVEIN Adopt(std::unique_ptr<CWaveInDevice> pDev);
    bool HasOpenDevices() const noexcept { return !m_devices.empty(); }

private:
    CWaveInDevice* Find(HWAVEIN hwi) const noexcept;

    std::vector<std::unique_ptr<CWaveInDevice>> m_devices;
};

// Checks the format that the real layers open: 16-bit PCM, interleaved, any rate and channels.
MMRESULT CheckPcm16Format(const WAVEFORMATEX* pwfx) noexcept;
