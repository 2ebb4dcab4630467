#include "platform/WaveInPulse.h"

#include "platform/SourceList.h"
#include "platform/UniqueFd.h"
#include "res/Version.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define VANTOREL_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTOREL_TSAN_ANNOTATIONS 1
#endif
#endif
#ifdef VANTOREL_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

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
// The main loop's lock

namespace {

// ThreadSanitizer is told of the main loop's lock by hand, on one address per main loop: it does
// not pair the library's hold of the lock around the callbacks (libpulse is not built with it)
// with this program's lock and unlock, and took what both sides do under the lock for races.
// Every lock and unlock here, the waits, and every callback's stay on the main loop's thread
// pair with one another; an access outside the lock is still reported. Nothing outside a
// ThreadSanitizer build.
void LoopAcquired([[maybe_unused]] pa_threaded_mainloop* pLoop) noexcept {
#ifdef VANTOREL_TSAN_ANNOTATIONS
    __tsan_acquire(pLoop);
#endif
}

void LoopReleasing([[maybe_unused]] pa_threaded_mainloop* pLoop) noexcept {
#ifdef VANTOREL_TSAN_ANNOTATIONS
    __tsan_release(pLoop);
#endif
}

void LockLoop(pa_threaded_mainloop* pLoop) noexcept {
    pa_threaded_mainloop_lock(pLoop);
    LoopAcquired(pLoop);
}

void UnlockLoop(pa_threaded_mainloop* pLoop) noexcept {
    LoopReleasing(pLoop);
    pa_threaded_mainloop_unlock(pLoop);
}

// Waits, the lock held, for the main loop's signal; the lock is given up meanwhile.
void WaitLoop(pa_threaded_mainloop* pLoop) noexcept {
    LoopReleasing(pLoop);
    pa_threaded_mainloop_wait(pLoop);
    LoopAcquired(pLoop);
}

// A callback's stay on the main loop's thread, where the library holds the lock.
class CInCallback {
public:
    explicit CInCallback(pa_threaded_mainloop* pLoop) noexcept : m_pLoop(pLoop) {
        LoopAcquired(m_pLoop);
    }
    ~CInCallback() { LoopReleasing(m_pLoop); }
    CInCallback(const CInCallback&) = delete;
    CInCallback& operator=(const CInCallback&) = delete;

private:
    pa_threaded_mainloop* const m_pLoop;
};

} // namespace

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
// The record stream's name, which the desktop's sound settings show beside the program's;
// translated on the user-interface thread when the stream object is built.
constexpr char kStreamName[] = QT_TRANSLATE_NOOP("CPulseStream", "Pre-roll buffer");
// The key under which the server remembers the source picked for the stream. Without it
// PulseAudio's stream-restore keys a stream that has a media.role by that role, so every
// "production" program would share one choice; this keeps it per application.
constexpr char kRestoreIdProperty[] = "module-stream-restore.id";
constexpr char kRestoreId[] = "source-output-by-application-id:vantorel";
// A stream on a source that the program names keeps its memory under a key of its own: a
// choice the server saved for it can never pull the default input's stream elsewhere, and the
// named source itself is asked for at every connect, so nothing saved is applied to it.
constexpr char kChosenRestoreId[] = "source-output-by-application-id:vantorel-chosen-input";
// While the stream changes to another output's monitor, the old one hands over what it holds
// in fragments of this much, so that little is left unsent at the switch.
constexpr unsigned kSwitchFragmentMs = 10;

// The longest source name the layer passes to the server.
constexpr size_t kMaxSourceName = 255;

enum class EInputMode { Default, Named, Monitor };

EInputMode InputMode(const std::string& strInput) {
    if (strInput.empty())
        return EInputMode::Default;
    return strInput == kWaveInDefaultMonitor ? EInputMode::Monitor : EInputMode::Named;
}

// A name that no server could have given a source: too long, or with control characters.
bool IsPlausibleSourceName(const std::string& strName) {
    return strName.size() <= kMaxSourceName &&
           std::none_of(strName.begin(), strName.end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u < 0x20 || u == 0x7F;
           });
}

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
    // Built on the user-interface thread; Open may then run on another thread, and everything
    // else on the user-interface thread again.
    CPulseStream(CWaveInHandOver& handOver, size_t nKeepBytes, std::string strInput);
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
    static pa_proplist* IdentityProperties(EInputMode eMode);
    // A new record stream on the chosen input, corked or not; the lock held. False when the
    // library refused it (the error in pa_context_errno).
    bool ConnectStream(bool bCorked);
    void DisconnectStream() noexcept;
    // The user-interface thread's part of the following of the default output: the checks and
    // the switches that the main loop's callbacks asked for.
    void Service();
    void SwitchStream();
    // Main loop's thread: asks the user-interface thread to look (one eventfd write).
    void WakeService() noexcept {
        const uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_serviceFd.Get(), &nOne, sizeof nOne);
    }

    static void OnContextState(pa_context* pContext, void* pUser) noexcept;
    static void OnStreamState(pa_stream* pStream, void* pUser) noexcept;
    static void OnRead(pa_stream* pStream, size_t nBytes, void* pUser) noexcept;
    static void OnSuspended(pa_stream* pStream, void* pUser) noexcept;
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* pUser) noexcept;
    static void OnSubscribe(pa_context*, pa_subscription_event_type_t eType, uint32_t,
                            void* pUser) noexcept;
    static void OnDefaultSink(pa_context*, const pa_sink_info* pInfo, int nEol,
                              void* pUser) noexcept;
    static void OnSwitchFragment(pa_stream*, int, void* pUser) noexcept;
    static void OnMoved(pa_context*, int nSuccess, void* pUser) noexcept;
    static void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser) noexcept;
    // True while the monitor stream's frames come from a source that is neither the output
    // followed nor the one being left: one that the server moved it to by itself (a
    // microphone, when the recorded output went away).
    bool OnForeignSource() noexcept;

    CWaveInHandOver& m_handOver;
    CPulseReader m_reader;
    const std::string m_strInput;
    const EInputMode m_eMode;
    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    pa_stream* m_pStream = nullptr;
    pa_proplist* m_pProps = nullptr;
    pa_sample_spec m_spec{};
    pa_channel_map m_map{};
    pa_buffer_attr m_attr{};
    bool m_bTimedOut = false; // under the main loop's lock
    // Following the default output (under the main loop's lock): the stream has been ready
    // (so its end while the server stays is the recorded output's going, not a refusal), a
    // switch waits for the old stream's last fragments, and when the capture left the old
    // output (0: no switch under way).
    bool m_bStreamWasReady = false;
    bool m_bSwitchDraining = false;
    bool m_bSwitchAfterCreate = false;
    // The default output's monitor, by name: a name of the server's own, since a special name
    // is resolved differently by the servers (PipeWire's may give a microphone). Copied in the
    // callback without allocating. m_bOpened: the open has ended, so an answer may switch.
    char m_szMonitor[kMaxSourceName + 1] = {};
    // The monitor that the stream was last seen on (at ready, or a move's success), and the
    // one that the last move left: until the server's word of the move comes, its frames are
    // the old output's and are kept.
    char m_szRecorded[kMaxSourceName + 1] = {};
    char m_szLeft[kMaxSourceName + 1] = {};
    bool m_bMoving = false;
    // The server moves a stream to another source without a gap (PipeWire's, which re-links
    // it): the switch moves the stream. PulseAudio's keeps a moved stream at the new source's
    // own latency (seconds, on a null output), so a new stream is connected there instead.
    bool m_bMoveOnServer = false;
    bool m_bServerAnswered = false;
    bool m_bMonitorAnswered = false;
    bool m_bOpened = false;
    pa_usec_t m_nSwitchFromUs = 0;
    std::atomic<bool> m_bCheckOutput{false};
    std::atomic<bool> m_bSwitchWanted{false};
    CUniqueFd m_serviceFd;
    std::unique_ptr<QSocketNotifier> m_pServiceNotifier;
    std::string m_strStreamName; // kStreamName translated
};

CPulseStream::CPulseStream(CWaveInHandOver& handOver, size_t nKeepBytes, std::string strInput)
    : m_handOver(handOver), m_reader(handOver, nKeepBytes), m_strInput(std::move(strInput)),
      m_eMode(InputMode(m_strInput)), m_serviceFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_strStreamName(QCoreApplication::translate("CPulseStream", kStreamName).toStdString()) {
    if (m_eMode != EInputMode::Monitor || m_serviceFd.Get() < 0)
        return;
    m_pServiceNotifier =
        std::make_unique<QSocketNotifier>(m_serviceFd.Get(), QSocketNotifier::Read);
    QObject::connect(m_pServiceNotifier.get(), &QSocketNotifier::activated,
                     m_pServiceNotifier.get(), [this] { Service(); });
}

pa_proplist* CPulseStream::IdentityProperties(EInputMode eMode) {
    pa_proplist* pProps = pa_proplist_new();
    const std::string strVersion =
        std::to_string(kVersionMajor) + '.' + std::to_string(kVersionMinor) + '.' +
        std::to_string(kVersionPatch) + '.' + std::to_string(kVersionBuild);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_VERSION, strVersion.c_str());
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    // The sound playing is recorded with no media role: PipeWire's session manager remembers
    // where a moved stream went under its role, which every program of that role shares (the
    // default input's stream among them); without one, under the program's own id. That
    // stream names its source at every connect, so nothing remembered applies to it.
    if (eMode != EInputMode::Monitor)
        pa_proplist_sets(pProps, PA_PROP_MEDIA_ROLE, kMediaRole);
    return pProps;
}

template <typename Done> bool CPulseStream::WaitUntil(Done bDone) {
    while (!bDone() && !m_bTimedOut)
        WaitLoop(m_pLoop);
    return bDone();
}

bool CPulseStream::ConnectStream(bool bCorked) {
    m_pStream =
        pa_stream_new_with_proplist(m_pContext, m_strStreamName.c_str(), &m_spec, &m_map, m_pProps);
    if (!m_pStream)
        return false;
    m_bStreamWasReady = false;
    pa_stream_set_state_callback(m_pStream, OnStreamState, this);
    pa_stream_set_read_callback(m_pStream, OnRead, this);
    pa_stream_set_suspended_callback(m_pStream, OnSuspended, this);
    // The default input: no source named, so the server's remembered choice for this program
    // (or its default) holds. A chosen input is named and may not be moved: neither a change
    // of the default source nor the server's stream memory takes it elsewhere, and when it
    // goes the stream ends rather than falling back to another source (a microphone).
    // The monitor stream is named too; where the server moves streams without a gap, this
    // program moves it to the next output's monitor (the server keeps the stream, so nothing
    // it holds is lost), and were the server to move it elsewhere by itself, its frames are
    // not taken (OnForeignSource).
    const char* pszDevice = nullptr;
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (m_eMode != EInputMode::Default) {
        pszDevice = m_eMode == EInputMode::Monitor ? m_szMonitor : m_strInput.c_str();
        if (m_eMode == EInputMode::Named || !m_bMoveOnServer)
            flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    }
    if (bCorked)
        flags = pa_stream_flags_t(flags | PA_STREAM_START_CORKED);
    return pa_stream_connect_record(m_pStream, pszDevice, &m_attr, flags) == 0;
}

void CPulseStream::DisconnectStream() noexcept {
    if (!m_pStream)
        return;
    pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_read_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_suspended_callback(m_pStream, nullptr, nullptr);
    pa_stream_disconnect(m_pStream);
    pa_stream_unref(m_pStream);
    m_pStream = nullptr;
}

MMRESULT CPulseStream::Open(const WAVEFORMATEX& wfx) {
    if (m_eMode == EInputMode::Named && !IsPlausibleSourceName(m_strInput))
        return MMSYSERR_BADDEVICEID;
    m_pLoop = pa_threaded_mainloop_new();
    if (!m_pLoop)
        return MMSYSERR_NOMEM;
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    m_pProps = IdentityProperties(m_eMode);
    m_pContext = pa_context_new_with_proplist(pApi, kAppName, m_pProps);
    if (!m_pContext || !m_pProps)
        return MMSYSERR_NOMEM;
    pa_context_set_state_callback(m_pContext, OnContextState, this);
    // No server of our own is spawned: without a running one, another layer captures.
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return MMSYSERR_NODRIVER;
    LockLoop(m_pLoop);
    if (pa_threaded_mainloop_start(m_pLoop) < 0) {
        UnlockLoop(m_pLoop);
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
        m_spec.format = PA_SAMPLE_S16LE;
        m_spec.rate = wfx.nSamplesPerSec;
        m_spec.channels = static_cast<uint8_t>(wfx.nChannels);
        pa_channel_map_init_auto(&m_map, m_spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist_sets(m_pProps, kRestoreIdProperty,
                         m_eMode == EInputMode::Default ? kRestoreId : kChosenRestoreId);
        const uint32_t nQuarter = wfx.nSamplesPerSec / 4 * wfx.nBlockAlign;
        m_attr.maxlength = kBufferSecs * wfx.nSamplesPerSec * wfx.nBlockAlign;
        m_attr.fragsize = nQuarter;
        m_attr.tlength = m_attr.prebuf = m_attr.minreq = uint32_t(-1);
        bool bMonitorFound = true;
        if (m_eMode == EInputMode::Monitor) {
            // Server events come only when something changes: the default output among them.
            pa_context_set_subscribe_callback(m_pContext, OnSubscribe, this);
            if (pa_operation* pOp =
                    pa_context_subscribe(m_pContext, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
                pa_operation_unref(pOp);
            if (pa_operation* pOp = pa_context_get_server_info(m_pContext, OnServerInfo, this)) {
                pa_operation_unref(pOp);
                WaitUntil([this] { return m_bServerAnswered; });
            }
            if (pa_operation* pOp = pa_context_get_sink_info_by_name(m_pContext, "@DEFAULT_SINK@",
                                                                     OnDefaultSink, this)) {
                pa_operation_unref(pOp);
                WaitUntil([this] { return m_bMonitorAnswered; });
            }
            bMonitorFound = m_szMonitor[0] != '\0';
        }
        // Corked until Start.
        if (!bMonitorFound) {
            // No output at all: nothing plays on this computer that could be recorded.
            result = m_bTimedOut ? MMSYSERR_ERROR : MMSYSERR_BADDEVICEID;
        } else if (!ConnectStream(true) || !WaitUntil([this] {
                       const pa_stream_state_t state = pa_stream_get_state(m_pStream);
                       return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                   }) ||
                   pa_stream_get_state(m_pStream) != PA_STREAM_READY) {
            const int nError = pa_context_errno(m_pContext);
            // The format is fixed and good: a chosen input that is refused is not there (or
            // has a name that no source can have).
            const bool bChosen = m_eMode != EInputMode::Default;
            result = bChosen && (nError == PA_ERR_NOENTITY || nError == PA_ERR_INVALID)
                         ? MMSYSERR_BADDEVICEID
                     : !m_pStream                                                ? MMSYSERR_ERROR
                     : nError == PA_ERR_NOTSUPPORTED || nError == PA_ERR_INVALID ? WAVERR_BADFORMAT
                     : nError == PA_ERR_NOENTITY ? MMSYSERR_BADDEVICEID
                     : nError == PA_ERR_BUSY     ? MMSYSERR_ALLOCATED
                                                 : MMSYSERR_ERROR;
        }
    }
    if (pDeadline)
        pApi->time_free(pDeadline);
    m_bOpened = result == MMSYSERR_NOERROR;
    UnlockLoop(m_pLoop);
    if (result != MMSYSERR_NOERROR)
        Close();
    return result;
}

void CPulseStream::Service() {
    uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_serviceFd.Get(), &nCount, sizeof nCount);
    if (!m_pLoop)
        return;
    LockLoop(m_pLoop);
    if (m_pContext && pa_context_get_state(m_pContext) == PA_CONTEXT_READY) {
        if (m_bCheckOutput.exchange(false)) {
            // The monitor of the default output, compared with the one recorded (OnDefaultSink).
            if (pa_operation* pOp = pa_context_get_sink_info_by_name(m_pContext, "@DEFAULT_SINK@",
                                                                     OnDefaultSink, this))
                pa_operation_unref(pOp);
        }
        if (m_bSwitchWanted.exchange(false))
            SwitchStream();
    }
    UnlockLoop(m_pLoop);
}

void CPulseStream::SwitchStream() {
    // A stream being created cannot be disconnected yet (it would live on in the server): the
    // switch waits until it is ready.
    if (m_pStream && pa_stream_get_state(m_pStream) == PA_STREAM_CREATING) {
        m_bSwitchAfterCreate = true;
        return;
    }
    if (m_bMoveOnServer && StreamReady() && !m_bSwitchDraining && m_nSwitchFromUs == 0) {
        // The stream is moved to the new monitor on the server: it goes on, and only the
        // moment of the server's re-linking is missing (held as silence). A refused move
        // falls back to a new stream (OnMoved).
        if (m_bMoving)
            return; // its answer looks again (OnMoved)
        if (pa_operation* pOp = pa_context_move_source_output_by_name(
                m_pContext, pa_stream_get_index(m_pStream), m_szMonitor, OnMoved, this)) {
            pa_operation_unref(pOp);
            std::strcpy(m_szLeft, m_szRecorded);
            m_bMoving = true;
            return;
        }
    }
    if (StreamReady() && !m_bSwitchDraining && m_nSwitchFromUs == 0) {
        // First the old output's stream sends what it holds in small fragments; the switch
        // itself follows its answer (OnSwitchFragment), so that little of it stays unsent.
        pa_buffer_attr attr = m_attr;
        attr.fragsize = uint32_t(pa_usec_to_bytes(kSwitchFragmentMs * PA_USEC_PER_MSEC, &m_spec));
        if (pa_operation* pOp =
                pa_stream_set_buffer_attr(m_pStream, &attr, OnSwitchFragment, this)) {
            pa_operation_unref(pOp);
            m_bSwitchDraining = true;
            return;
        }
    }
    m_bSwitchDraining = false;
    if (m_nSwitchFromUs == 0)
        m_nSwitchFromUs = pa_rtclock_now();
    // What the old stream holds goes into the headers; what finds none is lost, as is the time
    // until the new stream delivers (counted when it is ready).
    const uint32_t nFrameBytes = m_handOver.FrameBytes();
    if (StreamReady()) {
        m_reader.OnReadable(*this);
        m_handOver.CountLost(Readable() / nFrameBytes);
    }
    const bool bRunning = m_reader.IsRunning();
    DisconnectStream();
    m_reader.Restart();
    if (!ConnectStream(!bRunning)) {
        DisconnectStream();
        m_nSwitchFromUs = 0;
        if (bRunning)
            m_handOver.StreamFinished();
    }
}
bool CPulseStream::Start() {
    if (!m_pLoop)
        return false;
    LockLoop(m_pLoop);
    const bool bReady = StreamReady();
    if (bReady) {
        // What arrived while stopped (before the server saw the cork) is not this start's.
        m_reader.Discard(*this);
        m_reader.SetRunning(true);
        Cork(false);
    }
    UnlockLoop(m_pLoop);
    return bReady;
}

void CPulseStream::Stop() {
    if (!m_pLoop)
        return;
    // With the lock held the main loop's thread is outside every callback; the reader it finds
    // afterwards is stopped and touches no header. The cork is not waited for: a frozen server
    // would never answer.
    LockLoop(m_pLoop);
    m_reader.SetRunning(false);
    if (StreamReady())
        Cork(true);
    UnlockLoop(m_pLoop);
}

bool CPulseStream::Close() {
    // The service notifier stays: it belongs to the user-interface thread, and a failed open
    // closes on the thread of the open; it goes with the stream.
    if (!m_pLoop)
        return true;
    LockLoop(m_pLoop);
    m_reader.SetRunning(false);
    DisconnectStream();
    ReleasePulseContext(m_pContext);
    UnlockLoop(m_pLoop);
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
    m_pLoop = nullptr;
    if (m_pProps)
        pa_proplist_free(m_pProps);
    m_pProps = nullptr;
    return true;
}

void CPulseStream::OnContextState(pa_context* pContext, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(pContext)) && pSelf->m_reader.IsRunning())
        pSelf->m_handOver.StreamFinished();
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

void CPulseStream::OnStreamState(pa_stream* pStream, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    const pa_stream_state_t state = pa_stream_get_state(pStream);
    if (state == PA_STREAM_READY) {
        pSelf->m_bStreamWasReady = true;
        pSelf->m_bMoving = false;
        if (const char* pszDevice = pa_stream_get_device_name(pStream);
            pszDevice && std::strlen(pszDevice) <= kMaxSourceName)
            std::strcpy(pSelf->m_szRecorded, pszDevice);
        if (pSelf->m_bSwitchAfterCreate) {
            pSelf->m_bSwitchAfterCreate = false;
            pSelf->m_bCheckOutput.store(true, std::memory_order_relaxed);
            pSelf->WakeService();
        }
        if (pSelf->m_nSwitchFromUs != 0) {
            // The switch's own moment, from leaving the old output until now, is lost input.
            const pa_usec_t nLostUs = pa_rtclock_now() - pSelf->m_nSwitchFromUs;
            pSelf->m_handOver.CountLost(pa_usec_to_bytes(nLostUs, &pSelf->m_spec) /
                                        pSelf->m_handOver.FrameBytes());
            pSelf->m_nSwitchFromUs = 0;
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        // The recorded output went away (its monitor's streams are ended, not moved): the
        // capture goes to the new default output. A stream refused outright ends the device.
        const bool bOutputGone = pSelf->m_eMode == EInputMode::Monitor &&
                                 pSelf->m_bStreamWasReady &&
                                 pa_context_get_state(pSelf->m_pContext) == PA_CONTEXT_READY;
        if (bOutputGone) {
            // Which output is the default now decides where the capture goes (OnDefaultSink).
            if (pSelf->m_nSwitchFromUs == 0)
                pSelf->m_nSwitchFromUs = pa_rtclock_now();
            pSelf->m_bCheckOutput.store(true, std::memory_order_relaxed);
            pSelf->WakeService();
        } else if (pSelf->m_reader.IsRunning()) {
            pSelf->m_nSwitchFromUs = 0;
            pSelf->m_handOver.StreamFinished();
        }
    }
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

void CPulseStream::OnSubscribe(pa_context*, pa_subscription_event_type_t eType, uint32_t,
                               void* pUser) noexcept {
    if ((eType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    pSelf->m_bCheckOutput.store(true, std::memory_order_relaxed);
    pSelf->WakeService();
}

void CPulseStream::OnDefaultSink(pa_context*, const pa_sink_info* pInfo, int nEol,
                                 void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    if (nEol != 0 || !pInfo) {
        pSelf->m_bMonitorAnswered = true;
        pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
        return;
    }
    const char* pszMonitor = pInfo->monitor_source_name;
    if (!pszMonitor || std::strlen(pszMonitor) > kMaxSourceName)
        return;
    if (!pSelf->m_bOpened) {
        std::strcpy(pSelf->m_szMonitor, pszMonitor);
        return;
    }
    // Following: a new default output, or the recorded one gone (its stream ended). A stream
    // still being created is on the monitor it was asked for.
    const pa_stream_state_t state =
        pSelf->m_pStream ? pa_stream_get_state(pSelf->m_pStream) : PA_STREAM_FAILED;
    const char* pszRecorded = state == PA_STREAM_READY      ? pSelf->m_szRecorded
                              : state == PA_STREAM_CREATING ? pSelf->m_szMonitor
                                                            : nullptr;
    const bool bForeign = state == PA_STREAM_READY && pSelf->OnForeignSource();
    if (!pszRecorded || std::strcmp(pszRecorded, pszMonitor) != 0 || bForeign) {
        std::strcpy(pSelf->m_szMonitor, pszMonitor);
        pSelf->m_bSwitchWanted.store(true, std::memory_order_relaxed);
        pSelf->WakeService();
    }
}

void CPulseStream::OnSwitchFragment(pa_stream*, int, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    if (!pSelf->m_bSwitchDraining)
        return; // the switch went ahead without it (the old stream ended meanwhile)
    pSelf->m_bSwitchWanted.store(true, std::memory_order_relaxed);
    pSelf->WakeService();
}

void CPulseStream::OnMoved(pa_context*, int nSuccess, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    pSelf->m_bMoving = false;
    if (nSuccess) {
        std::strcpy(pSelf->m_szRecorded, pSelf->m_szMonitor);
        // The default output may have changed again meanwhile.
        pSelf->m_bCheckOutput.store(true, std::memory_order_relaxed);
    } else {
        // Not moved (the server refused, or the monitor went meanwhile): a new stream.
        pSelf->m_nSwitchFromUs = pa_rtclock_now();
        pSelf->m_bSwitchWanted.store(true, std::memory_order_relaxed);
    }
    pSelf->WakeService();
}

void CPulseStream::OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    pSelf->m_bMoveOnServer =
        pInfo && pInfo->server_name && std::strstr(pInfo->server_name, "PipeWire") != nullptr;
    pSelf->m_bServerAnswered = true;
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

bool CPulseStream::OnForeignSource() noexcept {
    if (m_eMode != EInputMode::Monitor || !m_bMoveOnServer)
        return false;
    const char* pszDevice = pa_stream_get_device_name(m_pStream);
    if (!pszDevice || std::strcmp(pszDevice, m_szRecorded) == 0 ||
        std::strcmp(pszDevice, m_szMonitor) == 0 || std::strcmp(pszDevice, m_szLeft) == 0)
        return false;
    if (!m_bCheckOutput.exchange(true, std::memory_order_relaxed))
        WakeService();
    return true;
}

void CPulseStream::OnRead(pa_stream*, size_t, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    if (pSelf->OnForeignSource()) {
        // Moved by the server to another source: none of it is taken, all counted as lost,
        // until the stream is on an output's monitor again.
        const size_t nBytes = pSelf->Readable();
        const bool bRunning = pSelf->m_reader.IsRunning();
        pSelf->m_reader.Discard(*pSelf);
        if (bRunning)
            pSelf->m_handOver.CountLost(nBytes / pSelf->m_handOver.FrameBytes());
        return;
    }
    pSelf->m_reader.OnReadable(*pSelf);
}

void CPulseStream::OnSuspended(pa_stream* pStream, void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    if (pa_stream_is_suspended(pStream) == 1 && pSelf->m_reader.IsRunning())
        pSelf->m_handOver.StreamFinished();
}

void CPulseStream::OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                              void* pUser) noexcept {
    auto* pSelf = static_cast<CPulseStream*>(pUser);
    const CInCallback inCallback(pSelf->m_pLoop);
    pSelf->m_bTimedOut = true;
    pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

class CPulseWaveIn : public CDeviceWaveIn {
public:
    ~CPulseWaveIn() override {
        // An open still waiting on the server ends by its deadline.
        for (const auto& pJob : m_jobs)
            pJob->thread.join();
    }

    void waveInSetInput(const std::string& strInput) override { m_strInput = strInput; }

    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
        if (!phwi || !pwfx || !pCallback)
            return MMSYSERR_INVALPARAM;
        *phwi = nullptr;
        std::unique_ptr<COpenJob> pJob;
        if (const MMRESULT result = NewJob(pwfx, pCallback, pJob))
            return result;
        if (const MMRESULT result = pJob->pStream->Open(*pwfx))
            return result;
        *phwi = Finish(*pJob);
        return MMSYSERR_NOERROR;
    }

    // The open runs on a thread of its own, which may wait on the server up to the open's
    // deadline; its end is handled on the callback object's thread.
    void waveInOpenAsync(const WAVEFORMATEX* pwfx, QObject* pCallback, OpenedFn fnOpened) override {
        std::unique_ptr<COpenJob> pNew;
        const MMRESULT nSetUp =
            pwfx && pCallback ? NewJob(pwfx, pCallback, pNew) : MMRESULT(MMSYSERR_INVALPARAM);
        if (nSetUp != MMSYSERR_NOERROR) {
            QMetaObject::invokeMethod(
                pCallback, [fnOpened = std::move(fnOpened), nSetUp] { fnOpened(nullptr, nSetUp); },
                Qt::QueuedConnection);
            return;
        }
        if (!m_pFinisher)
            m_pFinisher = std::make_unique<CFinisher>(*this);
        COpenJob* pJob = m_jobs.emplace_back(std::move(pNew)).get();
        pJob->fnOpened = std::move(fnOpened);
        pJob->format = *pwfx;
        try {
            pJob->thread = std::thread([this, pJob] {
                pJob->result = pJob->pStream->Open(pJob->format);
                m_pFinisher->Post(pJob);
            });
        } catch (const std::system_error&) {
            OpenedFn fnFailed = std::move(pJob->fnOpened);
            m_jobs.pop_back();
            QMetaObject::invokeMethod(
                pCallback, [fnFailed = std::move(fnFailed)] { fnFailed(nullptr, MMSYSERR_NOMEM); },
                Qt::QueuedConnection);
        }
    }

private:
    struct COpenJob {
        std::unique_ptr<CWaveInDevice> pDev;
        std::unique_ptr<CPulseStream> pStream;
        WAVEFORMATEX format{};
        OpenedFn fnOpened;
        std::thread thread;
        MMRESULT result = MMSYSERR_ERROR;
    };

    MMRESULT NewJob(const WAVEFORMATEX* pwfx, QObject* pCallback, std::unique_ptr<COpenJob>& pJob) {
        if (const MMRESULT nFormat = CheckPcm16Format(pwfx))
            return nFormat;
        pJob = std::make_unique<COpenJob>();
        pJob->pDev = std::make_unique<CWaveInDevice>(pCallback, pwfx->nBlockAlign);
        if (!pJob->pDev->IsValid())
            return MMSYSERR_ERROR;
        const size_t nKeepBytes =
            size_t(CPulseReader::kKeepSecs) * pwfx->nSamplesPerSec * pwfx->nBlockAlign;
        pJob->pStream =
            std::make_unique<CPulseStream>(pJob->pDev->HandOver(), nKeepBytes, m_strInput);
        return MMSYSERR_NOERROR;
    }

    HWAVEIN Finish(COpenJob& job) {
        job.pDev->AttachStream(std::move(job.pStream));
        return Adopt(std::move(job.pDev));
    }

    void FinishAsync(COpenJob* pJob) {
        pJob->thread.join();
        HWAVEIN hwi = pJob->result == MMSYSERR_NOERROR ? Finish(*pJob) : nullptr;
        const MMRESULT result = pJob->result;
        OpenedFn fnOpened = std::move(pJob->fnOpened);
        m_jobs.remove_if([pJob](const std::unique_ptr<COpenJob>& p) { return p.get() == pJob; });
        fnOpened(hwi, result);
    }

    // Lives on the user-interface thread; the opens' ends are posted to it as events. Qt's event
    // queue pairs the opening thread's writes (the result, the event itself) with their reading
    // here, but through a lock ThreadSanitizer cannot see, as Qt is not built with it; the
    // hand-over is told to it by hand. Nothing outside a ThreadSanitizer build.
    class CFinisher : public QObject {
    public:
        explicit CFinisher(CPulseWaveIn& owner) : m_owner(owner) {}

        void Post(COpenJob* pJob) {
            auto* pEvent = new COpenedEvent(pJob);
#ifdef VANTOREL_TSAN_ANNOTATIONS
            __tsan_release(this);
#endif
            QCoreApplication::postEvent(this, pEvent);
        }

        bool event(QEvent* pEvent) override {
#ifdef VANTOREL_TSAN_ANNOTATIONS
            __tsan_acquire(this);
#endif
            if (pEvent->type() != COpenedEvent::kType)
                return QObject::event(pEvent);
            m_owner.FinishAsync(static_cast<COpenedEvent*>(pEvent)->pJob);
            return true;
        }

    private:
        struct COpenedEvent : QEvent {
            static constexpr auto kType = QEvent::Type(QEvent::User + 0x5a1);
            explicit COpenedEvent(COpenJob* p) : QEvent(kType), pJob(p) {}
            COpenJob* pJob;
        };

        CPulseWaveIn& m_owner;
    };

    std::string m_strInput;
    std::list<std::unique_ptr<COpenJob>> m_jobs;
    std::unique_ptr<CFinisher> m_pFinisher;
};

} // namespace

std::unique_ptr<IWaveIn> CreatePulseWaveIn() {
    return std::make_unique<CPulseWaveIn>();
}
