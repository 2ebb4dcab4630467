#include "platform/WaveInPulse.h"

#include "res/Version.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

// ---------------------------------------------------------------------------------------------
// The reader, on the main loop's thread

void CPulseReader::Discard(IFragmentSource& src) noexcept {
    const void* pData = nullptr;
    size_t nBytes = 0;
    while (src.Peek(pData, nBytes) && nBytes > 0)
        src.Drop();
    m_nOffset = 0;
    m_nSeen = src.Readable();
}

void CPulseReader::OnReadable(IFragmentSource& src) noexcept {
    const uint32_t nFrameBytes = m_handOver.FrameBytes();
    const size_t nReadable = src.Readable();
    if (nReadable > m_nSeen)
        m_handOver.CountArrived((nReadable - m_nSeen) / nFrameBytes);
    if (!m_bRunning) {
        Discard(src);
        return;
    }

    const void* pData = nullptr;
    size_t nBytes = 0;
    while (src.Peek(pData, nBytes) && nBytes > 0) {
        if (m_nOffset < nBytes) {
            const auto nFrames = static_cast<uint32_t>((nBytes - m_nOffset) / nFrameBytes);
            const void* pFrom = pData ? static_cast<const uint8_t*>(pData) + m_nOffset : nullptr;
            m_nOffset += size_t(m_handOver.Fill(pFrom, nFrames)) * nFrameBytes;
        }
        // A fragment whose whole frames are all taken is done (the server sends whole frames).
        if (nBytes - std::min(m_nOffset, nBytes) >= nFrameBytes)
            break; // no header left: the rest waits in the buffer
        src.Drop();
        m_nOffset = 0;
    }

    // Beyond the backlog limit the oldest fragments go, counted as lost; below the stream's
    // maximum, so that the library itself never drops a fragment unseen.
    while (src.Readable() - m_nOffset > m_nKeepBytes && src.Peek(pData, nBytes) && nBytes > 0) {
        m_handOver.CountLost((nBytes - std::min(m_nOffset, nBytes)) / nFrameBytes);
        src.Drop();
        m_nOffset = 0;
    }
    m_nSeen = src.Readable();
}

// ---------------------------------------------------------------------------------------------
// The libpulse stream

namespace {

// How long an open waits for the server's answers: a local server answers within milliseconds;
// one that has frozen never does, and the open must not hang on it.
constexpr int kOpenTimeoutMs = 1500;
// The buffer that the server and the library keep for the stream: a stall of the
// user-interface thread of this long, less a second of margin, is ridden out.
constexpr unsigned kBufferSecs = CPulseReader::kKeepSecs + 1;

constexpr char kAppName[] = "Vantorel";
constexpr char kAppId[] = "vantorel"; // the desktop entry's name, vantorel.desktop
constexpr char kIconName[] = "vantorel";
constexpr char kMediaRole[] = "production";
constexpr char kStreamName[] = "Pre-roll buffer";
// The key under which the server remembers the source picked for the stream. Without it
// PulseAudio's stream-restore keys a stream that has a media.role by that role, so every
// "production" program would share one choice; this keeps it per application.
constexpr char kRestoreIdProperty[] = "module-stream-restore.id";
constexpr char kRestoreId[] = "source-output-by-application-id:vantorel";

// The callbacks below run on libpulse's main-loop thread, with the main loop's lock held.
// Forbidden there, and why:
// - allocating (new, malloc, std::string, QString, QEvent, std::vector growth): the allocator
//   takes locks and may page-fault or call into the kernel for an unbounded time;
// - locking anything but the main loop's own lock, which libpulse already holds (mutexes,
//   condition variables, QCoreApplication::postEvent, which locks the event queue and
//   allocates): a lock held by the user-interface thread would stall the stream;
// - logging or printing (stderr, qDebug): locks, allocates, and may block on a full pipe;
// - waiting for the user-interface thread in any form (joins, sleeps, spins, pa operations
//   waited on): that thread may sit in a modal dialog for minutes;
// - touching Qt objects, the ring indices or any header outside the hand-over's ownership.
// Allowed: libpulse's own peek, drop and state queries, the lock-free hand-over, relaxed or
// acquire/release atomics, pa_threaded_mainloop_signal, and the non-blocking eventfd write.
// What libpulse itself allocates while it receives the data is its own affair.
class CPulseStream final : public IWaveInStream, private IFragmentSource {
public:
    explicit CPulseStream(CWaveInHandOver& handOver, size_t nKeepBytes) noexcept
        : m_handOver(handOver), m_reader(handOver, nKeepBytes) {}
    ~CPulseStream() override { Close(); }
    CPulseStream(const CPulseStream&) = delete;
    CPulseStream& operator=(const CPulseStream&) = delete;

    MMRESULT Open(const WAVEFORMATEX& wfx);
    bool Start() override;
    void Stop() override;
    bool Close() override;

private:
    bool Peek(const void*& pData, size_t& nBytes) noexcept override {
        return pa_stream_peek(m_pStream, &pData, &nBytes) == 0;
    }
    void Drop() noexcept override { pa_stream_drop(m_pStream); }
    size_t Readable() noexcept override {
        const size_t n = pa_stream_readable_size(m_pStream);
        return n == size_t(-1) ? 0 : n;
    }

    bool StreamReady() const noexcept {
        return m_pStream && pa_stream_get_state(m_pStream) == PA_STREAM_READY &&
               pa_context_get_state(m_pContext) == PA_CONTEXT_READY;
    }
    void Cork(bool bCork) noexcept {
        if (pa_operation* pOp = pa_stream_cork(m_pStream, bCork ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(pOp);
    }
    // Waits, the lock held, until bDone says so or the open's deadline has passed.
    template <typename Done> bool WaitUntil(Done bDone);
    static pa_proplist* IdentityProperties();

    static void OnContextState(pa_context* pContext, void* pUser) noexcept;
    static void OnStreamState(pa_stream* pStream, void* pUser) noexcept;
    static void OnRead(pa_stream* pStream, size_t nBytes, void* pUser) noexcept;
    static void OnSuspended(pa_stream* pStream, void* pUser) noexcept;
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* pUser) noexcept;

    CWaveInHandOver& m_handOver;
    CPulseReader m_reader;
    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    pa_stream* m_pStream = nullptr;
    bool m_bTimedOut = false; // under the main loop's lock
};

pa_proplist* CPulseStream::IdentityProperties() {
    pa_proplist* pProps = pa_proplist_new();
    const std::string strVersion =
        std::to_string(kVersionMajor) + '.' + std::to_string(kVersionMinor) + '.' +
        std::to_string(kVersionPatch) + '.' + std::to_string(kVersionBuild);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_VERSION, strVersion.c_str());
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    pa_proplist_sets(pProps, PA_PROP_MEDIA_ROLE, kMediaRole);
    return pProps;
}

template <typename Done> bool CPulseStream::WaitUntil(Done bDone) {
    while (!bDone() && !m_bTimedOut)
        pa_threaded_mainloop_wait(m_pLoop);
    return bDone();
}

MMRESULT CPulseStream::Open(const WAVEFORMATEX& wfx) {
    m_pLoop = pa_threaded_mainloop_new();
    if (!m_pLoop)
        return MMSYSERR_NOMEM;
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    pa_proplist* pProps = IdentityProperties();
    m_pContext = pa_context_new_with_proplist(pApi, kAppName, pProps);
    if (!m_pContext) {
        pa_proplist_free(pProps);
        return MMSYSERR_NOMEM;
    }
    pa_context_set_state_callback(m_pContext, OnContextState, this);
    // No server of our own is spawned: without a running one, another layer captures.
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_proplist_free(pProps);
        return MMSYSERR_NODRIVER;
    }
    pa_threaded_mainloop_lock(m_pLoop);
    if (pa_threaded_mainloop_start(m_pLoop) < 0) {
        pa_threaded_mainloop_unlock(m_pLoop);
        pa_proplist_free(pProps);
        return MMSYSERR_ERROR;
    }
    timeval deadline{};
    pa_timeval_add(pa_gettimeofday(&deadline), pa_usec_t(kOpenTimeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* pDeadline = pApi->time_new(pApi, &deadline, OnDeadline, this);

    MMRESULT result = MMSYSERR_NOERROR;
    const bool bContextReady = WaitUntil([this] {
                                   const pa_context_state_t state =
                                       pa_context_get_state(m_pContext);
                                   return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                               }) &&
                               pa_context_get_state(m_pContext) == PA_CONTEXT_READY;
    if (!bContextReady) {
        // Refused or absent: no server. Connected but silent: a server that does not answer.
        result = m_bTimedOut ? MMSYSERR_ERROR : MMSYSERR_NODRIVER;
    } else {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = wfx.nSamplesPerSec;
        spec.channels = static_cast<uint8_t>(wfx.nChannels);
        pa_channel_map map{};
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist_sets(pProps, kRestoreIdProperty, kRestoreId);
        m_pStream = pa_stream_new_with_proplist(m_pContext, kStreamName, &spec, &map, pProps);
        if (!m_pStream) {
            result =
                pa_context_errno(m_pContext) == PA_ERR_INVALID ? WAVERR_BADFORMAT : MMSYSERR_ERROR;
        } else {
            pa_stream_set_state_callback(m_pStream, OnStreamState, this);
            pa_stream_set_read_callback(m_pStream, OnRead, this);
            pa_stream_set_suspended_callback(m_pStream, OnSuspended, this);
            const uint32_t nQuarter = wfx.nSamplesPerSec / 4 * wfx.nBlockAlign;
            pa_buffer_attr attr{};
            attr.maxlength = kBufferSecs * wfx.nSamplesPerSec * wfx.nBlockAlign;
            attr.fragsize = nQuarter;
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            // No source named: the server's remembered choice for this program, or its
            // default. Corked until Start.
            const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_record(m_pStream, nullptr, &attr, flags) < 0 ||
                !WaitUntil([this] {
                    const pa_stream_state_t state = pa_stream_get_state(m_pStream);
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                }) ||
                pa_stream_get_state(m_pStream) != PA_STREAM_READY) {
                const int nError = pa_context_errno(m_pContext);
                result = nError == PA_ERR_NOTSUPPORTED || nError == PA_ERR_INVALID
                             ? WAVERR_BADFORMAT
                         : nError == PA_ERR_NOENTITY ? MMSYSERR_BADDEVICEID
                         : nError == PA_ERR_BUSY     ? MMSYSERR_ALLOCATED
                                                     : MMSYSERR_ERROR;
            }
        }
    }
    if (pDeadline)
        pApi->time_free(pDeadline);
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_proplist_free(pProps);
    if (result != MMSYSERR_NOERROR)
        Close();
    return result;
}

bool CPulseStream::Start() {
    if (!m_pLoop)
        return false;
    pa_threaded_mainloop_lock(m_pLoop);
    const bool bReady = StreamReady();
    if (bReady) {
        // What arrived while stopped (before the server saw the cork) is not this start's.
        m_reader.Discard(*this);
        m_reader.SetRunning(true);
        Cork(false);
    }
    pa_threaded_mainloop_unlock(m_pLoop);
    return bReady;
}

void CPulseStream::Stop() {
    if (!m_pLoop)
        return;
    // With the lock held the main loop's thread is outside every callback; the reader it finds
    // afterwards is stopped and touches no header. The cork is not waited for: a frozen server
    // would never answer.
    pa_threaded_mainloop_lock(m_pLoop);
    m_reader.SetRunning(false);
    if (StreamReady())
        Cork(true);
    pa_threaded_mainloop_unlock(m_pLoop);
}

bool CPulseStream::Close() {
    if (!m_pLoop)
        return true;
    pa_threaded_mainloop_lock(m_pLoop);
    m_reader.SetRunning(false);
    if (m_pStream) {
        pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_read_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_suspended_callback(m_pStream, nullptr, nullptr);
        pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
        m_pStream = nullptr;
    }
    if (m_pContext) {
        pa_context_set_state_callback(m_pContext, nullptr, nullptr);
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
        m_pContext = nullptr;
    }
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
    m_pLoop = nullptr;
    return true;
}

void CPulseStream::OnContextState(pa_context* pContext, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(pContext)) && pSelf->m_reader.IsRunning())
        pSelf->m_handOver.StreamFinished();
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

void CPulseStream::OnStreamState(pa_stream* pStream, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(pStream)) && pSelf->m_reader.IsRunning())
        pSelf->m_handOver.StreamFinished();
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

void CPulseStream::OnRead(pa_stream*, size_t, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    pSelf->m_reader.OnReadable(*pSelf);
}

void CPulseStream::OnSuspended(pa_stream* pStream, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    if (pa_stream_is_suspended(pStream) == 1 && pSelf->m_reader.IsRunning())
        pSelf->m_handOver.StreamFinished();
}

void CPulseStream::OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                              void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    pSelf->m_bTimedOut = true;
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

class CPulseWaveIn : public CDeviceWaveIn {
public:
    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
        if (!phwi || !pwfx || !pCallback)
            return MMSYSERR_INVALPARAM;
        *phwi = nullptr;
        if (const MMRESULT nFormat = CheckPcm16Format(pwfx))
            return nFormat;
        auto pDev = std::make_unique<CWaveInDevice>(pCallback, pwfx->nBlockAlign);
        if (!pDev->IsValid())
            return MMSYSERR_ERROR;
        const size_t nKeepBytes =
            size_t(CPulseReader::kKeepSecs) * pwfx->nSamplesPerSec * pwfx->nBlockAlign;
        auto pStream = std::make_unique<CPulseStream>(pDev->HandOver(), nKeepBytes);
        if (const MMRESULT result = pStream->Open(*pwfx))
            return result;
        pDev->AttachStream(std::move(pStream));
        *phwi = Adopt(std::move(pDev));
        return MMSYSERR_NOERROR;
    }
};

} // namespace

std::unique_ptr<IWaveIn> CreatePulseWaveIn() {
    return std::make_unique<CPulseWaveIn>();
}
