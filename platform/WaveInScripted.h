#pragma once

// A scripted wave-input device for tests: it captures nothing by itself; the test decides what
// comes back and when. It keeps the contract of the real layer (platform/WaveIn.h): header
// flags, queue order, hand-back as posted CWimDataEvent, stop handing back a partly filled
// head, reset giving back every queued header in order before it returns, one CWimStoppedEvent
// for a device that stops by itself, lost-frame counting, the fill time of each header and the
// batched wake-ups (headers that Record fills gather until a batch is full or no more than a
// batch is left queued; lowering the batch posts them). One device can be open at a time.
// Every call is recorded, so a test can check what was called and in which order.

#include "platform/WaveIn.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class EWaveInCall {
    Open,
    PrepareHeader,
    AddBuffer,
    Start,
    Stop,
    Reset,
    UnprepareHeader,
    Close,
    GetLostFrames,
};

class CScriptedWaveIn : public IWaveIn {
public:
    CScriptedWaveIn();
    ~CScriptedWaveIn() override;
    CScriptedWaveIn(const CScriptedWaveIn&) = delete;
    CScriptedWaveIn& operator=(const CScriptedWaveIn&) = delete;

    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override;
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInStart(HWAVEIN hwi) override;
    MMRESULT waveInStop(HWAVEIN hwi) override;
    MMRESULT waveInReset(HWAVEIN hwi) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override;
    MMRESULT waveInClose(HWAVEIN hwi) override;
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override;
    MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) override;
    void waveInSetInput(const std::string& strInput) override { m_strInput = strInput; }
    // While opens are held, an open without waiting gets no answer until AnswerHeldOpen (a
    // sound server that does not answer).
    void waveInOpenAsync(const WAVEFORMATEX* pwfx, QObject* pCallback, OpenedFn fnOpened) override;
    void HoldOpens(bool bHold) noexcept { m_bHoldOpens = bHold; }
    size_t HeldOpens() const noexcept { return m_heldOpens.size(); }
    // Answers the oldest held open now: opens the device as waveInOpen does. False when none.
    bool AnswerHeldOpen();
    // The input that the last opens were asked for.
    const std::string& Input() const noexcept { return m_strInput; }

    // Results of the next calls (MMSYSERR_NOERROR until set). A failed open leaves no device;
    // a failed start leaves the device open and not started; a failed close still closes.
    void SetOpenResult(MMRESULT result) noexcept { m_openResult = result; }
    void SetStartResult(MMRESULT result) noexcept { m_startResult = result; }
    void SetCloseResult(MMRESULT result) noexcept { m_closeResult = result; }

    // The open device, null when none.
    HWAVEIN Handle() const noexcept;
    bool IsStarted() const noexcept { return m_bStarted; }
    QObject* Callback() const noexcept;
    // The format of the last successful open.
    const WAVEFORMATEX& Format() const noexcept { return m_format; }
    // The headers in the device's queue, head first.
    std::vector<WAVEHDR*> Queued() const;
    // The batch the open device was last asked for (1 for a device just opened), and the filled
    // headers it holds back meanwhile.
    uint32_t BlocksPerWake() const noexcept { return m_nBlocksPerWake; }
    size_t Gathered() const noexcept { return m_gathered.size(); }
    // The fill time that headers handed back from now on carry; unset (the default), the moment
    // each is handed back.
    void SetFillTime(std::optional<std::chrono::steady_clock::time_point> tFilled) noexcept {
        m_tFillTime = tFilled;
    }

    // Hands back the head header as the device would: copies `bytes` into its lpData (at most
    // dwBufferLength of them), sets dwBytesRecorded to nBytesRecorded and posts it. False (and
    // nothing happens) when the device is not started, has stopped by itself or has no header
    // queued.
    bool CompleteHead(std::span<const uint8_t> bytes, uint32_t nBytesRecorded);
    // Frames as the audio thread would deliver them: appended to the queued headers in order,
    // each header handed back when full (or gathered, as the batch says); frames with no header
    // to go into are lost. Returns the number of headers filled; 0 when the device is not
    // started or stopped by itself.
    uint32_t Record(std::span<const uint8_t> frames);
    // The device stops by itself: posts one CWimStoppedEvent; from then on nothing comes back
    // and waveInStart fails until waveInReset.
    void PostStopped();
    void SetLostFrames(uint64_t nFrames) noexcept { m_nLostFrames = nFrames; }
    // The input overflows while started: nFrames frames are lost before they reach a header.
    void Overflow(uint64_t nFrames) noexcept {
        if (m_pDevice && m_bStarted && !m_bStoppedByItself)
            m_nLostFrames += nFrames;
    }

    uint32_t CallCount(EWaveInCall call) const noexcept;
    const std::vector<EWaveInCall>& Calls() const noexcept { return m_calls; }
    void ClearCalls() noexcept { m_calls.clear(); }

private:
    struct CDevice;

    CDevice* Find(HWAVEIN hwi) const noexcept;
    void PostHeader(WAVEHDR* pHdr);
    void PostGathered();
    void GiveBackAll();

    std::unique_ptr<CDevice> m_pDevice;
    std::deque<WAVEHDR*> m_queued;
    WAVEFORMATEX m_format;
    MMRESULT m_openResult = MMSYSERR_NOERROR;
    MMRESULT m_startResult = MMSYSERR_NOERROR;
    MMRESULT m_closeResult = MMSYSERR_NOERROR;
    uint64_t m_nLostFrames = 0;
    bool m_bStarted = false;
    bool m_bStoppedByItself = false;
    uint32_t m_nBlocksPerWake = 1;
    std::deque<WAVEHDR*> m_gathered; // filled, held back until the batch is full
    std::optional<std::chrono::steady_clock::time_point> m_tFillTime;
    std::vector<EWaveInCall> m_calls;
    std::string m_strInput;
    bool m_bHoldOpens = false;
    struct CHeldOpen {
        const WAVEFORMATEX* pwfx;
        QObject* pCallback;
        OpenedFn fnOpened;
    };
    std::deque<CHeldOpen> m_heldOpens;
};
