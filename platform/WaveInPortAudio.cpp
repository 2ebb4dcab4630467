#include "platform/WaveInPortAudio.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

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
                    const PaStreamCallbackTimeInfo* pTime, PaStreamCallbackFlags nFlags,
                    void* pUser) {
    auto* pCapture = static_cast<CPortAudioCapture*>(pUser);
    // The capture time of the first frame; a host that gives none is read by the monotonic
    // clock (clock_gettime: no lock, no allocation), as its callback comes after the last frame.
    double dFirst = pTime ? pTime->inputBufferAdcTime : 0;
    if (!(dFirst > 0)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        dFirst = double(now.tv_sec) + double(now.tv_nsec) / 1e9 - pCapture->Duration(nFrames);
    }
    pCapture->OnCallback(pInput, static_cast<uint32_t>(nFrames), dFirst,
                         (nFlags & paInputOverflow) != 0);
    return paContinue;
}

// Called by PortAudio once the stream has become inactive, whether we stopped it or it ended
// by itself; the same rules as above apply.
void StreamFinishedCallback(void* pUser) {
    static_cast<CPortAudioCapture*>(pUser)->StreamFinished();
}

// An open PortAudio stream whose callback feeds a device's hand-over through its capture.
class CPortAudioStream : public IWaveInStream {
public:
    CPortAudioStream(PaStream* pStream, std::unique_ptr<CPortAudioCapture> pCapture) noexcept
        : m_pStream(pStream), m_pCapture(std::move(pCapture)) {}
    ~CPortAudioStream() override { Close(); }
    CPortAudioStream(const CPortAudioStream&) = delete;
    CPortAudioStream& operator=(const CPortAudioStream&) = delete;

    bool Start() override {
        // The audio thread is not running: the capture is this thread's until the start.
        m_pCapture->Restart();
        return Pa_StartStream(m_pStream) == paNoError;
    }
    void Stop() override {
        // Pa_StopStream returns once the callback has returned for the last time and the audio
        // thread has been joined. A stream that ended by itself needs it too before it starts.
        if (m_pStream && Pa_IsStreamStopped(m_pStream) == 0)
            Pa_StopStream(m_pStream);
    }
    bool Close() override {
        if (!m_pStream)
            return true;
        // Closing an active stream aborts it first and joins its audio thread.
        const bool bOk = Pa_CloseStream(m_pStream) == paNoError;
        m_pStream = nullptr;
        return bOk;
    }

private:
    PaStream* m_pStream;
    std::unique_ptr<CPortAudioCapture> m_pCapture; // the callback's; outlives the stream
};

} // namespace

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

const char* DeviceName(int i) {
    const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
    return pInfo ? pInfo->name : nullptr;
}

int DeviceInputs(int i) {
    const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
    return pInfo ? pInfo->maxInputChannels : -1;
}

// The devices to try, as PortAudio lists them now: the named one alone (none when it is not
// there: a named device is never replaced by another, and PortAudio has no monitor), or the
// default one and the others.
std::vector<PaDeviceIndex> CandidateDevices(const std::string& strInput, uint16_t nChannels) {
    if (!strInput.empty()) {
        const int nDevice = strInput == kWaveInDefaultMonitor
                                ? -1
                                : PortAudioNamedDevice(strInput, Pa_GetDeviceCount(), nChannels,
                                                       DeviceName, DeviceInputs);
        return nDevice < 0 ? std::vector<PaDeviceIndex>{} : std::vector<PaDeviceIndex>{nDevice};
    }
    return PortAudioCandidates(Pa_GetDefaultInputDevice(), Pa_GetDeviceCount(), nChannels,
                               DeviceInputs);
}

class CPortAudioWaveIn : public CDeviceWaveIn {
public:
    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override;
    void waveInSetInput(const std::string& strInput) override { m_strInput = strInput; }

private:
    std::string m_strInput;

    // Opens the first listed device that captures in the format.
    MMRESULT OpenListed(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback);
};

MMRESULT CPortAudioWaveIn::waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) {
    if (!phwi || !pwfx || !pCallback)
        return MMSYSERR_INVALPARAM;
    *phwi = nullptr;
    if (const MMRESULT nFormat = CheckPcm16Format(pwfx))
        return nFormat;
    // With no stream open, a failed open is tried once more on a fresh list of the devices.
    MMRESULT result = OpenListed(phwi, pwfx, pCallback);
    if (result != MMSYSERR_NOERROR && !HasOpenDevices() && CPortAudioSession::Get().Restart())
        result = OpenListed(phwi, pwfx, pCallback);
    return result;
}

MMRESULT CPortAudioWaveIn::OpenListed(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) {
    if (!PortAudioReady())
        return MMSYSERR_NODRIVER;

    auto pDev = std::make_unique<CWaveInDevice>(pCallback, pwfx->nBlockAlign);
    if (!pDev->IsValid())
        return MMSYSERR_ERROR;

    const std::vector<PaDeviceIndex> devices = CandidateDevices(m_strInput, pwfx->nChannels);
    if (devices.empty())
        return m_strInput.empty() ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    MMRESULT result = MMSYSERR_NODRIVER;
    for (const PaDeviceIndex nDevice : devices) {
        PaStreamParameters params{};
        params.device = nDevice;
        params.channelCount = pwfx->nChannels;
        params.sampleFormat = paInt16;
        // Latency costs nothing here (a block is a quarter second) and a deep device buffer
        // rides out a late audio thread without an overrun.
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(nDevice);
        if (!pInfo)
            continue; // listed a moment ago, gone now
        params.suggestedLatency = std::max(pInfo->defaultHighInputLatency, kSuggestedLatencySecs);
        const double rate = pwfx->nSamplesPerSec;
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
        auto pCapture = std::make_unique<CPortAudioCapture>(pDev->HandOver(), rate);
        err = Pa_OpenStream(&pStream, &params, nullptr, rate, kFramesPerCallback, paNoFlag,
                            CaptureCallback, pCapture.get());
        if (err != paNoError) {
            result = FromPaError(err);
            continue;
        }
        if (Pa_SetStreamFinishedCallback(pStream, StreamFinishedCallback) != paNoError) {
            Pa_CloseStream(pStream);
            result = MMSYSERR_ERROR;
            continue;
        }
        pDev->AttachStream(std::make_unique<CPortAudioStream>(pStream, std::move(pCapture)));
        *phwi = Adopt(std::move(pDev));
        return MMSYSERR_NOERROR;
    }
    return result;
}

} // namespace

CSourceSnapshot PortAudioSources() {
    CSourceSnapshot snapshot;
    if (!PortAudioReady())
        return snapshot;
    const int nDevices = Pa_GetDeviceCount();
    for (int i = 0; i < nDevices; ++i) {
        const char* pszName = DeviceName(i);
        if (pszName && DeviceInputs(i) > 0)
            snapshot.sources.push_back({pszName, pszName, false});
    }
    if (const char* pszDefault = DeviceName(Pa_GetDefaultInputDevice()))
        snapshot.strDefaultSource = pszDefault;
    return snapshot;
}

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn() {
    return std::make_unique<CPortAudioWaveIn>();
}
