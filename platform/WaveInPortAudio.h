#pragma once

// The wave-input layer on PortAudio: the default input device (or, failing that, any input
// device that can capture in the format), captured through PortAudio's callback.
//
// The audio thread (PortAudio's callback thread) copies the incoming frames straight into the
// block of the header at the head of the device's queue, and hands each filled header to the
// user-interface thread through a lock-free single-producer single-consumer queue, then wakes
// that thread through an eventfd. A QSocketNotifier on the user-interface thread drains the
// queue and posts one CWimDataEvent per header, in queue order. Queued headers travel the other
// way through a second such queue. The audio thread never allocates, locks, logs or waits for
// the user-interface thread.
//
// PortAudio is initialised once per process, at the first waveInOpen, with the probing chatter
// of ALSA and JACK silenced through their own error hooks, and terminated at exit.
//
// The queue, the hand-over and the device's user-interface side are declared here so that the
// tests can drive them without a sound card; the program uses only CreatePortAudioWaveIn.

#include "platform/UniqueFd.h"
#include "platform/WaveIn.h"

#include <QElapsedTimer>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QSocketNotifier;
class QTimer;

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn();

// A bounded single-producer single-consumer queue over fixed storage. One thread only pushes,
// one thread only pops; neither ever blocks or allocates. The two indices run freely and are
// reduced modulo the capacity (a power of two), so a full queue is never taken for an empty
// one. The producer publishes an item with a release store of the write index, which the
// consumer's acquire load pairs with; the consumer frees a slot the same way the other
// direction.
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
// Audio thread: Capture, StreamFinished. User-interface thread: Queue, TakeFilled, ClearWake
// and the counters at any time; HeadQueued and TakeQueued only while the audio thread is
// outside the stream (before it starts, after the stream was stopped). A header belongs to the
// audio thread from the moment it is queued until the user-interface thread takes it back.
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

    // Audio thread: nFrames frames (null pFrames is silence) go into the queued headers in
    // order; each header that becomes full moves to the filled queue, and the user-interface
    // thread is woken once per call that filled any. Frames with no header to go into are lost.
    void Capture(const void* pFrames, uint32_t nFrames) noexcept;
    // Audio thread (or PortAudio's, once the callback has returned for good): the stream ended.
    void StreamFinished() noexcept;

    // User-interface thread. False when kMaxHeaders headers are already in the device.
    // Resets dwBytesRecorded; the caller has set every other field.
    bool Queue(WAVEHDR* pHdr) noexcept;
    // User-interface thread: the oldest filled header, taken back; null when none.
    WAVEHDR* TakeFilled() noexcept;
    // User-interface thread: consumes the pending wake-ups.
    void ClearWake() noexcept;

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
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

// The user-interface side of one device: header bookkeeping, the posting of filled headers to
// the callback object, stop and reset, and the detection of a stream that stops by itself
// (PortAudio reports the end of the stream, or no frame arrives for the stall timeout).
// A device without a stream (tests) runs the same logic; whoever drives its hand-over stands
// for the audio thread and must be outside Capture whenever Stop, Reset or Close runs.
class CWaveInDevice : public WaveInDevice {
public:
    static constexpr int kDefaultStallTimeoutMs = 3000;

    CWaveInDevice(QObject* pCallback, uint32_t nFrameBytes);
    ~CWaveInDevice() override;
    CWaveInDevice(const CWaveInDevice&) = delete;
    CWaveInDevice& operator=(const CWaveInDevice&) = delete;

    bool IsValid() const noexcept { return m_handOver.IsValid(); }
    CWaveInHandOver& HandOver() noexcept { return m_handOver; }

    // Takes an open PortAudio stream whose callback feeds HandOver(); closed with the device.
    void AttachStream(void* pStream) noexcept;
    void SetStallTimeoutMs(int ms) noexcept { m_nStallTimeoutMs = ms; }

    MMRESULT PrepareHeader(WAVEHDR* pwh) noexcept;
    MMRESULT AddBuffer(WAVEHDR* pwh) noexcept;
    MMRESULT UnprepareHeader(WAVEHDR* pwh) noexcept;
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Reset();
    // Stops the stream, gives back the headers still in the device and closes the stream.
    MMRESULT Close();
    uint64_t LostFrames() const noexcept { return m_handOver.LostFrames(); }
    bool IsStarted() const noexcept { return m_bStarted; }

private:
    struct CStreamCloser {
        void operator()(void* pStream) const noexcept;
    };

    void StopStream();
    void PostFilled();
    void PostHeader(WAVEHDR* pHdr);
    void GiveBackAll();
    void OnWake();
    void OnWatchdog();
    void StoppedByItself();

    CWaveInHandOver m_handOver;
    // Declared after the hand-over so that the stream is closed before the hand-over goes.
    std::unique_ptr<void, CStreamCloser> m_pStream;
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
