/*
 * Plays a wave-input device from memory, with no thread of its own: a test feeds bytes in and
 * headers come out as posted Qt events. A header added by waveInAddBuffer waits in m_queued;
 * Record moves it to m_gathered once full, and PostHeader marks it done and posts it, while
 * CompleteHead takes the head straight from m_queued to PostHeader. Whatever posts headers empties
 * m_gathered before touching m_queued, since gathered headers were filled earlier, and so the
 * receiver sees them in the order they were added. The state is shared without a lock.
 */
#include "platform/WaveInScripted.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cstring>

// The address of this object is the handle that callers hold. The QPointer turns null when the
// callback object is destroyed, so later posts are skipped instead of reaching a dead receiver.
struct CScriptedWaveIn::CDevice : WaveInDevice {
    QPointer<QObject> m_pCallback;
};

// Defined here, as is the destructor, because the unique_ptr member needs the complete CDevice,
// which the header only declares.
CScriptedWaveIn::CScriptedWaveIn() = default;
CScriptedWaveIn::~CScriptedWaveIn() = default;

CScriptedWaveIn::CDevice* CScriptedWaveIn::Find(HWAVEIN hwi) const noexcept {
    return m_pDevice && m_pDevice.get() == hwi ? m_pDevice.get() : nullptr;
}

HWAVEIN CScriptedWaveIn::Handle() const noexcept {
    return m_pDevice.get();
}

QObject* CScriptedWaveIn::Callback() const noexcept {
    return m_pDevice ? m_pDevice->m_pCallback.data() : nullptr;
}

std::vector<WAVEHDR*> CScriptedWaveIn::Queued() const {
    return {m_queued.begin(), m_queued.end()};
}

MMRESULT CScriptedWaveIn::waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) {
    m_calls.push_back(EWaveInCall::Open);
    if (!phwi || !pwfx || !pCallback)
        return MMSYSERR_INVALPARAM;
    *phwi = nullptr;
    // The scripted result comes before the check for an open device, so a test can force an error
    // in either state. On both errors the caller's handle is already null.
    if (m_openResult != MMSYSERR_NOERROR)
        return m_openResult;
    if (m_pDevice)
        return MMSYSERR_ALLOCATED;
    m_pDevice = std::make_unique<CDevice>();
    m_pDevice->m_pCallback = pCallback;
    // The format is copied, so the caller's structure need not outlive an open that is answered
    // directly. Scripted results, fill time and recorded calls carry over from one open to the
    // next.
    m_format = *pwfx;
    m_nLostFrames = 0;
    m_bStarted = false;
    m_bStoppedByItself = false;
    m_nBlocksPerWake = 1;
    *phwi = m_pDevice.get();
    return MMSYSERR_NOERROR;
}

MMRESULT CScriptedWaveIn::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) {
    m_calls.push_back(EWaveInCall::PrepareHeader);
    return Find(hwi) ? PrepareWaveHeader(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT CScriptedWaveIn::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) {
    m_calls.push_back(EWaveInCall::UnprepareHeader);
    return Find(hwi) ? UnprepareWaveHeader(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT CScriptedWaveIn::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) {
    m_calls.push_back(EWaveInCall::AddBuffer);
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    // A block align of 0 counts as 1 here and in Record, which keeps the divisions there valid.
    if (const MMRESULT nCheck =
            CheckWaveHeaderToAdd(pwh, std::max<uint32_t>(m_format.nBlockAlign, 1)))
        return nCheck;
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    pwh->dwBytesRecorded = 0;
    // Clearing the time matters for a reused header: PostHeader stamps only headers without one,
    // so the time of the previous round would otherwise stay.
    pwh->tFilled = {};
    m_queued.push_back(pwh);
    return MMSYSERR_NOERROR;
}

MMRESULT CScriptedWaveIn::waveInStart(HWAVEIN hwi) {
    m_calls.push_back(EWaveInCall::Start);
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    // Only reset or close clears this state; stopping and starting again is not enough.
    if (m_bStoppedByItself)
        return MMSYSERR_ERROR;
    if (m_startResult != MMSYSERR_NOERROR)
        return m_startResult;
    m_bStarted = true;
    return MMSYSERR_NOERROR;
}

MMRESULT CScriptedWaveIn::waveInStop(HWAVEIN hwi) {
    m_calls.push_back(EWaveInCall::Stop);
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    const bool bWasStarted = m_bStarted;
    m_bStarted = false;
    PostGathered();
    // Only the head can be partly filled, since Record fills one header before it goes on to the
    // next. Empty headers stay queued for the next start, and a second stop hands back nothing
    // because the device no longer counts as started.
    if (bWasStarted && !m_bStoppedByItself && !m_queued.empty() &&
        m_queued.front()->dwBytesRecorded > 0) {
        WAVEHDR* pHead = m_queued.front();
        m_queued.pop_front();
        PostHeader(pHead);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CScriptedWaveIn::waveInReset(HWAVEIN hwi) {
    m_calls.push_back(EWaveInCall::Reset);
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    m_bStarted = false;
    // Headers that never received data come back too, with dwBytesRecorded 0. The lost-frame count
    // is left as it was.
    GiveBackAll();
    m_bStoppedByItself = false;
    return MMSYSERR_NOERROR;
}

MMRESULT CScriptedWaveIn::waveInClose(HWAVEIN hwi) {
    m_calls.push_back(EWaveInCall::Close);
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    m_bStarted = false;
    // Taken before the queue is emptied. Gathered headers do not count: they are full and merely
    // waiting to be posted.
    const bool bHeadersLeft = !m_queued.empty();
    // Must precede the release of the device, because PostHeader finds the receiver through
    // m_pDevice.
    GiveBackAll();
    m_pDevice.reset();
    m_bStoppedByItself = false;
    if (bHeadersLeft)
        return WAVERR_STILLPLAYING;
    return m_closeResult;
}

uint64_t CScriptedWaveIn::waveInGetLostFrames(HWAVEIN hwi) {
    m_calls.push_back(EWaveInCall::GetLostFrames);
    return Find(hwi) ? m_nLostFrames : 0;
}

// Not entered in m_calls, unlike the other calls on a handle.
MMRESULT CScriptedWaveIn::waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) {
    if (!Find(hwi))
        return MMSYSERR_INVALHANDLE;
    const uint32_t nOld = m_nBlocksPerWake;
    m_nBlocksPerWake = std::max<uint32_t>(nBlocks, 1);
    // Going from 4 to 2 posts what has gathered, even a single header; raising the batch or
    // repeating it posts nothing until Record next checks.
    if (m_nBlocksPerWake < nOld)
        PostGathered();
    return MMSYSERR_NOERROR;
}

void CScriptedWaveIn::PostGathered() {
    while (!m_gathered.empty()) {
        WAVEHDR* pHdr = m_gathered.front();
        m_gathered.pop_front();
        PostHeader(pHdr);
    }
}

void CScriptedWaveIn::GiveBackAll() {
    PostGathered();
    while (!m_queued.empty()) {
        WAVEHDR* pHdr = m_queued.front();
        m_queued.pop_front();
        PostHeader(pHdr);
    }
}

void CScriptedWaveIn::PostHeader(WAVEHDR* pHdr) {
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    // Headers from Record already carry the moment they became full, so waiting in a batch does
    // not shift it. Others are stamped here.
    if (pHdr->tFilled == std::chrono::steady_clock::time_point{})
        pHdr->tFilled = m_tFillTime.value_or(std::chrono::steady_clock::now());
    // postEvent takes ownership of the event. Without a receiver the header's flags have still
    // changed, but nothing is sent.
    if (m_pDevice && m_pDevice->m_pCallback)
        QCoreApplication::postEvent(m_pDevice->m_pCallback,
                                    new CWimDataEvent(m_pDevice.get(), pHdr));
}

bool CScriptedWaveIn::CompleteHead(std::span<const uint8_t> bytes, uint32_t nBytesRecorded) {
    if (!m_pDevice || !m_bStarted || m_bStoppedByItself || m_queued.empty())
        return false;
    PostGathered();
    WAVEHDR* pHdr = m_queued.front();
    m_queued.pop_front();
    // Written from the start of the buffer, over anything Record had already put into a partly
    // filled head.
    if (!bytes.empty())
        std::memcpy(pHdr->lpData, bytes.data(),
                    std::min<size_t>(bytes.size(), pHdr->dwBufferLength));
    pHdr->dwBytesRecorded = nBytesRecorded;
    PostHeader(pHdr);
    return true;
}

uint32_t CScriptedWaveIn::Record(std::span<const uint8_t> frames) {
    if (!m_pDevice || !m_bStarted || m_bStoppedByItself)
        return 0;
    const uint32_t nFrameBytes = std::max<uint32_t>(m_format.nBlockAlign, 1);
    uint32_t nHandedBack = 0;
    size_t nOffset = 0;
    // A trailing part of a frame is ignored and not counted as lost: with 4-byte frames, 10 bytes
    // give 8 to store.
    const size_t nWhole = frames.size() - frames.size() % nFrameBytes;
    while (nOffset < nWhole) {
        if (m_queued.empty()) {
            // Gathered headers offer no room, so everything left over is lost at once: 8 bytes
            // left at 4 bytes a frame add 2.
            m_nLostFrames += (nWhole - nOffset) / nFrameBytes;
            break;
        }
        WAVEHDR* pHdr = m_queued.front();
        // Only whole frames fit: a 10-byte buffer with 4-byte frames is full at 8. A header that
        // is not full stays at the head, and the next Record goes on at dwBytesRecorded.
        const uint32_t nCapacity = pHdr->dwBufferLength - pHdr->dwBufferLength % nFrameBytes;
        const size_t nTake = std::min<size_t>(nWhole - nOffset, nCapacity - pHdr->dwBytesRecorded);
        std::memcpy(pHdr->lpData + pHdr->dwBytesRecorded, frames.data() + nOffset, nTake);
        pHdr->dwBytesRecorded += static_cast<uint32_t>(nTake);
        nOffset += nTake;
        if (pHdr->dwBytesRecorded == nCapacity) {
            m_queued.pop_front();
            pHdr->tFilled = m_tFillTime.value_or(std::chrono::steady_clock::now());
            m_gathered.push_back(pHdr);
            ++nHandedBack;
        }
    }
    // As the real device wakes its thread: per batch, or at once while few headers are left.
    if (m_gathered.size() >= m_nBlocksPerWake || m_queued.size() <= m_nBlocksPerWake)
        PostGathered();
    return nHandedBack;
}

void CScriptedWaveIn::PostStopped() {
    if (!m_pDevice || m_bStoppedByItself)
        return;
    // Filled headers go first, so their events precede the stopped event. Headers still queued
    // stay with the device until reset or close.
    PostGathered();
    m_bStoppedByItself = true;
    if (m_pDevice->m_pCallback)
        QCoreApplication::postEvent(m_pDevice->m_pCallback, new CWimStoppedEvent(m_pDevice.get()));
}

uint32_t CScriptedWaveIn::CallCount(EWaveInCall call) const noexcept {
    return static_cast<uint32_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

void CScriptedWaveIn::waveInOpenAsync(const WAVEFORMATEX* pwfx, QObject* pCallback,
                                      OpenedFn fnOpened) {
    if (!m_bHoldOpens) {
        IWaveIn::waveInOpenAsync(pwfx, pCallback, std::move(fnOpened));
        return;
    }
    // Only the pointers are kept, so the format and the callback object must live until the open
    // is answered. Ending the hold does not answer the opens already waiting.
    m_heldOpens.push_back({pwfx, pCallback, std::move(fnOpened)});
}

bool CScriptedWaveIn::AnswerHeldOpen() {
    if (m_heldOpens.empty())
        return false;
    // Taken off the list before the answer, so fnOpened may itself ask for another open.
    CHeldOpen held = std::move(m_heldOpens.front());
    m_heldOpens.pop_front();
    HWAVEIN hwi = nullptr;
    // The Open call is recorded only now, and the scripted result in force now applies, not the
    // one set when the open was asked for.
    const MMRESULT result = waveInOpen(&hwi, held.pwfx, held.pCallback);
    held.fnOpened(hwi, result);
    return true;
}
