#include "platform/WaveInPortAudio.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Hand-over

CWaveInHandOver::CWaveInHandOver(uint32_t nFrameBytes)
    : m_nFrameBytes(nFrameBytes), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void CWaveInHandOver::Capture(const void* pFrames, uint32_t nFrames) noexcept {
    m_nFramesArrived.fetch_add(nFrames, std::memory_order_relaxed);
    const auto* pSrc = static_cast<const uint8_t*>(pFrames);
    bool bFilledAny = false;
    while (nFrames > 0) {
        WAVEHDR** ppHead = m_queued.Front();
        if (!ppHead) {
            m_nLostFrames.fetch_add(nFrames, std::memory_order_relaxed);
            break;
        }
        WAVEHDR* pHdr = *ppHead;
        const uint32_t nCapacity = pHdr->dwBufferLength - pHdr->dwBufferLength % m_nFrameBytes;
        const uint32_t nTake =
            std::min(nFrames, (nCapacity - pHdr->dwBytesRecorded) / m_nFrameBytes);
        const uint32_t nBytes = nTake * m_nFrameBytes;
        if (pSrc) {
            std::memcpy(pHdr->lpData + pHdr->dwBytesRecorded, pSrc, nBytes);
            pSrc += nBytes;
        } else {
            std::memset(pHdr->lpData + pHdr->dwBytesRecorded, 0, nBytes);
        }
        pHdr->dwBytesRecorded += nBytes;
        nFrames -= nTake;
        if (pHdr->dwBytesRecorded == nCapacity) {
            m_queued.PopFront();
            // Cannot fail: Queue admits no more than kMaxHeaders headers into the device.
            m_filled.Push(pHdr);
            bFilledAny = true;
        }
    }
    if (bFilledAny)
        Wake();
}

void CWaveInHandOver::StreamFinished() noexcept {
    m_bFinished.store(true, std::memory_order_release);
    Wake();
}

void CWaveInHandOver::Wake() noexcept {
    // An eventfd write never blocks (EFD_NONBLOCK) and cannot overflow a counter of 2^64 - 2.
    const uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd.Get(), &nOne, sizeof nOne);
}

void CWaveInHandOver::ClearWake() noexcept {
    uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd.Get(), &nCount, sizeof nCount);
}

bool CWaveInHandOver::Queue(WAVEHDR* pHdr) noexcept {
    if (m_nInDevice == kMaxHeaders)
        return false;
    pHdr->dwBytesRecorded = 0;
    m_queued.Push(pHdr);
    ++m_nInDevice;
    return true;
}

WAVEHDR* CWaveInHandOver::TakeFilled() noexcept {
    WAVEHDR* pHdr = nullptr;
    if (!m_filled.Pop(pHdr))
        return nullptr;
    --m_nInDevice;
    return pHdr;
}

WAVEHDR* CWaveInHandOver::HeadQueued() noexcept {
    WAVEHDR** ppHead = m_queued.Front();
    return ppHead ? *ppHead : nullptr;
}

WAVEHDR* CWaveInHandOver::TakeQueued() noexcept {
    WAVEHDR* pHdr = nullptr;
    if (!m_queued.Pop(pHdr))
        return nullptr;
    --m_nInDevice;
    return pHdr;
}

// ---------------------------------------------------------------------------------------------
// The audio thread's entry points

namespace {

// PortAudio's capture callback, on PortAudio's audio thread.
//
// Forbidden here, and why:
// - allocating (new, malloc, std::vector growth, QString, QEvent): the allocator takes locks
//   and may page-fault or call into the kernel for an unbounded time;
// - locking (mutexes, condition variables, QCoreApplication::postEvent, which locks the event
//   queue and allocates): a lock held by the user-interface thread would stall the device and
//   drop frames, and priority inversion would follow;
// - logging or printing (stderr, qDebug): locks, allocates, and may block on a full pipe;
// - waiting for the user-interface thread in any form (joins, sleeps, spins on its progress):
//   that thread may sit in a modal dialog for minutes;
// - touching Qt objects, the ring indices or any header outside the queue's ownership rules.
// Allowed: copying the frames into the queued header, the two lock-free queues, relaxed or
// acquire/release atomics, and the non-blocking eventfd write that wakes the other side.
int CaptureCallback(const void* pInput, void*, unsigned long nFrames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* pUser) {
    static_cast<CWaveInHandOver*>(pUser)->Capture(pInput, static_cast<uint32_t>(nFrames));
    return paContinue;
}

// Called by PortAudio once the stream has become inactive, whether we stopped it or it ended
// by itself; the same rules as above apply.
void StreamFinishedCallback(void* pUser) {
    static_cast<CWaveInHandOver*>(pUser)->StreamFinished();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Device, user-interface side

void CWaveInDevice::CStreamCloser::operator()(void* pStream) const noexcept {
    // Closing an active stream aborts it first and joins its audio thread.
    Pa_CloseStream(pStream);
}

CWaveInDevice::CWaveInDevice(QObject* pCallback, uint32_t nFrameBytes)
    : m_handOver(nFrameBytes), m_pCallback(pCallback) {
    if (!m_handOver.IsValid())
        return;
    m_pNotifier = std::make_unique<QSocketNotifier>(m_handOver.WakeFd(), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(),
                     [this] { OnWake(); });
    m_pWatchdog = std::make_unique<QTimer>();
    m_pWatchdog->setInterval(1000);
    QObject::connect(m_pWatchdog.get(), &QTimer::timeout, m_pWatchdog.get(),
                     [this] { OnWatchdog(); });
}

CWaveInDevice::~CWaveInDevice() {
    // The stream goes first (its audio thread uses the hand-over); nothing is posted any more.
    m_pStream.reset();
}

void CWaveInDevice::AttachStream(void* pStream) noexcept {
    m_pStream.reset(pStream);
}

MMRESULT CWaveInDevice::PrepareHeader(WAVEHDR* pwh) noexcept {
    return PrepareWaveHeader(pwh);
}

MMRESULT CWaveInDevice::UnprepareHeader(WAVEHDR* pwh) noexcept {
    return UnprepareWaveHeader(pwh);
}

MMRESULT CWaveInDevice::AddBuffer(WAVEHDR* pwh) noexcept {
    if (const MMRESULT nCheck = CheckWaveHeaderToAdd(pwh, m_handOver.FrameBytes()))
        return nCheck;
    const uint32_t nOldFlags = pwh->dwFlags;
    pwh->dwFlags = (nOldFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (!m_handOver.Queue(pwh)) {
        pwh->dwFlags = nOldFlags;
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Start() {
    if (m_bStoppedByItself)
        return MMSYSERR_ERROR;
    if (m_bStarted)
        return MMSYSERR_NOERROR;
    m_bStopRequested = false;
    m_handOver.ClearFinished();
    if (m_pStream && Pa_StartStream(m_pStream.get()) != paNoError)
        return MMSYSERR_ERROR;
    m_bStarted = true;
    m_nWatchedFrames = m_handOver.FramesArrived();
    m_sinceFrames.start();
    m_pWatchdog->start();
    return MMSYSERR_NOERROR;
}

void CWaveInDevice::StopStream() {
    m_bStopRequested = true;
    m_pWatchdog->stop();
    // Pa_StopStream returns once the callback has returned for the last time and the audio
    // thread has been joined, so the hand-over's audio side is ours from here on. A stream that
    // ended by itself still needs the call to be started again.
    if (m_pStream && Pa_IsStreamStopped(m_pStream.get()) == 0)
        Pa_StopStream(m_pStream.get());
    m_bStarted = false;
}

MMRESULT CWaveInDevice::Stop() {
    const bool bWasStarted = m_bStarted;
    StopStream();
    if (!bWasStarted || m_bStoppedByItself)
        return MMSYSERR_NOERROR;
    PostFilled();
    WAVEHDR* pHead = m_handOver.HeadQueued();
    if (pHead && pHead->dwBytesRecorded > 0)
        PostHeader(m_handOver.TakeQueued());
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Reset() {
    StopStream();
    GiveBackAll();
    m_bStoppedByItself = false;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Close() {
    StopStream();
    const bool bHeadersLeft = m_handOver.InDevice() > 0;
    GiveBackAll();
    MMRESULT result = bHeadersLeft ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
    if (m_pStream && Pa_CloseStream(m_pStream.release()) != paNoError && !bHeadersLeft)
        result = MMSYSERR_ERROR;
    return result;
}

void CWaveInDevice::GiveBackAll() {
    // Filled headers first, then the head of the queue with its bytes so far, then the rest.
    while (WAVEHDR* pHdr = m_handOver.TakeFilled())
        PostHeader(pHdr);
    while (WAVEHDR* pHdr = m_handOver.TakeQueued())
        PostHeader(pHdr);
}

void CWaveInDevice::PostFilled() {
    while (WAVEHDR* pHdr = m_handOver.TakeFilled())
        PostHeader(pHdr);
}

void CWaveInDevice::PostHeader(WAVEHDR* pHdr) {
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (m_pCallback)
        QCoreApplication::postEvent(m_pCallback, new CWimDataEvent(this, pHdr));
}

void CWaveInDevice::OnWake() {
    m_handOver.ClearWake();
    if (m_bStoppedByItself)
        return;
    PostFilled();
    if (m_handOver.Finished() && !m_bStopRequested)
        StoppedByItself();
}

void CWaveInDevice::OnWatchdog() {
    if (!m_bStarted || m_bStopRequested)
        return;
    const uint64_t nFrames = m_handOver.FramesArrived();
    if (nFrames != m_nWatchedFrames) {
        m_nWatchedFrames = nFrames;
        m_sinceFrames.start();
    } else if (m_sinceFrames.elapsed() >= m_nStallTimeoutMs) {
        StoppedByItself();
    }
}

void CWaveInDevice::StoppedByItself() {
    if (m_bStoppedByItself || m_bStopRequested)
        return;
    PostFilled();
    m_bStoppedByItself = true;
    m_pWatchdog->stop();
    if (m_pCallback)
        QCoreApplication::postEvent(m_pCallback, new CWimStoppedEvent(this));
}

// ---------------------------------------------------------------------------------------------
// PortAudio, once per process

namespace {

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

// Silences the messages that ALSA and JACK print while PortAudio probes their devices, through
// the libraries' own hooks. JACK is reached through the symbols already loaded with PortAudio,
// so a PortAudio built without JACK needs nothing here.
void SilenceAudioLibraries() {
    snd_lib_error_set_handler(IgnoreAlsaError);
    using SetJackHook = void (*)(void (*)(const char*));
    for (const char* pName : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto pSet = reinterpret_cast<SetJackHook>(::dlsym(RTLD_DEFAULT, pName)))
            pSet(IgnoreJackMessage);
    }
}

class CPortAudioSession {
public:
    CPortAudioSession() {
        SilenceAudioLibraries();
        m_bOk = Pa_Initialize() == paNoError;
    }
    ~CPortAudioSession() {
        if (m_bOk)
            Pa_Terminate();
    }
    CPortAudioSession(const CPortAudioSession&) = delete;
    CPortAudioSession& operator=(const CPortAudioSession&) = delete;
    bool Ok() const noexcept { return m_bOk; }

    // PortAudio lists the devices once, when it starts: a sound server that was not up then
    // (a program started at login) is missing from the list for good. Starting PortAudio again
    // lists the devices as they are now; only while no stream is open.
    bool Restart() {
        if (m_bOk)
            Pa_Terminate();
        m_bOk = Pa_Initialize() == paNoError;
        return m_bOk;
    }

    static CPortAudioSession& Get() {
        static CPortAudioSession session;
        return session;
    }

private:
    bool m_bOk = false;
};

bool PortAudioReady() {
    return CPortAudioSession::Get().Ok();
}

// A quarter of a second per callback, one block: the audio thread wakes four times a second (an
// idle recorder's CPU time is mostly wake-ups), and a device buffer of at least two callbacks
// rides out a late audio thread without an overrun.
constexpr unsigned long kFramesPerCallback = 11025;
constexpr double kSuggestedLatencySecs = 0.5;

MMRESULT FromPaError(PaError err) {
    switch (err) {
    case paDeviceUnavailable:
        return MMSYSERR_ALLOCATED;
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
        return WAVERR_BADFORMAT;
    case paInvalidDevice:
        return MMSYSERR_BADDEVICEID;
    default:
        return MMSYSERR_ERROR;
    }
}

// PortAudio's ALSA host API prints a line on stderr for every ALSA call that fails while it
// opens a device, through a print hook that its shared library does not export. So an ALSA
// device is first tried here, quietly (ALSA's own messages go to the silenced handler): opened
// for capture and asked for the format. PortAudio names plugin devices by their PCM name
// ("default", "pulse") and hardware ones as "<card>: <device> (hw:C,D)".
bool AlsaCanCapture(const PaDeviceInfo& info, unsigned nChannels, unsigned nRate) {
    std::string strPcm = info.name;
    const size_t nOpen = strPcm.rfind("(hw:");
    if (nOpen != std::string::npos && strPcm.back() == ')')
        strPcm = strPcm.substr(nOpen + 1, strPcm.size() - nOpen - 2);
    snd_pcm_t* pPcm = nullptr;
    if (snd_pcm_open(&pPcm, strPcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_hw_params_t* pParams = nullptr;
    bool bOk = snd_pcm_hw_params_malloc(&pParams) == 0;
    bOk = bOk && snd_pcm_hw_params_any(pPcm, pParams) >= 0 &&
          snd_pcm_hw_params_test_format(pPcm, pParams, SND_PCM_FORMAT_S16_LE) == 0 &&
          snd_pcm_hw_params_test_channels(pPcm, pParams, nChannels) == 0 &&
          snd_pcm_hw_params_test_rate(pPcm, pParams, nRate, 0) == 0;
    snd_pcm_hw_params_free(pParams);
    snd_pcm_close(pPcm);
    return bOk;
}

// The default input device first, then every other one that has inputs.
std::vector<PaDeviceIndex> CandidateDevices(uint16_t nChannels) {
    std::vector<PaDeviceIndex> devices;
    const PaDeviceIndex nDefault = Pa_GetDefaultInputDevice();
    if (nDefault != paNoDevice)
        devices.push_back(nDefault);
    const PaDeviceIndex nCount = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < nCount; ++i) {
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
        if (i != nDefault && pInfo && pInfo->maxInputChannels >= nChannels)
            devices.push_back(i);
    }
    return devices;
}

class CPortAudioWaveIn : public IWaveIn {
public:
    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override;
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->PrepareHeader(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->AddBuffer(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInStart(HWAVEIN hwi) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->Start() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInStop(HWAVEIN hwi) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->Stop() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInReset(HWAVEIN hwi) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->Reset() : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->UnprepareHeader(pwh) : MMSYSERR_INVALHANDLE;
    }
    MMRESULT waveInClose(HWAVEIN hwi) override;
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override {
        CWaveInDevice* pDev = Find(hwi);
        return pDev ? pDev->LostFrames() : 0;
    }

private:
    // Opens the first listed device that captures in the format.
    MMRESULT OpenListed(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback);
    CWaveInDevice* Find(HWAVEIN hwi) const noexcept {
        for (const auto& pDev : m_devices) {
            if (pDev.get() == hwi)
                return pDev.get();
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<CWaveInDevice>> m_devices;
};

MMRESULT CPortAudioWaveIn::waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) {
    if (!phwi || !pwfx || !pCallback)
        return MMSYSERR_INVALPARAM;
    *phwi = nullptr;
    if (pwfx->wFormatTag != WAVE_FORMAT_PCM || pwfx->wBitsPerSample != 16 || pwfx->nChannels == 0 ||
        pwfx->nBlockAlign != pwfx->nChannels * 2 || pwfx->nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    // With no stream open, a failed open is tried once more on a fresh list of the devices.
    MMRESULT result = OpenListed(phwi, pwfx, pCallback);
    if (result != MMSYSERR_NOERROR && m_devices.empty() && CPortAudioSession::Get().Restart())
        result = OpenListed(phwi, pwfx, pCallback);
    return result;
}

MMRESULT CPortAudioWaveIn::OpenListed(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) {
    if (!PortAudioReady())
        return MMSYSERR_NODRIVER;

    auto pDev = std::make_unique<CWaveInDevice>(pCallback, pwfx->nBlockAlign);
    if (!pDev->IsValid())
        return MMSYSERR_ERROR;

    const std::vector<PaDeviceIndex> devices = CandidateDevices(pwfx->nChannels);
    if (devices.empty())
        return MMSYSERR_NODRIVER;
    MMRESULT result = MMSYSERR_NODRIVER;
    for (const PaDeviceIndex nDevice : devices) {
        PaStreamParameters params{};
        params.device = nDevice;
        params.channelCount = pwfx->nChannels;
        params.sampleFormat = paInt16;
        // Latency costs nothing here (a block is a quarter second) and a deep device buffer
        // rides out a late audio thread without an overrun.
        params.suggestedLatency =
            std::max(Pa_GetDeviceInfo(nDevice)->defaultHighInputLatency, kSuggestedLatencySecs);
        const double rate = pwfx->nSamplesPerSec;
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(nDevice);
        const PaHostApiInfo* pApi = Pa_GetHostApiInfo(pInfo->hostApi);
        if (pApi && pApi->type == paALSA &&
            !AlsaCanCapture(*pInfo, pwfx->nChannels, pwfx->nSamplesPerSec)) {
            result = MMSYSERR_ALLOCATED;
            continue;
        }
        PaError err = Pa_IsFormatSupported(&params, nullptr, rate);
        if (err != paFormatIsSupported) {
            result = FromPaError(err);
            continue;
        }
        PaStream* pStream = nullptr;
        err = Pa_OpenStream(&pStream, &params, nullptr, rate, kFramesPerCallback, paNoFlag,
                            CaptureCallback, &pDev->HandOver());
        if (err != paNoError) {
            result = FromPaError(err);
            continue;
        }
        pDev->AttachStream(pStream);
        if (Pa_SetStreamFinishedCallback(pStream, StreamFinishedCallback) != paNoError) {
            pDev->AttachStream(nullptr);
            result = MMSYSERR_ERROR;
            continue;
        }
        *phwi = pDev.get();
        m_devices.push_back(std::move(pDev));
        return MMSYSERR_NOERROR;
    }
    return result;
}

MMRESULT CPortAudioWaveIn::waveInClose(HWAVEIN hwi) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [hwi](const auto& pDev) { return pDev.get() == hwi; });
    if (it == m_devices.end())
        return MMSYSERR_INVALHANDLE;
    const MMRESULT result = (*it)->Close();
    m_devices.erase(it);
    return result;
}

} // namespace

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn() {
    return std::make_unique<CPortAudioWaveIn>();
}
