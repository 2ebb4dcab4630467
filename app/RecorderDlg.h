#pragma once

// The main dialog: the one window of the program and the owner of all its state. It captures
// the sound card's input into the ring from the moment it opens, shows the level meter and the
// volume advice, and records: Record begins a WAV file with the buffered past, every arriving
// block extends it, Stop (or the automatic shut-off) finishes it and asks for a name.
//
// Everything runs on the user-interface thread but a take's file writes, which the disk writer
// (recording/DiskWriter.h) does on a thread of its own. The wave-input layer hands each filled
// block back as an event posted to this dialog, handled in queue order by OnWimData; the disk
// writer's news wakes OnDiskWriterNews; modal boxes and the save dialog run nested loops in
// which both go on being handled.

#include "capture/CaptureRing.h"
#include "capture/LossAccount.h"
#include "meter/LevelMeter.h"
#include "platform/AudioEncode.h"
#include "platform/Dialog.h"
#include "platform/InstanceCommand.h"
#include "platform/ModalUi.h"
#include "platform/SaveJob.h"
#include "platform/TakeFileWatch.h"
#include "platform/WaveIn.h"
#include "recording/BlockClock.h"
#include "recording/DiskWriter.h"
#include "recording/RecordingFile.h"

#include <QEvent>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class ISourceList;
class QLabel;
class QPushButton;
class QSocketNotifier;
class QTimer;

// The private message that hands a new ring to the capture engine: the memory passes with the
// event, and is freed with it if the event is never handled.
inline const QEvent::Type WM_NEW_RING = static_cast<QEvent::Type>(QEvent::User + 1);

class CNewRingEvent : public QEvent {
public:
    CNewRingEvent(std::unique_ptr<uint8_t[]> pRing, uint32_t nSecs, bool bDeviceStopped = false)
        : QEvent(WM_NEW_RING), pRing(std::move(pRing)), nSecs(nSecs),
          bDeviceStopped(bDeviceStopped) {}
    std::unique_ptr<uint8_t[]> pRing;
    uint32_t nSecs;
    // The device had stopped by itself (an outage): the capture on the new ring starts when it
    // is back, without a message.
    bool bDeviceStopped;
};

// The result with which the dialog ends before its loop when start-up finds no memory.
constexpr int kResultNoMemory = 322;

class CRecorderDlg : public CDialog {
    Q_OBJECT
public:
    // Ring memory for a number of seconds; throws std::bad_alloc when there is none.
    using RingAllocator = std::function<std::unique_ptr<uint8_t[]>(uint32_t nSecs)>;

    explicit CRecorderDlg(IWaveIn& waveIn, QWidget* pParent = nullptr);
    ~CRecorderDlg() override;

    // Sound-card capture.
    bool StartCapture() { return StartCaptureImpl(true); }
    bool StopCapture();
    // nGeneration is the generation of the device that handed the header back (the event's);
    // only a block of the open device is taken.
    int OnWimData(WAVEHDR* pHdr, uint64_t nGeneration);

    // Record/Stop.
    void OnRecord();
    void AdvanceRecording();

    // A command from another start of the program: Activate raises the window; Record, Stop
    // and Toggle press Record/Stop as the user would (not while a box or dialog of the program
    // is open, which is raised instead), raising the window when the press stops a recording.
    void OnInstanceCommand(EInstanceCommand eCommand);
    // Presses Record as soon as the capture has delivered a block (the program was started to
    // record).
    void RecordWhenCaptureRuns() { m_bRecordWhenCaptureRuns = true; }
    // The program is being ended by a signal (logout, shutdown, Ctrl+C): an open recording is
    // finished (every pending block written, its sizes set, synced) and, like a finished one
    // that waits for a name, kept where it is, to be offered at the next start. A disk that
    // does not take the rest within kExitWriteWaitMs keeps what it has: its header describes
    // the whole blocks on it. The capture stops. The caller ends the process right after.
    void KeepRecordingForExit();
    static constexpr int kExitWriteWaitMs = 2000;
    // The dialog ended (closed, or its take discarded) while the disk still held the take's
    // last writes or its removal past kExitWriteWaitMs: the caller ends the process without
    // waiting for the disk. What the disk took is kept for the next start, as at the signals.
    bool DiskWorkLeftAtEnd() const noexcept { return m_bDiskWorkLeft; }

    // For tests: waits until the disk writer has done what it was given (a take's finish
    // included) and handles its news at once, as the wake-up would.
    void WaitForDiskForTest();
    // The take has its last block and waits for the disk to take the rest.
    bool TakeEnding() const noexcept { return m_eTakeEnd != ETakeEnd::None; }
    // A take runs (or waits for the disk to take its end): from Record to its completion. Its
    // file is made by the disk writer meanwhile; m_file's name and lock are this thread's to
    // read only once the writer has made it (TakeFileCreated) or the take has ended.
    bool TakeOpen() const noexcept { return m_writer.Running(); }
    bool TakeFileCreated() const noexcept { return m_writer.Created(); }

    // The Options command.
    void OnOptions();
    // The Input setting's value in force (empty: the default input); a change moves the
    // capture to the new input at once, on a ring started anew (its past was the old input's).
    const std::string& Input() const { return m_strInput; }
    void ChangeInput(const std::string& strInput);
    // The sound server's sources, for the descriptions shown and the Options dialog's list;
    // none in tests that do without.
    void SetSourceList(ISourceList* pSources);
    void OnResetPeak() { m_meter.ResetPeak(); }

    // Where ring memory comes from (start-up and the Options command); tests replace it to make
    // an allocation fail.
    void SetRingAllocator(RingAllocator fnAllocate) { m_fnAllocateRing = std::move(fnAllocate); }

    bool DestroyWindow() override;
    // The status line's texts, Record's other caption (Stop) and the advice texts, so that
    // the layout makes room for each of them.
    QStringList OtherTextsOf(int nId) const override;

    // State, named as the program's parts know it.
    QPushButton* m_btnOptions = nullptr;
    QPushButton* m_btnRecord = nullptr;
    HWAVEIN m_hWaveIn = nullptr; // the open device, also one that opened but did not start
    WAVEHDR m_waveHdr[kHeadersInFlight]{};
    CCaptureRing m_ring;   // m_nWindowSecs, m_nRingBlocks, m_pRing, m_nOldest, m_nNext, m_nFileNext
    CRecordingFile m_file; // m_hmmio, m_ckRiff, m_ckData, m_nBlocksRecorded, m_strTempFile
    std::string m_strRecordingDirectory;
    uint32_t m_nAutoShutoff = 10;
    CLevelMeter m_meter;
    QIcon m_hIcon;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCancel() override;
    bool DefWindowProc(QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    class CAdviceText : public IAdviceWindow {
    public:
        void SetAdviceText(const char* pszText) override;
        QLabel* m_pLabel = nullptr;
    };

    // Opens the device and queues the eight blocks from m_nNext on. The ring is cleared first
    // only when it holds no music yet (a new ring, or no capture has run on it): a capture that
    // comes back after a stop continues the ring after the last block that arrived.
    bool StartCaptureImpl(bool bShowFailure);
    // The steps of a start: a new open supersedes any under way; the opened device (or the
    // failure) is taken up by StartOpenedCapture, at once or when an open without waiting
    // answers (OnCaptureOpened).
    void PrepareCaptureOpen();
    void BeginCaptureOpen();
    void OnCaptureOpened(HWAVEIN hwi, MMRESULT nOpen);
    bool StartOpenedCapture(HWAVEIN hwi, MMRESULT nOpen, bool bShowFailure);
    // A chosen source that is not there: the status line names it and no box is shown.
    bool IsWaitingForInput() const;
    QString DeviceStoppedText() const;
    // The device stopped by itself (MM_WIM_STOPPED): the ring and an open recording (its blocks
    // put on disk) are kept for the device's return, tried every two seconds.
    void OnCaptureStopped();
    // The device-stopped state: the status says so and the retry timer runs.
    void EnterDeviceStopped();
    void RetryCapture();
    // Why a take ends. It ends in two steps: EndTake hands the disk writer its last block and
    // asks it to finish; once the writer has finished, CompleteTake closes the file and offers
    // it for saving (after the message of a failure).
    enum class ETakeEnd { None, Stop, ShutOff, SizeLimit, WriteFailed };
    bool StartDiskWriter();
    void EndTake(ETakeEnd eEnd);
    // Ends an open take at once (the teardown, a discard): waits for the disk writer.
    void FinishTakeNow();
    // Ends an open take as the program ends: the rest handed to the writer and waited for until
    // the deadline, no longer; then the discard's removal, if any, likewise.
    void EndTakeForExit(std::chrono::steady_clock::time_point tDeadline);
    void CompleteTake();
    // The disk writer has news: blocks written (their blocks free for capture again), a failure,
    // or the finish.
    void OnDiskWriterNews();
    // Lets the blocks the writer has written go (free for capture), queues the headers held
    // for them, and asks for the writer's news while headers are still held.
    void LetWrittenBlocksGo();
    // Queues held-back headers for every block that can take one (ring.CanQueue).
    void QueueHeldHeaders();
    // The status while the disk is behind, or the elapsed time again once it has caught up.
    void ShowDiskBacklog(bool bElapsedDue);
    // The elapsed-time text of the status line for b blocks recorded, with the music lost.
    QString RecordedText(uint32_t b);
    // Recordings that a crash left in the recording directory, offered once at start-up.
    void OfferUnsavedRecordings();
    // The open device's own count of frames it lost; 0 while none is open.
    uint64_t OpenDeviceLostFrames();
    bool AllocateStartupRing();
    void OnNewRing(CNewRingEvent& event);
    void ShowAboutBox();
    void SetStatusText(const QString& strText);
    // A constant status text of app/StatusTexts.h, translated.
    void SetStatusText(const char* pszText);
    // Ends a recording whose file could not be written or finished: the message, then the music
    // that did reach the disk is offered for saving.
    void RecordingFailed(const QString& strText, const QString& strCaption);
    // The message of a Record that could not begin: the reason when no temporary file could be
    // made in the recording directory (every name taken, no permission, no space).
    QString BeginFailedText() const;
    // Asks for a name (offering the time the take's first frame was played) and moves (or
    // copies) the finished temporary file there. Cancel asks whether to discard the take: Yes
    // deletes it, No asks for a name again. Returns the dialog to idle.
    void SaveRecording() {
        SaveTempFile(m_file.m_strTempFile, m_file.TempFileFd(), ToWallClock(m_tTakeStart));
    }
    // The recording `strTemp`, open as `nTempFd` (read from there: its directory may have been
    // renamed or deleted since), saved by the save job (platform/SaveJob.h) off this thread;
    // every failure says what failed and asks again, the recording kept. Offered under the time
    // its first frame was played, `tFirstFrame`, which also dates a converted file, in the file
    // type saved last.
    void SaveTempFile(const std::string& strTemp, int nTempFd,
                      std::chrono::system_clock::time_point tFirstFrame);
    // The content and verify steps of the chosen file type (none for WAV: the bytes as they are).
    void PrepareSaveSteps(const OPENFILENAME& ofn, CSaveRequest& request);
    // Part files of saves that a kill or a power cut ended: in the recording directory and in
    // the folder of a save that was running then.
    void RemoveLeftPartFiles();
    void SetIdleControls();
    // A setting of the Options command could not be stored: said once per command.
    void SettingsNotStored();
    bool m_bSettingsNotStoredShown = false;
    // False when the settings file was no regular file at start (told once the window shows).
    bool m_bSettingsStoreUsable = true;
    // Run by OnWimData for every block once it is in the ring.
    void OnBlockBuffered();
    // While nobody sees the meter and nothing but the ring needs each block as it comes (no
    // take open or ending, no save, no command or Record at start waiting, a device that runs),
    // the device lets kLazyBlocksPerWake blocks gather before it wakes this thread: one wake-up a
    // second, not four. Blocks are timed by when they were filled, so their handling late
    // changes nothing. WantsLazyWakes says whether that state holds; UpdateWakeMode follows it,
    // and EndLazyWakes leaves it, handling what has gathered before it returns (the first paint
    // after showing is current, a take begun now holds every block played before it).
    static constexpr uint32_t kLazyBlocksPerWake = 4;
    bool WantsLazyWakes() const;
    void UpdateWakeMode();
    void EndLazyWakes();
    bool m_bLazyWakes = false;       // the open device was asked to gather blocks
    bool m_bInWimData = false;       // OnWimData runs (its events are not handled inside it)
    bool m_bEndingLazyWakes = false; // EndLazyWakes handles the gathered blocks
    void BringToFront(QWidget* pWindow);

    IWaveIn& m_waveIn;
    RingAllocator m_fnAllocateRing;
    CAdviceText m_advice;
    QTimer* m_pRetryTimer = nullptr; // restarts a capture that stopped by itself

    // The ring holds music captured since its last capture-start reset.
    bool m_bRingLive = false;
    CLossAccount m_loss;      // input lost to the devices and to outages, and the take's share
    CBlockClock m_blockClock; // when each block of the ring was played
    CBlockClock::Clock::time_point m_tTakeStart; // when the take's first frame was played
    bool m_bRecordWhenCaptureRuns = false;
    bool m_bSaving = false;          // a save job runs (in SaveTempFile's wait)
    bool m_bCloseAfterSave = false;  // Escape or the close box came during a save job
    bool m_bRecordAfterSave = false; // Record was pressed during a save job
    std::future<void> m_discarded;   // the removal of a discarded take, on a thread of its own
    bool m_bDiskWorkLeft = false;    // see DiskWorkLeftAtEnd
    // The save being prepared: its file type and when its first frame was played.
    EAudioFormat m_eSaveFormat = EAudioFormat::Wav;
    std::chrono::system_clock::time_point m_tSaveFirstFrame;
    // The open take's file losing its name (its directory deleted or renamed): said at once in
    // the status line, and in turn with the elapsed time while the take runs.
    CTakeFileWatch m_takeWatch;
    void OnTakeFileChanged();
    QString TakeFileStatusText() const;
    // A take kept for the next start whose folder was deleted or renamed meanwhile: put back in
    // the recording directory, where the next start looks.
    void ReturnTakeToRecordingDirectory();
    // The dialog's end with a take kept (not saved, not discarded): the same return, and the
    // file flushed, off this thread (see the definition for the bounds).
    void KeepTakeAtTheEnd();
    // Commands that came while Record waited for the capture, or a stopped take for the disk.
    std::vector<EInstanceCommand> m_pendingCommands;
    void ApplyPendingCommands();

    // The input (the Input setting), and what the open of it last answered.
    std::string m_strInput;
    QString m_strInputDescription; // as the sound server describes it; empty when unknown
    MMRESULT m_nLastOpenResult = MMSYSERR_NOERROR;
    uint64_t m_nOpenTry = 0; // counts the opens begun; an answer to an older one is stale
    bool m_bOpening = false; // an open without waiting has not answered yet
    ISourceList* m_pSources = nullptr;
    int m_nSourcesListener = 0;
    uint32_t m_nSilentBlocks = 0; // blocks in a row of digital silence

    void OnSourcesChanged();
    QString InputDescription() const;
    // The input line (IDC_INPUT_LINE): the input and the seconds buffered, or the silence notice.
    void UpdateInputLine();
    // After a block: the line again only when the block changed the seconds or the notice
    // (laying the text out would be most of what a block costs).
    void UpdateInputLineAfterBlock();
    uint32_t m_nInputLineSecs = UINT32_MAX; // what the line showed when last laid out
    bool m_bInputLineSilent = false;
    // Counts the blocks of digital silence in a row; the line names an input silent for ten
    // seconds until sound arrives.
    void NoteBlockLevel(const uint8_t* pBlock, uint32_t nBytes);

    // The take's writes: blocks handed to the writer, and those of them it has written whose
    // ring blocks were let go. Headers not queued because their block still waits for the disk
    // are held until it has been written.
    CDiskWriter m_writer;
    QSocketNotifier* m_pDiskNotifier = nullptr;
    uint64_t m_nTakeBlocks = 0;
    uint64_t m_nTakeBlocksWritten = 0;
    ETakeEnd m_eTakeEnd = ETakeEnd::None;
    bool m_bDiskBehindShown = false;
    bool m_bTakeWatched = false; // the take's file made, and its watch started
    // The take's file could not be made: the take ends as if Record had not been pressed, and
    // the user is told why.
    void TakeFileNotCreated();
    WAVEHDR* m_heldHdr[kHeadersInFlight]{};
    uint32_t m_nHeldHdrs = 0;
};

// Whether every byte is zero (digital silence).
bool IsDigitalSilence(const uint8_t* pBytes, uint32_t nBytes) noexcept;
