#include "platform/WaveInDevice.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Hand-over

CWaveInHandOver::CWaveInHandOver(uint32_t nFrameBytes)
    : m_nFrameBytes(nFrameBytes), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Every frame counts as arrived, even one that is then lost, so a device with no header queued
// does not look stalled. With 100 frames and room for 60, arrived grows by 100 and lost by 40.
void CWaveInHandOver::Capture(const void* pFrames, uint32_t nFrames) noexcept {
    CountArrived(nFrames);
    const uint32_t nTaken = Fill(pFrames, nFrames);
    if (nTaken < nFrames)
        CountLost(nFrames - nTaken);
}

uint32_t CWaveInHandOver::Fill(const void* pFrames, uint32_t nFrames) noexcept {
    const auto* pSrc = static_cast<const uint8_t*>(pFrames);
    const uint32_t nWanted = nFrames;
    bool bFilledAny = false;
    while (nFrames > 0) {
        WAVEHDR** ppHead = m_queued.Front();
        if (!ppHead)
            break;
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
            // A read of the vDSO clock: no system call, no lock.
            pHdr->tFilled = std::chrono::steady_clock::now();
            m_queued.PopFront();
            // Cannot fail: Queue admits no more than kMaxHeaders headers into the device.
            m_filled.Push(pHdr);
            bFilledAny = true;
        }
    }
    if (bFilledAny) {
        // A read-modify-write, not a load: it reads the latest value the user-interface thread
        // stored, or that thread's store comes after it and its drain then sees the headers
        // pushed above (see m_nBlocksPerWake).
        const uint32_t nBatch = m_nBlocksPerWake.fetch_add(0, std::memory_order_acq_rel);
        // Either size may be stale by the other thread's latest step, always towards an earlier
        // wake: headers taken back still count as filled, headers just queued are not counted.
        if (nBatch <= 1 || m_filled.Size() >= nBatch || m_queued.Size() <= nBatch)
            Wake();
    }
    return nWanted - nFrames;
}

void CWaveInHandOver::StreamFinished() noexcept {
    // Set before the wake-up, so that the OnWake it causes finds the flag.
    m_bFinished.store(true, std::memory_order_release);
    Wake();
}

void CWaveInHandOver::Wake() noexcept {
    // An eventfd write never blocks (EFD_NONBLOCK) and cannot overflow a counter of 2^64 - 2.
    const uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd.Get(), &nOne, sizeof nOne);
}

void CWaveInHandOver::ClearWake() noexcept {
    // One read takes the whole count and sets it to zero, so several wake-ups merge into one; with
    // none pending the non-blocking read returns at once.
    uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd.Get(), &nCount, sizeof nCount);
}

uint32_t CWaveInHandOver::SetBlocksPerWake(uint32_t nBlocks) noexcept {
    return m_nBlocksPerWake.exchange(std::max<uint32_t>(nBlocks, 1), std::memory_order_acq_rel);
}

bool CWaveInHandOver::Queue(WAVEHDR* pHdr) noexcept {
    if (m_nInDevice == kMaxHeaders)
        return false;
    pHdr->dwBytesRecorded = 0;
    pHdr->tFilled = {};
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
// Device, user-interface side

CWaveInDevice::CWaveInDevice(QObject* pCallback, uint32_t nFrameBytes)
    : m_handOver(nFrameBytes), m_pCallback(pCallback) {
    if (!m_handOver.IsValid())
        return;
    // Made on the constructing thread, whose event loop must run for filled headers to be posted.
    m_pNotifier = std::make_unique<QSocketNotifier>(m_handOver.WakeFd(), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(),
                     [this] { OnWake(); });
    // A single-shot check, put off by every wake-up: while blocks come (four a second) it never
    // fires, so a capturing device costs its thread no wake-ups of its own; once they stop it
    // looks every second whether frames still arrive.
    m_pWatchdog = std::make_unique<QTimer>();
    m_pWatchdog->setSingleShot(true);
    m_pWatchdog->setInterval(kWatchdogPeriodMs);
    QObject::connect(m_pWatchdog.get(), &QTimer::timeout, m_pWatchdog.get(),
                     [this] { OnWatchdog(); });
}

CWaveInDevice::~CWaveInDevice() {
    // The stream goes first (its audio thread uses the hand-over); nothing is posted any more.
    m_pStream.reset();
}

void CWaveInDevice::AttachStream(std::unique_ptr<IWaveInStream> pStream) noexcept {
    m_pStream = std::move(pStream);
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
    // Kept so that a refused header gets back exactly the flags it had, WHDR_DONE included.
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
    if (m_pStream && !m_pStream->Start())
        return MMSYSERR_ERROR;
    m_bStarted = true;
    m_nWatchedFrames = m_handOver.FramesArrived();
    m_sinceFrames.start();
    StartWatchdog();
    return MMSYSERR_NOERROR;
}

void CWaveInDevice::StartWatchdog() {
    m_pWatchdog->start(BlocksPerWake() > 1 ? kBatchedWatchdogPeriodMs : kWatchdogPeriodMs);
}

MMRESULT CWaveInDevice::SetBlocksPerWake(uint32_t nBlocks) {
    nBlocks = std::clamp<uint32_t>(nBlocks, 1, CWaveInHandOver::kMaxHeaders);
    const uint32_t nOld = m_handOver.SetBlocksPerWake(nBlocks);
    if (m_bStoppedByItself)
        return MMSYSERR_NOERROR;
    // What gathered under the larger batch goes now, in order, ahead of anything later.
    if (nBlocks < nOld)
        PostFilled();
    if (m_bStarted && !m_bStopRequested)
        StartWatchdog();
    return MMSYSERR_NOERROR;
}

void CWaveInDevice::StopStream() {
    // Set before the stream stops and kept until the next Start, so an end reported because of
    // this stop, even if handled later, is not taken for the device stopping by itself.
    m_bStopRequested = true;
    m_pWatchdog->stop();
    // The stream's Stop returns once the audio thread has left the hand-over, so its audio side
    // is ours from here on. A stream that ended by itself still needs the call to be started
    // again.
    if (m_pStream)
        m_pStream->Stop();
    m_bStarted = false;
}

MMRESULT CWaveInDevice::Stop() {
    // Read first, because StopStream clears it.
    const bool bWasStarted = m_bStarted;
    StopStream();
    // After a stop by itself no more data events may follow, so its headers stay in the device
    // until Reset or Close.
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
    // Lets Start succeed again.
    m_bStoppedByItself = false;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Close() {
    StopStream();
    // Asked before GiveBackAll, which brings the count to zero.
    const bool bHeadersLeft = m_handOver.InDevice() > 0;
    GiveBackAll();
    MMRESULT result = bHeadersLeft ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
    // The order of the operands matters: the stream is closed even when headers were left, but
    // WAVERR_STILLPLAYING then takes precedence over a failed close.
    if (m_pStream && !m_pStream->Close() && !bHeadersLeft)
        result = MMSYSERR_ERROR;
    m_pStream.reset();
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
    // A header given back before it was full (stop, reset, close) is timed now.
    if (pHdr->tFilled == std::chrono::steady_clock::time_point{})
        pHdr->tFilled = std::chrono::steady_clock::now();
    if (m_pCallback)
        QCoreApplication::postEvent(m_pCallback, new CWimDataEvent(this, pHdr));
}

void CWaveInDevice::OnWake() {
    m_handOver.ClearWake();
    if (m_bStoppedByItself)
        return;
    PostFilled();
    if (m_handOver.Finished() && !m_bStopRequested) {
        StoppedByItself();
        return;
    }
    if (m_bStarted && !m_bStopRequested) {
        NoteFramesArrived();
        StartWatchdog();
    }
}

bool CWaveInDevice::NoteFramesArrived() noexcept {
    const uint64_t nFrames = m_handOver.FramesArrived();
    if (nFrames == m_nWatchedFrames)
        return false;
    m_nWatchedFrames = nFrames;
    // The clock restarts when the change is noticed, not when the frame arrived, so a stall can be
    // reported about one watchdog period late.
    m_sinceFrames.start();
    return true;
}

void CWaveInDevice::OnWatchdog() {
    if (!m_bStarted || m_bStopRequested)
        return;
    if (!NoteFramesArrived() && m_sinceFrames.elapsed() >= m_nStallTimeoutMs) {
        StoppedByItself();
        return;
    }
    // Headers that gathered short of a batch (frames that came slower than the blocks) wait no
    // longer than one look.
    PostFilled();
    StartWatchdog();
}

void CWaveInDevice::StoppedByItself() {
    if (m_bStoppedByItself || m_bStopRequested)
        return;
    // Drains again although OnWake just did: headers filled between that drain and the end flag
    // must still be posted ahead of the stopped event.
    PostFilled();
    m_bStoppedByItself = true;
    m_pWatchdog->stop();
    if (m_pCallback)
        QCoreApplication::postEvent(m_pCallback, new CWimStoppedEvent(this));
}

// ---------------------------------------------------------------------------------------------
// The layer's forwarding

CWaveInDevice* CDeviceWaveIn::Find(HWAVEIN hwi) const noexcept {
    // Compares addresses without dereferencing hwi, so a handle already closed can be looked up.
    for (const auto& pDev : m_devices) {
        if (pDev.get() == hwi)
            return pDev.get();
    }
    return nullptr;
}

HWAVEIN CDeviceWaveIn::Adopt(std::unique_ptr<CWaveInDevice> pDev) {
    m_devices.push_back(std::move(pDev));
    // The handle stays valid as the vector grows, since only the owning pointers move.
    return m_devices.back().get();
}

MMRESULT CDeviceWaveIn::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->PrepareHeader(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->AddBuffer(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInStart(HWAVEIN hwi) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->Start() : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInStop(HWAVEIN hwi) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->Stop() : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInReset(HWAVEIN hwi) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->SetBlocksPerWake(nBlocks) : MMSYSERR_INVALHANDLE;
}

MMRESULT CDeviceWaveIn::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->UnprepareHeader(pwh) : MMSYSERR_INVALHANDLE;
}

uint64_t CDeviceWaveIn::waveInGetLostFrames(HWAVEIN hwi) {
    CWaveInDevice* pDev = Find(hwi);
    return pDev ? pDev->LostFrames() : 0;
}

MMRESULT CDeviceWaveIn::waveInClose(HWAVEIN hwi) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [hwi](const auto& pDev) { return pDev.get() == hwi; });
    if (it == m_devices.end())
        return MMSYSERR_INVALHANDLE;
    const MMRESULT result = (*it)->Close();
    // Destroys the device whatever Close returned; events already posted keep their own copy of
    // the generation.
    m_devices.erase(it);
    return result;
}

// pwfx must not be null. Stereo, for example, needs an nBlockAlign of 2 * 2 = 4.
MMRESULT CheckPcm16Format(const WAVEFORMATEX* pwfx) noexcept {
    if (pwfx->wFormatTag != WAVE_FORMAT_PCM || pwfx->wBitsPerSample != 16 || pwfx->nChannels == 0 ||
        pwfx->nBlockAlign != pwfx->nChannels * 2 || pwfx->nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}
