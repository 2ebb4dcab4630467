// The wave-input layer without a sound card: the lock-free queue and hand-over of the real layer
// under two threads, the real device's user-interface side (posting, stop, reset, a stream that
// stops by itself, lost frames), the libpulse device's reader over a buffer of fragments, and
// the scripted device, all held to the same contract; and the choice between two layers.

#include "platform/WaveInDevice.h"
#include "platform/WaveInPortAudio.h"
#include "platform/WaveInPulse.h"
#include "platform/WaveInScripted.h"
#include "platform/WaveInSystem.h"
#include "tests/support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kFrameBytes = 4;
const QEvent::Type kMarker = static_cast<QEvent::Type>(QEvent::User + 1);

WAVEFORMATEX TestFormat() {
    WAVEFORMATEX wfx;
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.nAvgBytesPerSec = 176400;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    return wfx;
}

// Frames that carry their own index: frame i is the 32-bit value i.
std::vector<uint8_t> CounterFrames(uint32_t nFirst, uint32_t nFrames) {
    std::vector<uint8_t> bytes(size_t(nFrames) * kFrameBytes);
    for (uint32_t i = 0; i < nFrames; ++i) {
        const uint32_t v = nFirst + i;
        std::memcpy(&bytes[size_t(i) * kFrameBytes], &v, kFrameBytes);
    }
    return bytes;
}

uint32_t FrameAt(const WAVEHDR& hdr, uint32_t nFrame) {
    uint32_t v;
    std::memcpy(&v, hdr.lpData + size_t(nFrame) * kFrameBytes, kFrameBytes);
    return v;
}

struct CRecorded {
    QEvent::Type type;
    HWAVEIN hwi;
    WAVEHDR* pHdr;
    uint32_t nBytes; // dwBytesRecorded when the event was handled
    uint32_t nFlags;
};

// The callback object: records every event it is handed, in order.
class CEventRecorder : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == MM_WIM_DATA) {
            auto* p = static_cast<CWimDataEvent*>(e);
            m_events.push_back(
                {e->type(), p->hwi, p->pHdr, p->pHdr->dwBytesRecorded, p->pHdr->dwFlags});
            return true;
        }
        if (e->type() == MM_WIM_STOPPED) {
            m_events.push_back({e->type(), static_cast<CWimStoppedEvent*>(e)->hwi, nullptr, 0, 0});
            return true;
        }
        if (e->type() == kMarker) {
            m_events.push_back({e->type(), nullptr, nullptr, 0, 0});
            return true;
        }
        return QObject::event(e);
    }

    size_t Count(QEvent::Type type) const {
        return std::count_if(m_events.begin(), m_events.end(),
                             [type](const CRecorded& r) { return r.type == type; });
    }
    std::vector<WAVEHDR*> DataHeaders() const {
        std::vector<WAVEHDR*> v;
        for (const CRecorded& r : m_events) {
            if (r.type == MM_WIM_DATA)
                v.push_back(r.pHdr);
        }
        return v;
    }

    std::vector<CRecorded> m_events;
};

bool Readable(int fd, int timeoutMs = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// N headers over one block of memory, header k for block k, dwUser = k.
struct CHeaders {
    CHeaders(size_t nHeaders, uint32_t nBytesEach)
        : m_mem(nHeaders * nBytesEach, 0xEE), m_hdr(nHeaders) {
        for (size_t k = 0; k < nHeaders; ++k) {
            m_hdr[k].lpData = m_mem.data() + k * nBytesEach;
            m_hdr[k].dwBufferLength = nBytesEach;
            m_hdr[k].dwUser = k;
        }
    }
    WAVEHDR* operator[](size_t k) { return &m_hdr[k]; }
    std::vector<uint8_t> m_mem;
    std::vector<WAVEHDR> m_hdr;
};

// ---------------------------------------------------------------------------------------------
// The lock-free queue

TEST(SpscQueue, KeepsOrderRefusesWhenFullAndEmptyOverManyWraps) {
    CSpscQueue<int, 4> q;
    int nNext = 0, nExpect = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(q.Push(nNext++));
        EXPECT_FALSE(q.Push(-1));
        EXPECT_EQ(q.Size(), 4u);
        // Take three, put two, so the slots drift around the storage.
        for (int i = 0; i < 3; ++i) {
            int v = -1;
            ASSERT_TRUE(q.Pop(v));
            EXPECT_EQ(v, nExpect++);
        }
        ASSERT_TRUE(q.Push(nNext++));
        ASSERT_TRUE(q.Push(nNext++));
        ASSERT_NE(q.Front(), nullptr);
        EXPECT_EQ(*q.Front(), nExpect);
        int v = -1;
        while (q.Pop(v))
            EXPECT_EQ(v, nExpect++);
        EXPECT_EQ(q.Front(), nullptr);
        EXPECT_FALSE(q.Pop(v));
    }
    EXPECT_EQ(nExpect, nNext);
}

TEST(SpscQueue, WriterThreadAgainstRandomSizedReads) {
    constexpr uint32_t kItems = 1'000'000;
    CSpscQueue<uint32_t, 32> q;
    std::thread writer([&q] {
        std::mt19937 rng(1);
        uint32_t n = 0;
        while (n < kItems) {
            const uint32_t nBurst = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
            for (uint32_t i = 0; i < nBurst && n < kItems;) {
                if (q.Push(n)) {
                    ++n;
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
        }
    });
    std::mt19937 rng(2);
    uint32_t nExpect = 0;
    uint32_t nReads = 0;
    bool bInOrder = true;
    while (nExpect < kItems) {
        const uint32_t nWant = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
        ++nReads;
        for (uint32_t i = 0; i < nWant; ++i) {
            uint32_t v;
            if (!q.Pop(v))
                break;
            bInOrder = bInOrder && v == nExpect;
            ++nExpect;
        }
    }
    writer.join();
    EXPECT_TRUE(bInOrder);
    EXPECT_EQ(nExpect, kItems);
    EXPECT_GT(nReads, 1000u);
    uint32_t v;
    EXPECT_FALSE(q.Pop(v));
}

// ---------------------------------------------------------------------------------------------
// The hand-over

TEST(HandOver, FillsHeadersInOrderWhateverTheCallbackSize) {
    // The last buffer is not a whole number of frames: it is filled to its last whole frame.
    for (uint32_t nChunk : {1u, 3u, 10u, 11u, 25u, 64u}) {
        SCOPED_TRACE("frames per callback " + std::to_string(nChunk));
        CWaveInHandOver ho(kFrameBytes);
        ASSERT_TRUE(ho.IsValid());
        CHeaders h(4, 40);
        h[3]->dwBufferLength = 42;
        for (size_t k = 0; k < 4; ++k)
            ASSERT_TRUE(ho.Queue(h[k]));
        EXPECT_FALSE(Readable(ho.WakeFd()));
        uint32_t nSent = 0;
        while (nSent < 40) {
            const auto frames = CounterFrames(nSent, nChunk);
            ho.Capture(frames.data(), nChunk);
            nSent += nChunk;
        }
        for (size_t k = 0; k < 4; ++k) {
            WAVEHDR* p = ho.TakeFilled();
            ASSERT_EQ(p, h[k]);
            EXPECT_EQ(p->dwBytesRecorded, 40u);
            for (uint32_t f = 0; f < 10; ++f)
                ASSERT_EQ(FrameAt(*p, f), k * 10 + f);
        }
        EXPECT_EQ(ho.TakeFilled(), nullptr);
        EXPECT_TRUE(Readable(ho.WakeFd()));
        ho.ClearWake();
        EXPECT_FALSE(Readable(ho.WakeFd()));
        EXPECT_EQ(ho.LostFrames(), nSent - 40);
        EXPECT_EQ(ho.FramesArrived(), nSent);
    }
}

TEST(HandOver, CountsFramesThatFindNoHeaderAsLost) {
    CWaveInHandOver ho(kFrameBytes);
    CHeaders h(1, 40);
    const auto frames = CounterFrames(0, 100);
    ho.Capture(frames.data(), 100);
    EXPECT_EQ(ho.LostFrames(), 100u);
    EXPECT_FALSE(Readable(ho.WakeFd())); // losing frames wakes nobody

    ASSERT_TRUE(ho.Queue(h[0]));
    ho.Capture(frames.data(), 25); // 10 go into the header, 15 are lost
    EXPECT_EQ(ho.LostFrames(), 115u);
    EXPECT_EQ(ho.FramesArrived(), 125u);
    WAVEHDR* p = ho.TakeFilled();
    ASSERT_EQ(p, h[0]);
    EXPECT_EQ(FrameAt(*p, 9), 9u);
}

TEST(HandOver, AdmitsNoMoreThanMaxHeadersCountingFilledOnesNotTakenBack) {
    CWaveInHandOver ho(kFrameBytes);
    CHeaders h(CWaveInHandOver::kMaxHeaders + 1, 4);
    for (uint32_t k = 0; k < CWaveInHandOver::kMaxHeaders; ++k)
        ASSERT_TRUE(ho.Queue(h[k]));
    EXPECT_FALSE(ho.Queue(h[CWaveInHandOver::kMaxHeaders]));
    ho.Capture(nullptr, 1); // one header filled, with silence
    EXPECT_EQ(ho.InDevice(), CWaveInHandOver::kMaxHeaders);
    EXPECT_FALSE(ho.Queue(h[CWaveInHandOver::kMaxHeaders]));
    WAVEHDR* p = ho.TakeFilled();
    ASSERT_EQ(p, h[0]);
    EXPECT_EQ(FrameAt(*p, 0), 0u);
    EXPECT_TRUE(ho.Queue(h[CWaveInHandOver::kMaxHeaders]));
}

// With a batch of wake-ups the audio thread wakes the user-interface thread once the batch has
// gathered, or once no more than a batch of headers is left queued, or when the stream ends;
// every full header carries the moment it was filled.
TEST(HandOver, BatchedWakeComesWithTheBatchTheLowMarginOrTheEnd) {
    struct SCase {
        const char* pszName;
        uint32_t nBatch;
        uint32_t nQueued;
        uint32_t nFillsToWake; // 0: the stream ends after the first fill
    };
    const SCase kCases[] = {
        {"one a wake", 1, 8, 1},
        {"the batch and the margin at once", 4, 8, 4},
        {"the batch, plenty queued", 4, 16, 4},
        {"the margin before the batch", 4, 6, 2},
        {"the end before the batch", 4, 8, 0},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CWaveInHandOver ho(kFrameBytes);
        CHeaders h(c.nQueued, 10 * kFrameBytes);
        for (uint32_t k = 0; k < c.nQueued; ++k)
            ASSERT_TRUE(ho.Queue(h[k]));
        EXPECT_EQ(ho.SetBlocksPerWake(c.nBatch), 1u);
        uint32_t nFills = 0;
        while (!Readable(ho.WakeFd()) && nFills < c.nQueued) {
            const auto tBefore = std::chrono::steady_clock::now();
            ho.Capture(nullptr, 10);
            EXPECT_GE(h[nFills]->tFilled, tBefore);
            EXPECT_LE(h[nFills]->tFilled, std::chrono::steady_clock::now());
            ++nFills;
            if (c.nFillsToWake == 0) {
                EXPECT_FALSE(Readable(ho.WakeFd()));
                ho.StreamFinished();
            }
        }
        EXPECT_EQ(nFills, std::max(c.nFillsToWake, 1u));
        // A header not yet full carries no fill time.
        ho.Capture(nullptr, 5);
        EXPECT_EQ(h[nFills]->tFilled, std::chrono::steady_clock::time_point{});
        for (uint32_t k = 0; k < nFills; ++k)
            EXPECT_EQ(ho.TakeFilled(), h[k]);
        EXPECT_EQ(ho.TakeFilled(), nullptr);
    }
}

// The audio thread's writer against the user-interface side recycling eight headers: every
// frame either reaches a header, in order, or is counted lost; no wake-up is missed, also while
// the reader switches between batched wake-ups and one a header, taking what gathered each time
// it lowers the batch.
TEST(HandOver, WriterThreadAgainstRecyclingReader) {
    for (const bool bSwitchBatch : {false, true}) {
        SCOPED_TRACE(bSwitchBatch ? "batch switched" : "one a wake");
        constexpr uint32_t kTotalFrames = 3'000'000;
        constexpr uint32_t kHeaderFrames = 997;
        CWaveInHandOver ho(kFrameBytes);
        CHeaders h(8, kHeaderFrames * kFrameBytes);
        for (size_t k = 0; k < 8; ++k)
            ASSERT_TRUE(ho.Queue(h[k]));

        std::atomic<bool> bWriterDone{false};
        std::thread writer([&] {
            std::mt19937 rng(3);
            std::vector<uint8_t> chunk;
            uint32_t n = 0, nChunks = 0;
            while (n < kTotalFrames) {
                const uint32_t nFrames = std::min(
                    kTotalFrames - n, std::uniform_int_distribution<uint32_t>(1, 3000)(rng));
                chunk = CounterFrames(n, nFrames);
                ho.Capture(chunk.data(), nFrames);
                n += nFrames;
                // Paced so that the reader mostly keeps up, now and then not.
                if (++nChunks % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            bWriterDone.store(true, std::memory_order_release);
        });

        uint64_t nCaptured = 0, nGaps = 0, nBlocks = 0;
        uint32_t nExpect = 0;
        bool bContiguous = true, bMissedWake = false;
        auto check = [&](WAVEHDR* p) {
            const uint32_t nFrames = p->dwBytesRecorded / kFrameBytes;
            if (nFrames == 0)
                return;
            const uint32_t nFirst = FrameAt(*p, 0);
            if (nFirst < nExpect)
                bContiguous = false;
            nGaps += nFirst - nExpect;
            for (uint32_t f = 1; f < nFrames; ++f)
                bContiguous = bContiguous && FrameAt(*p, f) == nFirst + f;
            nExpect = nFirst + nFrames;
            nCaptured += nFrames;
            ++nBlocks;
        };
        std::mt19937 rng(4);
        while (!bWriterDone.load(std::memory_order_acquire)) {
            if (bSwitchBatch) {
                const uint32_t nBatch = std::uniform_int_distribution<int>(0, 1)(rng) ? 4 : 1;
                if (ho.SetBlocksPerWake(nBatch) > nBatch) {
                    while (WAVEHDR* p = ho.TakeFilled()) {
                        check(p);
                        ho.Queue(p);
                    }
                }
            }
            if (!Readable(ho.WakeFd(), 200)) {
                // No wake-up for a while: with the writer still running and a header filled, one
                // was missed (and the real device would stall).
                if (!Readable(ho.WakeFd(), 2000) && !bWriterDone.load(std::memory_order_acquire)) {
                    if (WAVEHDR* p = ho.TakeFilled()) {
                        bMissedWake = true;
                        check(p);
                        ho.Queue(p);
                    }
                }
                continue;
            }
            ho.ClearWake();
            // Random-sized takes until the filled queue is empty; sometimes late, so that the
            // writer finds no header and loses frames.
            for (;;) {
                const uint32_t nWant = std::uniform_int_distribution<uint32_t>(1, 8)(rng);
                uint32_t nTaken = 0;
                while (nTaken < nWant) {
                    WAVEHDR* p = ho.TakeFilled();
                    if (!p)
                        break;
                    check(p);
                    ho.Queue(p);
                    ++nTaken;
                }
                if (nTaken < nWant)
                    break;
                if (std::uniform_int_distribution<int>(0, 50)(rng) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        writer.join();
        while (WAVEHDR* p = ho.TakeFilled())
            check(p);
        if (WAVEHDR* p = ho.TakeQueued()) // the head, partly filled
            check(p);
        nGaps += kTotalFrames - nExpect;

        EXPECT_TRUE(bContiguous);
        EXPECT_FALSE(bMissedWake);
        EXPECT_EQ(nCaptured + ho.LostFrames(), kTotalFrames);
        EXPECT_EQ(nGaps, ho.LostFrames());
        EXPECT_GT(nBlocks, 1000u);
        const std::string strCase = bSwitchBatch ? " (batch switched)" : "";
        RecordProperty("lost" + strCase, std::to_string(ho.LostFrames()));
        RecordProperty("blocks" + strCase, std::to_string(nBlocks));
    }
}

// ---------------------------------------------------------------------------------------------
// One contract, two devices: the real device's user-interface side (no stream, the test stands
// in for the audio thread) and the scripted device.

class IDriver {
public:
    virtual ~IDriver() = default;
    virtual IWaveIn& Api() = 0;
    // Frames arriving from the sound card.
    virtual void Record(const std::vector<uint8_t>& bytes) = 0;
    // The stream ends by itself.
    virtual void EndByItself() = 0;
    // Frames that find no header wait for one (the sound server's buffer) instead of being lost.
    virtual bool KeepsBacklog() const { return false; }
    // The input overflows: the next nFrames frames are lost before they reach the device. False
    // when the device has no such loss.
    virtual bool Overflow(uint32_t /*nFrames*/) { return false; }
};

// IWaveIn over one CWaveInDevice without a stream, the way the real layer forwards its calls.
class CDeviceAsWaveIn : public IWaveIn {
public:
    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
        m_pDev = std::make_unique<CWaveInDevice>(pCallback, pwfx->nBlockAlign);
        *phwi = m_pDev.get();
        return MMSYSERR_NOERROR;
    }
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Dev(hwi) ? m_pDev->PrepareHeader(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Dev(hwi) ? m_pDev->AddBuffer(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInStart(HWAVEIN hwi) override {
        return Dev(hwi) ? m_pDev->Start() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInStop(HWAVEIN hwi) override {
        return Dev(hwi) ? m_pDev->Stop() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInReset(HWAVEIN hwi) override {
        return Dev(hwi) ? m_pDev->Reset() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Dev(hwi) ? m_pDev->UnprepareHeader(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInClose(HWAVEIN hwi) override {
        if (!Dev(hwi))
            return MMSYSERR_INVALHANDLE;
        const MMRESULT result = m_pDev->Close();
        m_pDev.reset();
        return result;
    }
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override {
        return Dev(hwi) ? m_pDev->LostFrames() : 0;
    }
    MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) override {
        return Dev(hwi) ? m_pDev->SetBlocksPerWake(nBlocks) : MMSYSERR_INVALHANDLE;
    }
    CWaveInDevice* Dev(HWAVEIN hwi) const {
        return m_pDev && m_pDev.get() == hwi ? m_pDev.get() : nullptr;
    }
    std::unique_ptr<CWaveInDevice> m_pDev;
};

// The PortAudio device: its user-interface side, and the callback's part fed as PortAudio's
// callback thread feeds it, each callback stamped with its first frame's time on the stream's
// clock. An overflow moves the clock on by the frames lost and flags the next callback.
class CRealDriver : public IDriver {
public:
    static constexpr double kRate = 44100;

    class CStream : public IWaveInStream {
    public:
        explicit CStream(CPortAudioCapture& capture) : m_capture(capture) {}
        bool Start() override {
            m_capture.Restart();
            return true;
        }
        void Stop() override {}
        bool Close() override { return true; }
        CPortAudioCapture& m_capture;
    };

    class CApi : public CDeviceAsWaveIn {
    public:
        explicit CApi(CRealDriver& driver) : m_driver(driver) {}
        MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
            CDeviceAsWaveIn::waveInOpen(phwi, pwfx, pCallback);
            m_driver.m_pCapture = std::make_unique<CPortAudioCapture>(m_pDev->HandOver(), kRate);
            m_pDev->AttachStream(std::make_unique<CStream>(*m_driver.m_pCapture));
            return MMSYSERR_NOERROR;
        }
        CRealDriver& m_driver;
    };

    IWaveIn& Api() override { return m_api; }
    void Record(const std::vector<uint8_t>& bytes) override {
        const auto nFrames = static_cast<uint32_t>(bytes.size() / kFrameBytes);
        // A real stream delivers frames only while started.
        if (m_api.m_pDev && m_api.m_pDev->IsStarted())
            m_pCapture->OnCallback(bytes.data(), nFrames, m_dClock, m_bOverflowed);
        m_bOverflowed = false;
        m_dClock += nFrames / kRate;
    }
    void EndByItself() override {
        if (m_api.m_pDev)
            m_pCapture->StreamFinished();
    }
    bool Overflow(uint32_t nFrames) override {
        m_dClock += nFrames / kRate;
        m_bOverflowed = true;
        return true;
    }
    std::unique_ptr<CPortAudioCapture> m_pCapture;
    double m_dClock = 1000.0; // seconds on the stream's clock
    bool m_bOverflowed = false;
    CApi m_api{*this};
};

class CScriptedDriver : public IDriver {
public:
    IWaveIn& Api() override { return m_api; }
    void Record(const std::vector<uint8_t>& bytes) override { m_api.Record(bytes); }
    void EndByItself() override { m_api.PostStopped(); }
    bool Overflow(uint32_t nFrames) override {
        m_api.Overflow(nFrames);
        return true;
    }
    CScriptedWaveIn m_api;
};

// A record stream's buffer as libpulse keeps it: fragments in arrival order, the oldest peeked
// again and again until dropped; a fragment without bytes is a hole of that many bytes.
class CFragmentBuffer : public IFragmentSource {
public:
    struct CFragment {
        std::vector<uint8_t> bytes;
        size_t nHoleBytes = 0;
    };
    bool Peek(const void*& pData, size_t& nBytes) noexcept override {
        if (m_frags.empty()) {
            pData = nullptr;
            nBytes = 0;
            return true;
        }
        const CFragment& f = m_frags.front();
        pData = f.nHoleBytes ? nullptr : f.bytes.data();
        nBytes = f.nHoleBytes ? f.nHoleBytes : f.bytes.size();
        return true;
    }
    void Drop() noexcept override { m_frags.pop_front(); }
    size_t Readable() noexcept override {
        size_t n = 0;
        for (const CFragment& f : m_frags)
            n += f.nHoleBytes ? f.nHoleBytes : f.bytes.size();
        return n;
    }
    std::deque<CFragment> m_frags;
};

// The libpulse device without a server: the device's user-interface side with the reader that
// the stream's read callback runs; the test stands in for libpulse's main-loop thread, which
// calls the reader after every fragment that arrives, corked or not.
class CPulseDriver : public IDriver {
public:
    // A backlog limit small enough for tests to reach: 30 frames.
    static constexpr size_t kKeepBytes = 30 * kFrameBytes;

    class CStream : public IWaveInStream {
    public:
        explicit CStream(CPulseDriver& driver) : m_driver(driver) {}
        bool Start() override {
            m_driver.m_pReader->Discard(m_driver.m_buffer);
            m_driver.m_pReader->SetRunning(true);
            return true;
        }
        void Stop() override { m_driver.m_pReader->SetRunning(false); }
        bool Close() override {
            Stop();
            return true;
        }
        CPulseDriver& m_driver;
    };

    class CApi : public CDeviceAsWaveIn {
    public:
        explicit CApi(CPulseDriver& driver) : m_driver(driver) {}
        MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
            CDeviceAsWaveIn::waveInOpen(phwi, pwfx, pCallback);
            m_driver.m_pReader = std::make_unique<CPulseReader>(m_pDev->HandOver(), kKeepBytes);
            m_pDev->AttachStream(std::make_unique<CStream>(m_driver));
            return MMSYSERR_NOERROR;
        }
        CPulseDriver& m_driver;
    };

    IWaveIn& Api() override { return m_api; }
    void Record(const std::vector<uint8_t>& bytes) override {
        m_buffer.m_frags.push_back({bytes, 0});
        Arrived();
    }
    void Hole(size_t nBytes) {
        m_buffer.m_frags.push_back({{}, nBytes});
        Arrived();
    }
    void Arrived() {
        if (m_api.m_pDev)
            m_pReader->OnReadable(m_buffer);
    }
    void EndByItself() override {
        if (m_api.m_pDev)
            m_api.m_pDev->HandOver().StreamFinished();
    }
    bool KeepsBacklog() const override { return true; }

    CFragmentBuffer m_buffer;
    std::unique_ptr<CPulseReader> m_pReader;
    CApi m_api{*this};
};

class WaveInContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "real")
            m_pDriver = std::make_unique<CRealDriver>();
        else if (GetParam() == "pulse")
            m_pDriver = std::make_unique<CPulseDriver>();
        else
            m_pDriver = std::make_unique<CScriptedDriver>();
        const WAVEFORMATEX wfx = TestFormat();
        ASSERT_EQ(Api().waveInOpen(&m_hwi, &wfx, &m_rec), MMSYSERR_NOERROR);
        ASSERT_NE(m_hwi, nullptr);
    }
    void TearDown() override {
        if (m_hwi)
            Api().waveInClose(m_hwi);
        Drain(0);
    }
    IWaveIn& Api() { return m_pDriver->Api(); }
    void QueueAll(size_t n) {
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(Api().waveInPrepareHeader(m_hwi, m_h[k]), MMSYSERR_NOERROR);
            ASSERT_EQ(Api().waveInAddBuffer(m_hwi, m_h[k]), MMSYSERR_NOERROR);
        }
    }
    // Frames for headers, numbered on from the last call.
    void RecordFrames(uint32_t nFrames) {
        m_pDriver->Record(CounterFrames(m_nNextFrame, nFrames));
        m_nNextFrame += nFrames;
    }
    void PostMarker() { QCoreApplication::postEvent(&m_rec, new QEvent(kMarker)); }

    static constexpr uint32_t kHdrFrames = 10;
    std::unique_ptr<IDriver> m_pDriver;
    CEventRecorder m_rec;
    HWAVEIN m_hwi = nullptr;
    CHeaders m_h{6, kHdrFrames* kFrameBytes};
    uint32_t m_nNextFrame = 0;
};

TEST_P(WaveInContract, HeaderFlagRules) {
    WAVEHDR* h = m_h[0];
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, h), WAVERR_UNPREPARED);
    EXPECT_EQ(Api().waveInPrepareHeader(m_hwi, h), MMSYSERR_NOERROR);
    EXPECT_EQ(h->dwFlags, WHDR_PREPARED);
    h->dwBytesRecorded = 123;
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, h), MMSYSERR_NOERROR);
    EXPECT_EQ(h->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(h->dwBytesRecorded, 0u);
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, h), WAVERR_STILLPLAYING);
    EXPECT_EQ(Api().waveInPrepareHeader(m_hwi, h), WAVERR_STILLPLAYING);
    EXPECT_EQ(Api().waveInUnprepareHeader(m_hwi, h), WAVERR_STILLPLAYING);

    WAVEHDR noData = *m_h[1];
    noData.dwFlags = WHDR_PREPARED;
    noData.lpData = nullptr;
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, &noData), MMSYSERR_INVALPARAM);
    WAVEHDR tooShort = *m_h[1];
    tooShort.dwFlags = WHDR_PREPARED;
    tooShort.dwBufferLength = kFrameBytes - 1;
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, &tooShort), MMSYSERR_INVALPARAM);

    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(kHdrFrames);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 1; }));
    EXPECT_EQ(h->dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(Api().waveInUnprepareHeader(m_hwi, h), MMSYSERR_NOERROR);
    EXPECT_EQ(h->dwFlags, WHDR_DONE);
    ASSERT_EQ(Api().waveInPrepareHeader(m_hwi, h), MMSYSERR_NOERROR);
    EXPECT_EQ(Api().waveInAddBuffer(m_hwi, h), MMSYSERR_NOERROR);
    EXPECT_EQ(h->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

    WAVEHDR other{};
    EXPECT_EQ(Api().waveInPrepareHeader(nullptr, &other), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Api().waveInAddBuffer(reinterpret_cast<HWAVEIN>(&other), &other),
              MMSYSERR_INVALHANDLE);
}

TEST_P(WaveInContract, FilledHeadersArePostedInQueueOrderWithTheirFrames) {
    QueueAll(4);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(7);  // into header 0
    RecordFrames(18); // fills 0 and 1, half of 2
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 2; }));
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const CRecorded& r = m_rec.m_events[k];
        EXPECT_EQ(r.hwi, m_hwi);
        EXPECT_EQ(r.pHdr, m_h[k]);
        EXPECT_EQ(r.nBytes, kHdrFrames * kFrameBytes);
        for (uint32_t f = 0; f < kHdrFrames; ++f)
            ASSERT_EQ(FrameAt(*r.pHdr, f), k * kHdrFrames + f);
    }
    EXPECT_EQ(Api().waveInGetLostFrames(m_hwi), 0u);
}

// A batch of two: headers are posted two at a time, each with the time it was filled; lowering
// the batch posts the one that gathered before the call returns.
TEST_P(WaveInContract, BatchedHeadersArePostedByTheBatchAndAllWhenItIsLowered) {
    QueueAll(6);
    ASSERT_EQ(Api().waveInSetBlocksPerWake(m_hwi, 2), MMSYSERR_NOERROR);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    const auto tBefore = std::chrono::steady_clock::now();
    RecordFrames(kHdrFrames);
    Drain();
    EXPECT_EQ(m_rec.m_events.size(), 0u);
    RecordFrames(kHdrFrames);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 2; }));
    RecordFrames(kHdrFrames);
    Drain();
    EXPECT_EQ(m_rec.m_events.size(), 2u);
    ASSERT_EQ(Api().waveInSetBlocksPerWake(m_hwi, 1), MMSYSERR_NOERROR);
    PostMarker();
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 4u);
    EXPECT_EQ(m_rec.m_events[3].type, kMarker);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(m_rec.m_events[k].pHdr, m_h[k]);
        EXPECT_GE(m_h[k]->tFilled, k == 0 ? tBefore : m_h[k - 1]->tFilled);
    }
    EXPECT_LE(m_h[2]->tFilled, std::chrono::steady_clock::now());
}

TEST_P(WaveInContract, StopHandsBackThePartlyFilledHeadAndKeepsTheEmptyOnes) {
    QueueAll(3);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(kHdrFrames + 4);
    ASSERT_EQ(Api().waveInStop(m_hwi), MMSYSERR_NOERROR);
    PostMarker();
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 3u);
    EXPECT_EQ(m_rec.m_events[0].pHdr, m_h[0]);
    EXPECT_EQ(m_rec.m_events[0].nBytes, kHdrFrames * kFrameBytes);
    EXPECT_EQ(m_rec.m_events[1].pHdr, m_h[1]);
    EXPECT_EQ(m_rec.m_events[1].nBytes, 4 * kFrameBytes);
    EXPECT_EQ(m_rec.m_events[2].type, kMarker);

    // Stopped, no frame goes anywhere; started again, the next header takes them.
    RecordFrames(kHdrFrames);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(kHdrFrames);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 3; }));
    EXPECT_EQ(m_rec.m_events.back().pHdr, m_h[2]);
    EXPECT_EQ(FrameAt(*m_h[2], 0), m_nNextFrame - kHdrFrames);
}

TEST_P(WaveInContract, ResetGivesBackEveryHeaderInOrderBeforeItReturns) {
    QueueAll(5);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(2 * kHdrFrames + 3); // two filled (not yet posted by the real one), one partial
    ASSERT_EQ(Api().waveInReset(m_hwi), MMSYSERR_NOERROR);
    PostMarker();
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 6u);
    const uint32_t kExpectBytes[] = {40, 40, 12, 0, 0};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_rec.m_events[k].type, MM_WIM_DATA);
        EXPECT_EQ(m_rec.m_events[k].pHdr, m_h[k]);
        EXPECT_EQ(m_rec.m_events[k].nBytes, kExpectBytes[k]);
        EXPECT_EQ(m_rec.m_events[k].nFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(m_rec.m_events[5].type, kMarker);
    // Nothing is left in the device: a reset of an empty device posts nothing.
    ASSERT_EQ(Api().waveInReset(m_hwi), MMSYSERR_NOERROR);
    Drain();
    EXPECT_EQ(m_rec.m_events.size(), 6u);
}

// A device without a backlog loses what finds no header; one with a backlog (the sound
// server's buffer, within its limit) keeps it for the next header.
TEST_P(WaveInContract, FramesWithNoHeaderQueuedAreCountedLostOrWait) {
    const bool bKeeps = m_pDriver->KeepsBacklog();
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(20);
    EXPECT_EQ(Api().waveInGetLostFrames(m_hwi), bKeeps ? 0u : 20u);
    QueueAll(1);
    RecordFrames(kHdrFrames + 5);
    EXPECT_EQ(Api().waveInGetLostFrames(m_hwi), bKeeps ? 0u : 25u);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 1; }));
    // The header holds the oldest frames kept, or those that arrived once it was queued.
    EXPECT_EQ(FrameAt(*m_h[0], 0), bKeeps ? 0u : 20u);
}

// Frames that an input overflow drops before they reach the device are counted lost, exactly the
// gap they leave between the frames of the headers.
TEST_P(WaveInContract, FramesLostToAnInputOverflowAreCountedAsTheGapTheyLeave) {
    QueueAll(3);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(kHdrFrames + 3);
    constexpr uint32_t kLost = 17;
    if (!m_pDriver->Overflow(kLost))
        GTEST_SKIP() << "the sound server's buffer never overflows unseen: the reader drops what "
                        "goes beyond its backlog limit, below that buffer's size, and counts it";
    m_nNextFrame += kLost;
    RecordFrames(kHdrFrames - 3);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_DATA) == 2; }));
    EXPECT_EQ(Api().waveInGetLostFrames(m_hwi), kLost);
    EXPECT_EQ(FrameAt(*m_h[1], 2), kHdrFrames + 2);
    EXPECT_EQ(FrameAt(*m_h[1], 3), kHdrFrames + 3 + kLost);
    // Frames that come on time after it lose nothing more.
    RecordFrames(kHdrFrames);
    EXPECT_EQ(Api().waveInGetLostFrames(m_hwi), kLost);
}

TEST_P(WaveInContract, StreamThatEndsByItselfPostsOneStoppedAfterItsData) {
    QueueAll(3);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    RecordFrames(kHdrFrames);
    m_pDriver->EndByItself();
    m_pDriver->EndByItself();
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_STOPPED) == 1; }));
    RecordFrames(kHdrFrames); // whatever still arrives is not handed back
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 2u);
    EXPECT_EQ(m_rec.m_events[0].pHdr, m_h[0]);
    EXPECT_EQ(m_rec.m_events[1].type, MM_WIM_STOPPED);
    EXPECT_EQ(m_rec.m_events[1].hwi, m_hwi);
    EXPECT_NE(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);

    // Reset gives the rest back as usual, and the device can start again.
    ASSERT_EQ(Api().waveInReset(m_hwi), MMSYSERR_NOERROR);
    Drain();
    EXPECT_EQ(m_rec.DataHeaders(), (std::vector<WAVEHDR*>{m_h[0], m_h[1], m_h[2]}));
    EXPECT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
}

TEST_P(WaveInContract, OwnStopIsNotReportedAsStopped) {
    QueueAll(2);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    ASSERT_EQ(Api().waveInStop(m_hwi), MMSYSERR_NOERROR);
    if (GetParam() != "scripted")
        m_pDriver->EndByItself(); // a stream may report its end after our own stop
    Drain();
    EXPECT_EQ(m_rec.Count(MM_WIM_STOPPED), 0u);
}

TEST_P(WaveInContract, CloseGivesBackWhatIsLeftAndTheHandleIsGone) {
    QueueAll(2);
    ASSERT_EQ(Api().waveInStart(m_hwi), MMSYSERR_NOERROR);
    EXPECT_EQ(Api().waveInClose(m_hwi), WAVERR_STILLPLAYING);
    Drain();
    EXPECT_EQ(m_rec.DataHeaders(), (std::vector<WAVEHDR*>{m_h[0], m_h[1]}));
    EXPECT_EQ(Api().waveInStart(m_hwi), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Api().waveInReset(m_hwi), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Api().waveInClose(m_hwi), MMSYSERR_INVALHANDLE);
    m_hwi = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Devices, WaveInContract, ::testing::Values("real", "pulse", "scripted"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------------------------
// The real device only

class WaveInDevice : public ::testing::Test {
protected:
    void Queue(size_t n) {
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(m_dev.PrepareHeader(m_h[k]), MMSYSERR_NOERROR);
            ASSERT_EQ(m_dev.AddBuffer(m_h[k]), MMSYSERR_NOERROR);
        }
    }
    CEventRecorder m_rec;
    CWaveInDevice m_dev{&m_rec, kFrameBytes};
    CHeaders m_h{8, 1000 * kFrameBytes};
};

// The audio side on its own thread, the way PortAudio's callback thread feeds it; the reset
// follows once that thread has left, as it does after Pa_StopStream.
TEST_F(WaveInDevice, ResetAfterAnAudioThreadPostsItsFilledHeadersFirst) {
    Queue(5);
    ASSERT_EQ(m_dev.Start(), MMSYSERR_NOERROR);
    std::thread audio([this] {
        uint32_t n = 0;
        while (n < 2500) {
            const auto frames = CounterFrames(n, 100);
            m_dev.HandOver().Capture(frames.data(), 100);
            n += 100;
        }
    });
    audio.join();
    ASSERT_EQ(m_dev.Reset(), MMSYSERR_NOERROR);
    QCoreApplication::postEvent(&m_rec, new QEvent(kMarker));
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 6u);
    const uint32_t kExpectBytes[] = {4000, 4000, 2000, 0, 0};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(m_rec.m_events[k].pHdr, m_h[k]);
        EXPECT_EQ(m_rec.m_events[k].nBytes, kExpectBytes[k]);
    }
    EXPECT_EQ(FrameAt(*m_h[2], 499), 2499u);
    EXPECT_EQ(m_rec.m_events[5].type, kMarker);
}

// Headers that fill one after another for several stall timeouts keep the stream alive; once
// they stop, the stop comes a whole timeout after the last one.
TEST_F(WaveInDevice, HeadersThatKeepFillingAreNeverTakenForAStall) {
    constexpr int kTimeoutMs = 600;
    m_dev.SetStallTimeoutMs(kTimeoutMs);
    Queue(8);
    ASSERT_EQ(m_dev.Start(), MMSYSERR_NOERROR);
    QElapsedTimer sinceLast;
    for (uint32_t k = 0; k < 8; ++k) {
        const auto frames = CounterFrames(k * 1000, 1000);
        m_dev.HandOver().Capture(frames.data(), 1000);
        sinceLast.start();
        Drain(kTimeoutMs / 3);
    }
    EXPECT_EQ(m_rec.Count(MM_WIM_DATA), 8u);
    EXPECT_EQ(m_rec.Count(MM_WIM_STOPPED), 0u);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_STOPPED) == 1; }, 5000));
    EXPECT_GE(sinceLast.elapsed(), kTimeoutMs);
}

TEST_F(WaveInDevice, FramesThatStopArrivingPostStoppedOnceAfterTheStallTimeout) {
    m_dev.SetStallTimeoutMs(1000);
    Queue(2);
    ASSERT_EQ(m_dev.Start(), MMSYSERR_NOERROR);
    // Frames keep coming for a while, too few to fill a header: no stop.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        m_dev.HandOver().Capture(nullptr, 1);
        Drain(50);
    }
    EXPECT_EQ(m_rec.Count(MM_WIM_STOPPED), 0u);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_STOPPED) == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 1500 + 1000);
    Drain(300);
    EXPECT_EQ(m_rec.Count(MM_WIM_STOPPED), 1u);
    EXPECT_EQ(m_rec.Count(MM_WIM_DATA), 0u);
}

// A header given back before it was full (the stop's partly filled head) is timed when it is
// given back, not left with the time of an earlier fill of the same header.
TEST_F(WaveInDevice, HeaderGivenBackPartlyFilledIsTimedWhenGivenBack) {
    Queue(1);
    ASSERT_EQ(m_dev.Start(), MMSYSERR_NOERROR);
    m_dev.HandOver().Capture(nullptr, 1000);
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 1u);
    const auto tFirstFill = m_h[0]->tFilled;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(m_dev.AddBuffer(m_h[0]), MMSYSERR_NOERROR);
    m_dev.HandOver().Capture(nullptr, 10);
    const auto tBeforeStop = std::chrono::steady_clock::now();
    ASSERT_EQ(m_dev.Stop(), MMSYSERR_NOERROR);
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 2u);
    EXPECT_EQ(m_rec.m_events[1].nBytes, 10 * kFrameBytes);
    EXPECT_LT(tFirstFill, tBeforeStop);
    EXPECT_GE(m_h[0]->tFilled, tBeforeStop);
}

// Batched, a stream whose frames stop is still taken for stopped after the stall timeout, and
// what had gathered is posted before the stop.
TEST_F(WaveInDevice, BatchedStallPostsWhatGatheredThenStoppedAfterTheTimeout) {
    m_dev.SetStallTimeoutMs(1000);
    Queue(8);
    ASSERT_EQ(m_dev.SetBlocksPerWake(4), MMSYSERR_NOERROR);
    ASSERT_EQ(m_dev.Start(), MMSYSERR_NOERROR);
    QElapsedTimer clock;
    clock.start();
    m_dev.HandOver().Capture(nullptr, 2000);
    ASSERT_TRUE(WaitFor([&] { return m_rec.Count(MM_WIM_STOPPED) == 1; }, 6000));
    EXPECT_GE(clock.elapsed(), 1000);
    ASSERT_EQ(m_rec.m_events.size(), 3u);
    EXPECT_EQ(m_rec.m_events[0].pHdr, m_h[0]);
    EXPECT_EQ(m_rec.m_events[1].pHdr, m_h[1]);
    EXPECT_EQ(m_rec.m_events[2].type, MM_WIM_STOPPED);
}

// ---------------------------------------------------------------------------------------------
// The PortAudio device's callback part and its choice of devices

// A flagged overflow counts the frames by which the clock has moved on beyond the frames
// delivered; the clock alone (jitter, drift) or a clock that starts anew counts nothing.
TEST(PortAudioCapture, CountsWhatTheClockSaysAnOverflowDroppedAndNothingElse) {
    constexpr double kRate = 44100;
    constexpr uint32_t kFrames = 441;
    struct Case {
        const char* pszWhat;
        double dLateFrames; // the second callback's first frame, after the first one's end
        bool bOverflow;
        bool bRestartBetween;
        uint64_t nExpectLost;
    };
    const Case kCases[] = {
        {"overflow of a block and a half", 16537.6, true, false, 16538},
        {"overflow the clock cannot see", 0, true, false, 0},
        {"overflow with the clock a little early", -3.2, true, false, 0},
        {"a clock late without an overflow", 300, false, false, 0},
        {"overflow right after a new start", 5000, true, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CWaveInHandOver ho(kFrameBytes);
        CHeaders h(4, kFrames * kFrameBytes);
        for (size_t k = 0; k < 4; ++k)
            ASSERT_TRUE(ho.Queue(h[k]));
        CPortAudioCapture capture(ho, kRate);
        capture.Restart();
        const auto frames = CounterFrames(0, kFrames);
        capture.OnCallback(frames.data(), kFrames, 10.0, false);
        if (c.bRestartBetween)
            capture.Restart();
        const double dSecond = 10.0 + (kFrames + c.dLateFrames) / kRate;
        capture.OnCallback(frames.data(), kFrames, dSecond, c.bOverflow);
        EXPECT_EQ(ho.LostFrames(), c.nExpectLost);
        EXPECT_EQ(ho.FramesArrived(), 2 * kFrames);
        EXPECT_EQ(ho.TakeFilled(), h[0]);
        EXPECT_EQ(ho.TakeFilled(), h[1]);
    }
}

// A device of which PortAudio has no information is never tried, the default one included.
TEST(PortAudioCandidates, DefaultFirstThenDevicesWithEnoughInputsNeverOneWithoutInformation) {
    const std::vector<int> kInputs = {2, 2, -1, 1, 6, 0};
    const auto inputs = [&](int i) { return kInputs.at(size_t(i)); };
    struct Case {
        int nDefault;
        std::vector<int> expect;
    };
    const Case kCases[] = {
        {1, {1, 0, 4}},
        {2, {0, 1, 4}}, // the default without information
        {-1, {0, 1, 4}},
        {3, {3, 0, 1, 4}}, // the default is tried even with fewer inputs than asked for
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nDefault);
        EXPECT_EQ(PortAudioCandidates(c.nDefault, int(kInputs.size()), 2, inputs), c.expect);
    }
}

// The Input setting names a PortAudio device by the name PortAudio gives it; a name that no
// device with enough inputs has is a missing device, never another one.
TEST(PortAudioNamedDevice, FindsTheDeviceOfThatNameWithEnoughInputsOrNone) {
    const std::vector<const char*> kNames = {
        "HDA Intel: ALC (hw:0,0)", nullptr, "pulse", "mono", "default", "pulse"};
    const std::vector<int> kInputs = {2, -1, 32, 1, 0, 2};
    const auto names = [&](int i) { return kNames.at(size_t(i)); };
    const auto inputs = [&](int i) { return kInputs.at(size_t(i)); };
    struct Case {
        const char* pszName;
        int nExpect;
    };
    const Case kCases[] = {
        {"pulse", 2},                   // the first of that name
        {"HDA Intel: ALC (hw:0,0)", 0}, // the whole name, as PortAudio gives it
        {"HDA Intel", -1},              // never a part of it
        {"PULSE", -1},                  // names are matched exactly
        {"mono", -1},                   // too few inputs
        {"default", -1},                // an output only
        {"", -1},
        {"@DEFAULT_MONITOR@", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(PortAudioNamedDevice(c.pszName, int(kNames.size()), 2, names, inputs), c.nExpect);
    }
}

// ---------------------------------------------------------------------------------------------
// The libpulse device's reader: the stream's buffer, fragment by fragment

class PulseReader : public ::testing::Test {
protected:
    // Headers of kHdrFrames frames, queued into the hand-over.
    void Queue(size_t nFirst, size_t nCount) {
        for (size_t k = nFirst; k < nFirst + nCount; ++k)
            ASSERT_TRUE(m_ho.Queue(m_h[k]));
    }
    void Arrive(uint32_t nFrames) {
        m_buffer.m_frags.push_back({CounterFrames(m_nNext, nFrames), 0});
        m_nNext += nFrames;
        m_reader.OnReadable(m_buffer);
    }
    std::vector<WAVEHDR*> TakeAll() {
        std::vector<WAVEHDR*> v;
        while (WAVEHDR* p = m_ho.TakeFilled())
            v.push_back(p);
        return v;
    }

    static constexpr uint32_t kHdrFrames = 10;
    static constexpr size_t kKeepFrames = 30;
    CWaveInHandOver m_ho{kFrameBytes};
    CPulseReader m_reader{m_ho, kKeepFrames* kFrameBytes};
    CFragmentBuffer m_buffer;
    CHeaders m_h{8, kHdrFrames* kFrameBytes};
    uint32_t m_nNext = 0;

    void SetUp() override { m_reader.SetRunning(true); }
};

// A fragment longer than the queued headers is taken in part; the rest waits at its place and
// goes on into the headers queued later, so the frames stay contiguous across fragments.
TEST_F(PulseReader, FragmentTakenInPartWaitsAndContinuesIntoLaterHeaders) {
    Queue(0, 1);
    Arrive(25);
    EXPECT_EQ(TakeAll(), std::vector<WAVEHDR*>{m_h[0]});
    EXPECT_EQ(m_buffer.Readable(), 25 * kFrameBytes); // the fragment stays until done
    Queue(1, 3);
    Arrive(15);
    EXPECT_EQ(TakeAll(), (std::vector<WAVEHDR*>{m_h[1], m_h[2], m_h[3]}));
    for (size_t k = 0; k < 4; ++k)
        for (uint32_t f = 0; f < kHdrFrames; ++f)
            ASSERT_EQ(FrameAt(*m_h[k], f), k * kHdrFrames + f) << k << ":" << f;
    EXPECT_EQ(m_ho.LostFrames(), 0u);
    EXPECT_EQ(m_ho.FramesArrived(), 40u);
    EXPECT_EQ(m_buffer.Readable(), 0u);
}

// Beyond the backlog limit the oldest fragments go, and what is counted lost is exactly the gap
// that the next header shows.
TEST_F(PulseReader, BacklogBeyondTheLimitLosesTheOldestAndCountsExactlyTheGap) {
    for (int i = 0; i < 6; ++i)
        Arrive(8); // 48 frames, no header
    EXPECT_LE(m_buffer.Readable(), kKeepFrames * kFrameBytes);
    const uint64_t nLost = m_ho.LostFrames();
    EXPECT_EQ(nLost, 24u); // three fragments of 8: 24 kept within 30
    Queue(0, 4);
    Arrive(8);
    const std::vector<WAVEHDR*> filled = TakeAll();
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(FrameAt(*filled[0], 0), nLost);
    uint32_t nExpect = uint32_t(nLost);
    for (WAVEHDR* p : filled)
        for (uint32_t f = 0; f < kHdrFrames; ++f)
            ASSERT_EQ(FrameAt(*p, f), nExpect++);
    EXPECT_EQ(m_ho.LostFrames(), nLost);
}

// A fragment partly taken and then pushed out by the limit loses only its untaken part.
TEST_F(PulseReader, PartlyTakenFragmentPushedOutLosesOnlyItsRest) {
    Queue(0, 1);
    Arrive(16); // 10 taken, 6 wait
    Arrive(16);
    Arrive(10); // 6 + 26 = 32 beyond 30: the rest of the first goes, nothing more
    EXPECT_EQ(m_ho.LostFrames(), 6u);
    Queue(1, 3);
    Arrive(2);
    const std::vector<WAVEHDR*> filled = TakeAll();
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(FrameAt(*filled[0], 9), 9u);
    EXPECT_EQ(FrameAt(*filled[1], 0), 16u);
    EXPECT_EQ(FrameAt(*filled[2], 9), 35u);
}

TEST_F(PulseReader, HoleBecomesSilenceAndIsNotCountedLost) {
    Queue(0, 2);
    m_buffer.m_frags.push_back({{}, 4 * kFrameBytes});
    m_reader.OnReadable(m_buffer);
    Arrive(16);
    const std::vector<WAVEHDR*> filled = TakeAll();
    ASSERT_EQ(filled.size(), 2u);
    for (uint32_t f = 0; f < 4; ++f)
        EXPECT_EQ(FrameAt(*filled[0], f), 0u);
    EXPECT_EQ(FrameAt(*filled[0], 4), 0u); // the counter's first frame is 0 too
    EXPECT_EQ(FrameAt(*filled[0], 5), 1u);
    EXPECT_EQ(FrameAt(*filled[1], 0), 6u);
    EXPECT_EQ(m_ho.LostFrames(), 0u);
}

// The program's own sizes: eight quarter-second headers in flight, fragments of a quarter
// second, the backlog limit of the real device. A user-interface thread that takes no header
// back for a while loses nothing up to that limit; beyond it, the loss equals the gap.
TEST(PulseReaderStall, StallOfTheUserInterfaceThreadIsRiddenOutUpToTheBacklogLimit) {
    constexpr uint32_t kQuarter = 11025;
    struct Case {
        uint32_t nStallQuarters;
        bool bLoses;
    };
    const Case kCases[] = {{12, false}, {4 * CPulseReader::kKeepSecs, false}, {40, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nStallQuarters);
        CWaveInHandOver ho(kFrameBytes);
        CPulseReader reader(ho, size_t(CPulseReader::kKeepSecs) * 4 * kQuarter * kFrameBytes);
        reader.SetRunning(true);
        CFragmentBuffer buffer;
        CHeaders h(8, kQuarter * kFrameBytes);
        for (size_t k = 0; k < 8; ++k)
            ho.Queue(h[k]);
        uint32_t nNext = 0, nExpect = 0;
        uint64_t nGap = 0;
        auto arrive = [&] {
            buffer.m_frags.push_back({CounterFrames(nNext, kQuarter), 0});
            nNext += kQuarter;
            reader.OnReadable(buffer);
        };
        auto takeAndRequeue = [&] {
            while (WAVEHDR* p = ho.TakeFilled()) {
                const uint32_t nFirst = FrameAt(*p, 0);
                nGap += nFirst - nExpect;
                nExpect = nFirst + kQuarter;
                ho.Queue(p);
            }
        };
        for (int i = 0; i < 8; ++i) { // running normally
            arrive();
            takeAndRequeue();
        }
        for (uint32_t i = 0; i < 8 + c.nStallQuarters; ++i) // the eight in flight, then none
            arrive();
        for (int i = 0; i < 40; ++i) { // back: the backlog drains eight blocks per fragment
            takeAndRequeue();
            arrive();
        }
        takeAndRequeue();
        EXPECT_EQ(ho.LostFrames() > 0, c.bLoses);
        EXPECT_EQ(nGap, ho.LostFrames());
        EXPECT_EQ(ho.FramesArrived(), nNext);
        EXPECT_LE(nNext - nExpect, kQuarter); // caught up, at most the newest fragment waits
    }
}

// ---------------------------------------------------------------------------------------------
// The program's layer: the sound server first, the fall-back only when none answers

TEST(FallbackWaveIn, OpensTheFallBackOnlyWhenTheFirstFindsNoServerAndRoutesByHandle) {
    struct Case {
        MMRESULT nFirstOpen;
        MMRESULT nExpect;
        bool bFallbackOpened;
    };
    const Case kCases[] = {
        {MMSYSERR_NOERROR, MMSYSERR_NOERROR, false},
        {MMSYSERR_NODRIVER, MMSYSERR_NOERROR, true},
        {MMSYSERR_ERROR, MMSYSERR_ERROR, false}, // a server that did not answer in time
        {MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nFirstOpen);
        auto pFirst = std::make_unique<CScriptedWaveIn>();
        auto pFallback = std::make_unique<CScriptedWaveIn>();
        CScriptedWaveIn& first = *pFirst;
        CScriptedWaveIn& fallback = *pFallback;
        first.SetOpenResult(c.nFirstOpen);
        std::unique_ptr<IWaveIn> pWaveIn =
            CreateFallbackWaveIn(std::move(pFirst), std::move(pFallback));
        CEventRecorder rec;
        const WAVEFORMATEX wfx = TestFormat();
        HWAVEIN hwi = nullptr;
        ASSERT_EQ(pWaveIn->waveInOpen(&hwi, &wfx, &rec), c.nExpect);
        EXPECT_EQ(fallback.CallCount(EWaveInCall::Open), c.bFallbackOpened ? 1u : 0u);
        if (c.nExpect != MMSYSERR_NOERROR)
            continue;
        CScriptedWaveIn& used = c.bFallbackOpened ? fallback : first;
        CScriptedWaveIn& other = c.bFallbackOpened ? first : fallback;
        EXPECT_EQ(hwi, used.Handle());
        CHeaders h(1, 40);
        EXPECT_EQ(pWaveIn->waveInPrepareHeader(hwi, h[0]), MMSYSERR_NOERROR);
        EXPECT_EQ(pWaveIn->waveInAddBuffer(hwi, h[0]), MMSYSERR_NOERROR);
        EXPECT_EQ(pWaveIn->waveInStart(hwi), MMSYSERR_NOERROR);
        used.SetLostFrames(7);
        EXPECT_EQ(pWaveIn->waveInGetLostFrames(hwi), 7u);
        EXPECT_EQ(pWaveIn->waveInStop(hwi), MMSYSERR_NOERROR);
        EXPECT_EQ(pWaveIn->waveInReset(hwi), MMSYSERR_NOERROR);
        EXPECT_EQ(pWaveIn->waveInUnprepareHeader(hwi, h[0]), MMSYSERR_NOERROR);
        EXPECT_EQ(pWaveIn->waveInClose(hwi), MMSYSERR_NOERROR);
        EXPECT_EQ(used.CallCount(EWaveInCall::Close), 1u);
        EXPECT_EQ(other.CallCount(EWaveInCall::Start), 0u);
        // The closed handle is nobody's any more.
        EXPECT_EQ(pWaveIn->waveInStart(hwi), MMSYSERR_INVALHANDLE);
        Drain(0);
    }
}

// The open without waiting makes the same choice, its answer coming from the event loop.
TEST(FallbackWaveIn, OpensWithoutWaitingTheSameWay) {
    for (const MMRESULT nFirstOpen : {MMSYSERR_NOERROR, MMSYSERR_NODRIVER, MMSYSERR_ERROR}) {
        SCOPED_TRACE(nFirstOpen);
        auto pFirst = std::make_unique<CScriptedWaveIn>();
        auto pFallback = std::make_unique<CScriptedWaveIn>();
        CScriptedWaveIn& first = *pFirst;
        CScriptedWaveIn& fallback = *pFallback;
        first.SetOpenResult(nFirstOpen);
        std::unique_ptr<IWaveIn> pWaveIn =
            CreateFallbackWaveIn(std::move(pFirst), std::move(pFallback));
        pWaveIn->waveInSetInput("usb_mic");
        EXPECT_EQ(first.Input(), "usb_mic");
        CEventRecorder rec;
        const WAVEFORMATEX wfx = TestFormat();
        bool bAnswered = false;
        HWAVEIN hwi = nullptr;
        MMRESULT nResult = MMSYSERR_ERROR;
        pWaveIn->waveInOpenAsync(&wfx, &rec, [&](HWAVEIN hwiOpened, MMRESULT nOpened) {
            bAnswered = true;
            hwi = hwiOpened;
            nResult = nOpened;
        });
        EXPECT_FALSE(bAnswered) << "answered before the event loop ran";
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(bAnswered);
        const bool bFallback = nFirstOpen == MMSYSERR_NODRIVER;
        EXPECT_EQ(nResult, nFirstOpen == MMSYSERR_ERROR ? MMSYSERR_ERROR : MMSYSERR_NOERROR);
        EXPECT_EQ(fallback.CallCount(EWaveInCall::Open), bFallback ? 1u : 0u);
        if (nResult != MMSYSERR_NOERROR) {
            EXPECT_EQ(hwi, nullptr);
            continue;
        }
        EXPECT_EQ(hwi, (bFallback ? fallback : first).Handle());
        EXPECT_EQ(pWaveIn->waveInClose(hwi), MMSYSERR_NOERROR);
        EXPECT_EQ((bFallback ? fallback : first).CallCount(EWaveInCall::Close), 1u);
    }
}

// A name that no source can have (far too long, control characters) is a source that is not
// there, refused before any server is asked; the open without waiting answers the same.
TEST(PulseWaveIn, ANameNoSourceCanHaveIsASourceThatIsNotThere) {
    std::unique_ptr<IWaveIn> pWaveIn = CreatePulseWaveIn();
    CEventRecorder rec;
    const WAVEFORMATEX wfx = TestFormat();
    for (const std::string& strName : {std::string(5000, 'a'), std::string("mic\x01\n")}) {
        pWaveIn->waveInSetInput(strName);
        HWAVEIN hwi = nullptr;
        EXPECT_EQ(pWaveIn->waveInOpen(&hwi, &wfx, &rec), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(hwi, nullptr);
        MMRESULT nResult = MMSYSERR_NOERROR;
        pWaveIn->waveInOpenAsync(&wfx, &rec, [&](HWAVEIN, MMRESULT nOpened) { nResult = nOpened; });
        QElapsedTimer timer;
        timer.start();
        while (nResult == MMSYSERR_NOERROR && timer.elapsed() < 5000)
            Drain(10);
        EXPECT_EQ(nResult, MMSYSERR_BADDEVICEID);
    }
}

// ---------------------------------------------------------------------------------------------
// The scripted device only: what a test can make it do

class ScriptedWaveIn : public ::testing::Test {
protected:
    CEventRecorder m_rec;
    CScriptedWaveIn m_dev;
    CHeaders m_h{8, 40};
    WAVEFORMATEX m_wfx = TestFormat();
};

TEST_F(ScriptedWaveIn, OpenFailsWithTheChosenCodeAndLeavesNoDevice) {
    m_dev.SetOpenResult(MMSYSERR_ALLOCATED);
    HWAVEIN hwi = reinterpret_cast<HWAVEIN>(&m_wfx);
    EXPECT_EQ(m_dev.waveInOpen(&hwi, &m_wfx, &m_rec), MMSYSERR_ALLOCATED);
    EXPECT_EQ(hwi, nullptr);
    EXPECT_EQ(m_dev.Handle(), nullptr);
    m_dev.SetOpenResult(MMSYSERR_NOERROR);
    ASSERT_EQ(m_dev.waveInOpen(&hwi, &m_wfx, &m_rec), MMSYSERR_NOERROR);
    EXPECT_EQ(hwi, m_dev.Handle());
    EXPECT_EQ(m_dev.Callback(), &m_rec);
    EXPECT_EQ(m_dev.Format().nSamplesPerSec, 44100u);
    HWAVEIN second = nullptr;
    EXPECT_EQ(m_dev.waveInOpen(&second, &m_wfx, &m_rec), MMSYSERR_ALLOCATED);
}

TEST_F(ScriptedWaveIn, StartFailsWithTheChosenCodeAndNothingComesBack) {
    HWAVEIN hwi = nullptr;
    ASSERT_EQ(m_dev.waveInOpen(&hwi, &m_wfx, &m_rec), MMSYSERR_NOERROR);
    m_dev.waveInPrepareHeader(hwi, m_h[0]);
    m_dev.waveInAddBuffer(hwi, m_h[0]);
    m_dev.SetStartResult(MMSYSERR_NODRIVER);
    EXPECT_EQ(m_dev.waveInStart(hwi), MMSYSERR_NODRIVER);
    EXPECT_FALSE(m_dev.IsStarted());
    EXPECT_FALSE(m_dev.CompleteHead({}, 40));
    EXPECT_EQ(m_dev.Record(CounterFrames(0, 10)), 0u);
    Drain();
    EXPECT_TRUE(m_rec.m_events.empty());
    EXPECT_EQ(m_dev.Queued(), std::vector<WAVEHDR*>{m_h[0]});
}

TEST_F(ScriptedWaveIn, CompleteHeadHandsBackChosenBytesAndCountInOrder) {
    HWAVEIN hwi = nullptr;
    ASSERT_EQ(m_dev.waveInOpen(&hwi, &m_wfx, &m_rec), MMSYSERR_NOERROR);
    for (size_t k = 0; k < 3; ++k) {
        m_dev.waveInPrepareHeader(hwi, m_h[k]);
        m_dev.waveInAddBuffer(hwi, m_h[k]);
    }
    EXPECT_EQ(m_dev.Queued(), (std::vector<WAVEHDR*>{m_h[0], m_h[1], m_h[2]}));
    ASSERT_EQ(m_dev.waveInStart(hwi), MMSYSERR_NOERROR);
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(m_dev.CompleteHead(bytes, 1000)); // a count the buffer cannot hold, as asked
    EXPECT_TRUE(m_dev.CompleteHead({}, 0));
    EXPECT_EQ(m_dev.Queued(), std::vector<WAVEHDR*>{m_h[2]});
    Drain();
    ASSERT_EQ(m_rec.m_events.size(), 2u);
    EXPECT_EQ(m_rec.m_events[0].pHdr, m_h[0]);
    EXPECT_EQ(m_rec.m_events[0].nBytes, 1000u);
    EXPECT_EQ(std::memcmp(m_h[0]->lpData, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(m_h[0]->lpData[6], 0xEE); // the rest as it was
    EXPECT_EQ(m_rec.m_events[1].pHdr, m_h[1]);
    EXPECT_EQ(m_rec.m_events[1].nBytes, 0u);
}

TEST_F(ScriptedWaveIn, RecordsCallsCountsAndChosenLostFrames) {
    HWAVEIN hwi = nullptr;
    ASSERT_EQ(m_dev.waveInOpen(&hwi, &m_wfx, &m_rec), MMSYSERR_NOERROR);
    m_dev.waveInPrepareHeader(hwi, m_h[0]);
    m_dev.waveInAddBuffer(hwi, m_h[0]);
    m_dev.waveInPrepareHeader(hwi, m_h[1]);
    m_dev.waveInAddBuffer(hwi, m_h[1]);
    m_dev.waveInStart(hwi);
    m_dev.CompleteHead({}, 40);
    m_dev.waveInUnprepareHeader(hwi, m_h[0]);
    m_dev.SetLostFrames(12345);
    EXPECT_EQ(m_dev.waveInGetLostFrames(hwi), 12345u);
    m_dev.waveInStop(hwi);
    m_dev.waveInReset(hwi);
    m_dev.SetCloseResult(MMSYSERR_ERROR);
    EXPECT_EQ(m_dev.waveInClose(hwi), MMSYSERR_ERROR);
    EXPECT_EQ(m_dev.Handle(), nullptr);
    EXPECT_EQ(m_dev.CallCount(EWaveInCall::PrepareHeader), 2u);
    EXPECT_EQ(m_dev.CallCount(EWaveInCall::AddBuffer), 2u);
    EXPECT_EQ(m_dev.CallCount(EWaveInCall::UnprepareHeader), 1u);
    using C = EWaveInCall;
    const std::vector<C> kTail = {C::UnprepareHeader, C::GetLostFrames, C::Stop, C::Reset,
                                  C::Close};
    ASSERT_GE(m_dev.Calls().size(), kTail.size());
    EXPECT_TRUE(std::equal(kTail.begin(), kTail.end(), m_dev.Calls().end() - kTail.size()));
    m_dev.ClearCalls();
    EXPECT_TRUE(m_dev.Calls().empty());
}

} // namespace
