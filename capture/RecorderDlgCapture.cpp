// The main dialog's sound-card capture: eight ring blocks always queued to the device, every
// returned block handled in queue order, and the hand-over to a new ring.

#include "app/RecorderDlg.h"

#include "app/StatusTexts.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
constexpr char kCaptureFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "Couldn't start recording!  See Help Topic B for more information.");
// Whether blocks still come is the device's to tell (MM_WIM_STOPPED, platform/WaveIn.h); the
// dialog keeps no timer of its own for it.
constexpr int kRetryPeriodMs = 2000;
} // namespace

void CRecorderDlg::PrepareCaptureOpen() {
    m_hWaveIn = nullptr;
    // An open still under way is superseded: its device is closed when it answers.
    ++m_nOpenTry;
    m_bOpening = false;
    m_waveIn.waveInSetInput(m_strInput);
}

bool CRecorderDlg::StartCaptureImpl(bool bShowFailure) {
    PrepareCaptureOpen();
    HWAVEIN hwi = nullptr;
    const MMRESULT nOpen = m_waveIn.waveInOpen(&hwi, &g_waveFormat, this);
    return StartOpenedCapture(hwi, nOpen, bShowFailure);
}

void CRecorderDlg::BeginCaptureOpen() {
    PrepareCaptureOpen();
    m_bOpening = true;
    const uint64_t nTry = m_nOpenTry;
    QPointer<CRecorderDlg> pThis(this);
    IWaveIn* pWaveIn = &m_waveIn;
    m_waveIn.waveInOpenAsync(&g_waveFormat, this,
                             [pThis, pWaveIn, nTry](HWAVEIN hwi, MMRESULT nOpen) {
                                 if (!pThis || nTry != pThis->m_nOpenTry || pThis->m_hWaveIn) {
                                     if (hwi)
                                         pWaveIn->waveInClose(hwi);
                                     return;
                                 }
                                 pThis->OnCaptureOpened(hwi, nOpen);
                             });
}

void CRecorderDlg::OnCaptureOpened(HWAVEIN hwi, MMRESULT nOpen) {
    m_bOpening = false;
    if (StartOpenedCapture(hwi, nOpen, false))
        return;
    if (!m_pRetryTimer || !m_pRetryTimer->isActive())
        EnterDeviceStopped();
}

bool CRecorderDlg::StartOpenedCapture(HWAVEIN hwi, MMRESULT nOpen, bool bShowFailure) {
    if (!m_bRingLive) {
        m_ring.ResetForCaptureStart();
        m_bRingLive = true;
    }
    std::fill(std::begin(m_waveHdr), std::end(m_waveHdr), WAVEHDR{});

    m_nLastOpenResult = nOpen;
    if (nOpen != MMSYSERR_NOERROR) {
        m_hWaveIn = nullptr;
        // A chosen input that is not there is waited for, as the status line says; no box.
        if (bShowFailure && !IsWaitingForInput())
            MessageBox(tr(kCaptureFailedText));
        return false;
    }
    m_hWaveIn = hwi;

    // The headers go to the blocks from m_nNext on, in this order: the device fills the blocks
    // in ring order. After the capture-start reset these are blocks 0 to 7; after a stop, the
    // blocks that follow the last one that arrived, so the buffered music stays where it is
    // (fewer while blocks of a take still wait there for the disk).
    m_ring.DeviceStopped();
    m_nHeldHdrs = 0;
    for (uint32_t k = kHeadersInFlight; k-- > 0;) { // header 0 is taken first
        m_waveHdr[k].dwBufferLength = kBlockBytes;
        m_heldHdr[m_nHeldHdrs++] = &m_waveHdr[k];
    }
    QueueHeldHeaders();

    // A device that does not start stays open (m_hWaveIn), so that the teardown closes it.
    if (m_waveIn.waveInStart(m_hWaveIn) != MMSYSERR_NOERROR) {
        if (bShowFailure)
            MessageBox(tr(kCaptureFailedText));
        return false;
    }

    m_nLastOpenResult = MMSYSERR_NOERROR;
    if (m_pRetryTimer)
        m_pRetryTimer->stop();
    // A recording open across an outage keeps the status until its first block is back.
    if (!TakeOpen())
        SetStatusText(kIdleStatusText);
    return true;
}

void CRecorderDlg::OnCaptureStopped() {
    if (m_hWaveIn)
        StopCapture();
    m_loss.OutageBegan();
    // The recording stays open and goes on when the device is back; the disk writer goes on
    // putting every block it has on disk meanwhile.
    EnterDeviceStopped();
}

bool CRecorderDlg::IsWaitingForInput() const {
    return InputKindOf(m_strInput) == EInputKind::Named &&
           m_nLastOpenResult == MMSYSERR_BADDEVICEID;
}

QString CRecorderDlg::DeviceStoppedText() const {
    if (InputKindOf(m_strInput) != EInputKind::Named)
        return QString::fromLatin1(kDeviceStoppedText);
    const QString strName =
        InputNameShown(m_strInputDescription.isEmpty() ? QString::fromStdString(m_strInput)
                                                       : m_strInputDescription);
    // The name gets what the rest of the text leaves of the line.
    const auto* pStatus = GetDlgItemAs<QLabel>(IDC_STATUS);
    if (!pStatus)
        return WaitingForInputText(strName);
    const QFontMetrics metrics(pStatus->font());
    const int nRoom = pStatus->contentsRect().width() -
                      metrics.horizontalAdvance(WaitingForInputText(QString())) - 2;
    return WaitingForInputText(metrics.elidedText(strName, Qt::ElideMiddle, std::max(nRoom, 0)));
}

void CRecorderDlg::EnterDeviceStopped() {
    if (!m_pRetryTimer) {
        m_pRetryTimer = new QTimer(this);
        m_pRetryTimer->setInterval(kRetryPeriodMs);
        connect(m_pRetryTimer, &QTimer::timeout, this, [this] { RetryCapture(); });
    }
    m_pRetryTimer->start();
    SetStatusText(DeviceStoppedText());
}

void CRecorderDlg::RetryCapture() {
    // The last try still waits for the server's answer (a frozen server answers by the open's
    // deadline): the window never waits for it.
    if (m_bOpening)
        return;
    // A device that opened but did not start is closed before the next try.
    if (m_hWaveIn)
        StopCapture();
    BeginCaptureOpen();
}

void CRecorderDlg::ChangeInput(const std::string& strInput) {
    m_strInput = strInput;
    m_strInputDescription = InputDescription();
    m_nSilentBlocks = 0;
    UpdateInputLine();
    // The buffered past is the old input's: a take begun from now on holds the new input
    // alone, so the ring starts anew (the user chose this in Options; no take is open).
    if (m_hWaveIn)
        StopCapture();
    m_bRingLive = false;
    m_loss.NewRing();
    BeginCaptureOpen();
}

bool CRecorderDlg::StopCapture() {
    // The device's gathered blocks come back with the reset; the next device starts at one.
    m_bLazyWakes = false;
    if (m_hWaveIn)
        m_loss.DeviceClosed(m_waveIn.waveInGetLostFrames(m_hWaveIn));
    m_waveIn.waveInStop(m_hWaveIn);
    m_waveIn.waveInReset(m_hWaveIn);
    m_ring.DeviceStopped();
    m_nHeldHdrs = 0;
    const MMRESULT nClose = m_waveIn.waveInClose(m_hWaveIn);
    // The blocks that the reset gave back are ignored from here on: no device is open.
    m_hWaveIn = nullptr;

    const int16_t nSilence = 0;
    m_meter.AnalyseBlock(&nSilence, 1);
    return nClose == MMSYSERR_NOERROR;
}

int CRecorderDlg::OnWimData(WAVEHDR* pHdr, uint64_t nGeneration) {
    // Blocks given back by a device that is no longer the open one (after a stop) are ignored.
    // The generation tells them apart even from a new device at the old one's address.
    if (m_hWaveIn == nullptr || nGeneration != WaveInGeneration(m_hWaveIn))
        return 0;
    const bool bWasInWimData = m_bInWimData;
    m_bInWimData = true;

    // The block is the one the header was queued for: block m_nNext, except for a header handed
    // back while an earlier one waits in a modal loop, which filled a later block.
    const uint32_t nBytes = std::min(pHdr->dwBytesRecorded, kBlockBytes);
    const uint32_t nBlock =
        pHdr->dwUser < m_ring.m_nRingBlocks ? uint32_t(pHdr->dwUser) : m_ring.m_nNext;
    const uint8_t* pBlock = m_ring.BlockFilled(nBlock, nBytes);
    // The block's time is when the device filled it, which can be well before now (blocks
    // gathered while nobody looks, a modal loop).
    const CBlockClock::Clock::time_point tFilled = pHdr->tFilled != CBlockClock::Clock::time_point{}
                                                       ? pHdr->tFilled
                                                       : CBlockClock::Clock::now();
    m_blockClock.BlockArrived(nBlock, m_ring.m_nRingBlocks, tFilled);
    // The first block after an outage counts the music lost meanwhile.
    if (m_loss.BlockArrived(tFilled) && TakeOpen())
        SetStatusText(RecordedText(m_file.m_nBlocksRecorded));
    m_meter.AnalyseBlock(reinterpret_cast<const int16_t*>(pBlock), nBytes / 2);
    m_meter.BlockArrived();
    NoteBlockLevel(pBlock, nBytes);

    // The block becomes buffered (and pending while a take records); the recording step hands
    // it to the disk writer and runs no modal loop.
    m_ring.BlockTaken();
    m_loss.BlockBuffered();
    if (TakeOpen())
        AdvanceRecording();

    // The header goes to the next block that is free of music still waiting for the disk, at
    // once while the disk keeps up, else once the disk writer has written that block.
    m_waveIn.waveInUnprepareHeader(m_hWaveIn, pHdr);
    if (m_nHeldHdrs < kHeadersInFlight)
        m_heldHdr[m_nHeldHdrs++] = pHdr;
    QueueHeldHeaders();
    // A header held here waits for the writer's news of the block it is for.
    if (TakeOpen())
        LetWrittenBlocksGo();
    OnBlockBuffered();
    m_bInWimData = bWasInWimData;
    UpdateWakeMode();
    return 0;
}

bool CRecorderDlg::WantsLazyWakes() const {
    return m_hWaveIn != nullptr && !m_meter.IsSeen() && !TakeOpen() && !TakeEnding() &&
           !m_bSaving && !m_bRecordAfterSave && !m_bRecordWhenCaptureRuns &&
           m_pendingCommands.empty() && !m_bOpening &&
           !(m_pRetryTimer && m_pRetryTimer->isActive());
}

void CRecorderDlg::UpdateWakeMode() {
    // The gathered blocks that EndLazyWakes hands on do not turn it on again: its caller
    // (Record) may be about to leave the state that allows it.
    if (m_bEndingLazyWakes)
        return;
    if (WantsLazyWakes()) {
        if (!m_bLazyWakes) {
            m_bLazyWakes = true;
            m_waveIn.waveInSetBlocksPerWake(m_hWaveIn, kLazyBlocksPerWake);
        }
        return;
    }
    EndLazyWakes();
}

void CRecorderDlg::EndLazyWakes() {
    if (!m_bLazyWakes)
        return;
    m_bLazyWakes = false;
    if (!m_hWaveIn)
        return;
    // The device posts what has gathered before the call returns; those blocks (and any posted
    // before them) are handled here, in queue order, unless a block's handling is under way,
    // whose loop handles them next.
    m_waveIn.waveInSetBlocksPerWake(m_hWaveIn, 1);
    if (m_bInWimData)
        return;
    m_bEndingLazyWakes = true;
    QCoreApplication::sendPostedEvents(this, MM_WIM_DATA);
    m_bEndingLazyWakes = false;
}

void CRecorderDlg::QueueHeldHeaders() {
    while (m_nHeldHdrs > 0 && m_hWaveIn && m_ring.CanQueue()) {
        const uint32_t t = m_ring.QueueNext();
        WAVEHDR* pHdr = m_heldHdr[--m_nHeldHdrs];
        pHdr->dwUser = t;
        pHdr->lpData = m_ring.Block(t);
        m_waveIn.waveInPrepareHeader(m_hWaveIn, pHdr);
        m_waveIn.waveInAddBuffer(m_hWaveIn, pHdr);
    }
}

void CRecorderDlg::OnNewRing(CNewRingEvent& event) {
    BeginWaitCursor();
    m_ring.m_pRing.reset();
    EndWaitCursor();

    m_ring.InstallNewRing(std::move(event.pRing), event.nSecs);
    const bool bStored = RegWriteDword(kRegWindowSecs, m_ring.m_nWindowSecs);
    m_file.m_nBlocksRecorded = 0;
    // The music of the old ring is gone, and with it any outage inside it.
    m_bRingLive = false;
    m_loss.NewRing();
    // A device that cannot start now is tried again every two seconds, as after a stop; during
    // an outage that is no news, and the status already says that capture resumes by itself.
    if (!StartCaptureImpl(!event.bDeviceStopped))
        EnterDeviceStopped();
    if (!bStored)
        SettingsNotStored();
}
