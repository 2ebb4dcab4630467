// The Record/Stop command: a recording begins with the buffered past, grows by one block per
// arrival, and ends with the save dialog when the user presses Stop, the automatic shut-off
// fires, the file reaches the WAV size limit, or a write fails.

#include "app/RecorderDlg.h"

#include "app/StatusTexts.h"
#include "platform/FileOps.h"
#include "platform/ModalUi.h"
#include "platform/SaveProgress.h"
#include "platform/TempFile.h"
#include "platform/UniqueFd.h"
#include "recording/SaveConversion.h"
#include "recording/SaveFormats.h"
#include "recording/UnsavedRecordings.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSocketNotifier>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace {
constexpr char kBeginFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "There was an error trying to write to file!  Please be sure that you have "
                    "enough disk space and that the file is not write-protected.");
constexpr char kBeginFailedCaption[] = QT_TRANSLATE_NOOP("CRecorderDlg", "File writing error");
constexpr char kWriteFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "Error writing to recording file.  You may have run out of disk space.");
// Why a save failed, by what the system said; the name is blamed only where the name is the
// fault. Each keeps the recording and brings the save dialog back.
constexpr char kSaveNoSpaceText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "There is not enough free space on the disk for '%1'.  The recording was "
                    "kept; please choose another place for it.");
constexpr char kSaveNoPermissionText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "You have no permission to write '%1'.  The recording was kept; please "
                    "choose another folder.");
constexpr char kSaveNoFolderText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The folder of '%1' does not exist.  The recording was kept; please choose "
                    "an existing folder.");
constexpr char kSaveReadOnlyText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "'%1' is on a disk that can only be read.  The recording was kept; please "
                    "choose another place for it.");
constexpr char kSaveDiskGoneText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The disk of '%1' could not be written (%2); it may have been removed.  The "
                    "recording was kept; please choose another place for it.");
constexpr char kSaveTooLargeText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The disk of '%1' cannot hold a file this large.  The recording was kept; "
                    "please choose another disk.");
constexpr char kSaveAppearedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "A file named '%1' appeared while saving, and it was left as it is.  The "
                    "recording was kept; please choose the name again.");
constexpr char kSaveIsFolderText[] =
    QT_TRANSLATE_NOOP("CRecorderDlg", "'%1' is a folder.  Please choose a file name.");
constexpr char kSaveBadNameText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The name '%1' cannot be used on that disk (too long, or with characters it "
                    "does not accept).  Please choose another name.");
constexpr char kSaveCheckFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "'%1' was written, but reading it back found a fault: %2  The recording was "
                    "kept; the faulty file was removed.");
constexpr char kSaveReadFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The recording could not be read (%2), so '%1' was not written.  The "
                    "recording was kept.");
constexpr char kSaveFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "'%1' could not be saved: %2.  The recording was kept; please choose another "
                    "place for it.");
constexpr char kSaveUnconfirmedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The recording was saved as '%1', but the disk reported an error while it was "
                    "made safe (%2).  Please check the file.");
// A take saved by a copy whose temporary file could not be removed afterwards.
constexpr char kTempEmptiedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The recording was saved as '%1', but its temporary file '%2' could not be "
                    "removed (%3).  It was emptied, so it will not be offered again.");
constexpr char kTempKeptText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The recording was saved as '%1', but its temporary file '%2' could not be "
                    "removed (%3).  It still holds the same recording: please delete it yourself.");
constexpr char kSaveProgressText[] = QT_TRANSLATE_NOOP("CRecorderDlg", "Saving '%1'...");
// A converted file whose encoder failed (the check's own failures say "reading it back").
constexpr char kSaveConvertFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "'%1' could not be written: %2  The recording was kept; the unfinished file "
                    "was removed.");
// A typed extension of a type that the start-up trial found this system cannot write.
constexpr char kNotWritableText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "%1 files cannot be written on this system.  Please choose another file "
                    "type.");
// No deletes the file: the question says so.
constexpr char kUnsavedFoundText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "A recording that was not saved was found (%1, %2:%3).  Save it now?  No "
                    "deletes it.");
// Why no temporary file could be made in the recording directory (%1).
constexpr char kNamesTakenText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "No recording can be started in '%1': every temporary file name there is "
                    "taken by other files.  Please choose another directory in Options.");
constexpr char kNoPermissionText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "No recording can be started in '%1': you may not create files there.  "
                    "Please choose another directory in Options.");
constexpr char kNoSpaceText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "No recording can be started in '%1': there is no space left on its disk.  "
                    "Please free some space or choose another directory in Options.");
constexpr char kRepairFailedText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The recording '%1' could not be made ready for saving.  It was kept as it "
                    "is and will be offered again at the next start.");
constexpr char kDiscardTakeText[] = QT_TRANSLATE_NOOP("CRecorderDlg", "Discard this recording?");
constexpr char kOwnTempFileText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "'%1' is the recording's own temporary file.  Please choose another name.");
constexpr uint32_t kBlocksPerStatusUpdate = 20;
// The disk is shown as behind once this much of the take waits for it (two seconds).
constexpr uint32_t kDiskBehindBlocks = 8;

QString Tr(const char* pszText) {
    return QCoreApplication::translate("CRecorderDlg", pszText);
}

QString ErrnoText(int nErrno) {
    return QString::fromLocal8Bit(std::strerror(nErrno));
}

// What the user is told when a save did not put the file in place.
QString SaveFailureText(const CSaveOutcome& outcome, const QString& strTarget) {
    if (!outcome.status.strReason.empty())
        return Tr(outcome.eStage == ESaveStage::Content ? kSaveConvertFailedText
                                                        : kSaveCheckFailedText)
            .arg(strTarget, QString::fromStdString(outcome.status.strReason));
    const int nErrno = outcome.status.nErrno;
    if (outcome.eStage == ESaveStage::Source)
        return Tr(kSaveReadFailedText).arg(strTarget, ErrnoText(nErrno));
    switch (nErrno) {
    case ENOSPC:
    case EDQUOT:
        return Tr(kSaveNoSpaceText).arg(strTarget);
    case EACCES:
    case EPERM:
        return Tr(kSaveNoPermissionText).arg(strTarget);
    case ENOENT:
    case ENOTDIR:
        return Tr(kSaveNoFolderText).arg(strTarget);
    case EROFS:
        return Tr(kSaveReadOnlyText).arg(strTarget);
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
    case ESHUTDOWN:
        return Tr(kSaveDiskGoneText).arg(strTarget, ErrnoText(nErrno));
    case EFBIG:
        return Tr(kSaveTooLargeText).arg(strTarget);
    case EEXIST:
        return Tr(kSaveAppearedText).arg(strTarget);
    case EISDIR:
        return Tr(kSaveIsFolderText).arg(strTarget);
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return Tr(kSaveBadNameText).arg(strTarget);
    default:
        return Tr(kSaveFailedText).arg(strTarget, ErrnoText(nErrno));
    }
}
} // namespace

void CRecorderDlg::OnRecord() {
    // Blocks gathered while nobody looked are handled first: they belong to the pre-roll.
    EndLazyWakes();
    // The file types the encoders really write, found while the take runs: the codec libraries
    // come into the process only once a take may need them.
    StartSaveFormatTrial();
    // A press while the last take is still being saved (its copy, its sync) starts the next take
    // once that save has settled it; dropping it would lose the start of the next song.
    if (m_bSaving) {
        m_bRecordAfterSave = true;
        return;
    }
    if (!TakeOpen()) {
        // The take begins at once, in memory: the buffered past is its pre-roll, pending for
        // the disk writer, which makes the file first. A disk that holds up the file's
        // creation holds up the writer alone; the blocks wait in the ring meanwhile.
        m_ring.StartFile();
        m_file.m_nBlocksRecorded = m_ring.BufferedCount();
        if (!StartDiskWriter()) {
            m_ring.EndFile();
            MessageBox(tr(kBeginFailedText), tr(kBeginFailedCaption));
            return;
        }
        m_tTakeStart = m_blockClock.TakeStart(m_ring);
        m_loss.TakeBegan(m_file.m_nBlocksRecorded, OpenDeviceLostFrames());
        m_btnRecord->setText(tr("&Stop"));
        m_btnOptions->setEnabled(false);
        // The take shows that it runs from its start, its pre-roll counted.
        if (GetDlgItem(IDC_STATUS) != nullptr)
            SetStatusText(RecordedText(m_file.m_nBlocksRecorded));
        return;
    }
    // A second press while the disk takes the rest changes nothing.
    if (!TakeEnding())
        EndTake(ETakeEnd::Stop);
}

bool CRecorderDlg::StartDiskWriter() {
    if (!m_writer.StartNew(m_file, m_strRecordingDirectory, m_ring.m_pRing.get(),
                           m_ring.m_nRingBlocks, m_ring.m_nFileNext))
        return false;
    if (!m_pDiskNotifier) {
        m_pDiskNotifier = new QSocketNotifier(m_writer.WakeFd(), QSocketNotifier::Read, this);
        connect(m_pDiskNotifier, &QSocketNotifier::activated, this, [this] { OnDiskWriterNews(); });
    }
    m_nTakeBlocks = m_ring.PendingCount();
    m_nTakeBlocksWritten = 0;
    m_eTakeEnd = ETakeEnd::None;
    m_bDiskBehindShown = false;
    m_bTakeWatched = false;
    m_writer.Submit(m_nTakeBlocks);
    return true;
}

void CRecorderDlg::TakeFileNotCreated() {
    m_writer.Join();
    m_ring.EndFile();
    m_file.m_nBlocksRecorded = 0;
    m_eTakeEnd = ETakeEnd::None;
    m_bDiskBehindShown = false;
    QueueHeldHeaders();
    SetIdleControls();
    // The status said that the take ran; it says what it said before Record again.
    if (GetDlgItem(IDC_STATUS) != nullptr)
        SetStatusText(m_hWaveIn ? StatusText(kIdleStatusText) : DeviceStoppedText());
    MessageBox(BeginFailedText(), tr(kBeginFailedCaption));
    // Commands that came while a stopped take waited for the disk.
    ApplyPendingCommands();
}

QString CRecorderDlg::BeginFailedText() const {
    const char* pszText = nullptr;
    switch (m_file.TempFileError()) {
    case EEXIST:
        pszText = kNamesTakenText;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        pszText = kNoPermissionText;
        break;
    case ENOSPC:
    case EDQUOT:
        pszText = kNoSpaceText;
        break;
    default:
        return tr(kBeginFailedText);
    }
    return tr(pszText).arg(QString::fromStdString(m_strRecordingDirectory));
}

void CRecorderDlg::AdvanceRecording() {
    if (TakeEnding())
        return; // the take has its last block
    const uint32_t b = ++m_file.m_nBlocksRecorded;
    const uint32_t nMinutes = b / kBlocksPerMinute;
    const uint32_t nSeconds = (b / kBlocksPerSec) % 60;
    // While the disk keeps up the writer sends no news: what it wrote is let go here.
    LetWrittenBlocksGo();
    m_writer.Submit(++m_nTakeBlocks);

    ShowDiskBacklog(b % kBlocksPerStatusUpdate == 0);

    if (nSeconds == 0 && nMinutes > m_nAutoShutoff)
        EndTake(ETakeEnd::ShutOff);
}

void CRecorderDlg::ShowDiskBacklog(bool bElapsedDue) {
    if (!GetDlgItem(IDC_STATUS))
        return;
    const uint32_t nWaiting = m_ring.PendingCount();
    if (nWaiting >= kDiskBehindBlocks) {
        const uint32_t nSecs = nWaiting / kBlocksPerSec;
        SetStatusText(TakeEnding() ? StoppingStatusText(nSecs) : DiskSlowStatusText(nSecs));
        m_bDiskBehindShown = true;
    } else if (bElapsedDue || m_bDiskBehindShown) {
        m_bDiskBehindShown = false;
        // A take that lost its folder says so every other time, in place of the elapsed time.
        const uint32_t b = m_file.m_nBlocksRecorded;
        const QString strFolder = TakeFileStatusText();
        SetStatusText(bElapsedDue && !strFolder.isEmpty() && (b / kBlocksPerStatusUpdate) % 2 == 1
                          ? strFolder
                          : RecordedText(b));
    }
}

void CRecorderDlg::EndTake(ETakeEnd eEnd) {
    m_eTakeEnd = eEnd;
    m_ring.EndFileTakes();
    m_writer.WantNews(true);
    m_writer.Finish();
    // The button stays enabled (disabling it would take the keyboard focus away from it); a
    // press changes nothing until the take is complete.
    ShowDiskBacklog(false);
}

void CRecorderDlg::OnDiskWriterNews() {
    m_writer.Drain();
    if (!TakeOpen())
        return; // news of a take already completed
    if (m_writer.CreateFailed()) {
        TakeFileNotCreated();
        return;
    }
    if (!m_bTakeWatched && TakeFileCreated()) {
        m_bTakeWatched = true;
        m_takeWatch.Start(m_file.m_strTempFile, m_file.TempFileFd());
    }
    LetWrittenBlocksGo();

    if (!TakeEnding()) {
        switch (m_writer.Result()) {
        case FlushResult::Ok:
            break;
        case FlushResult::WriteFailed:
            EndTake(ETakeEnd::WriteFailed);
            break;
        case FlushResult::SizeLimit:
            // The next block would take the file past what a WAV file can state: stop as the
            // automatic shut-off does, with every whole block kept.
            EndTake(ETakeEnd::SizeLimit);
            break;
        }
    }
    if (TakeEnding() && m_writer.Finished()) {
        CompleteTake();
        return;
    }
    ShowDiskBacklog(false);
}

void CRecorderDlg::LetWrittenBlocksGo() {
    // Blocks written whole are free for capture again.
    const auto letGo = [this] {
        for (const uint64_t nWritten = m_writer.Written(); m_nTakeBlocksWritten < nWritten;
             ++m_nTakeBlocksWritten)
            m_ring.FileBlockTaken();
        QueueHeldHeaders();
    };
    letGo();
    // Each batch written is news while headers wait for it or the take waits to end; asked
    // for, the count is read again for a batch that ended meanwhile.
    const bool bWant = m_nHeldHdrs > 0 || TakeEnding();
    m_writer.WantNews(bWant);
    if (bWant)
        letGo();
}

void CRecorderDlg::CompleteTake() {
    const ETakeEnd eEnd = m_eTakeEnd;
    m_writer.Join();
    const bool bClosed = m_writer.Closed();
    if (m_bDiskBehindShown)
        SetStatusText(RecordedText(m_file.m_nBlocksRecorded));
    m_file.CloseFinished();
    // Blocks the disk refused are let go with the take.
    m_ring.EndFile();
    m_eTakeEnd = ETakeEnd::None;
    m_bDiskBehindShown = false;
    QueueHeldHeaders();

    if (eEnd == ETakeEnd::WriteFailed)
        RecordingFailed(tr(kWriteFailedText), QString());
    else if (!bClosed)
        RecordingFailed(tr(kBeginFailedText), tr(kBeginFailedCaption));
    else
        SaveRecording();
    if (eEnd == ETakeEnd::ShutOff)
        SetStatusText(kShutOffText);
    else if (eEnd == ETakeEnd::SizeLimit)
        SetStatusText(kSizeLimitText);
    ApplyPendingCommands();
}

void CRecorderDlg::WaitForDiskForTest() {
    if (!m_writer.Running())
        return;
    m_writer.WaitFor(std::chrono::hours(1));
    OnDiskWriterNews();
}

QString CRecorderDlg::RecordedText(uint32_t b) {
    // Lost input: frames the device could not deliver because no block was queued in time, and
    // the music that played while no device captured (an outage).
    const uint64_t nLostFrames = m_loss.TakeLostFrames(OpenDeviceLostFrames());
    return ElapsedStatusText(b / kBlocksPerMinute, (b / kBlocksPerSec) % 60,
                             nLostFrames * 1000 / kSampleRate);
}

void CRecorderDlg::RecordingFailed(const QString& strText, const QString& strCaption) {
    MessageBox(strText, strCaption);
    // The file is closed and holds every block that reached the disk: offer it as Stop does.
    SaveRecording();
}

uint64_t CRecorderDlg::OpenDeviceLostFrames() {
    return m_hWaveIn ? m_waveIn.waveInGetLostFrames(m_hWaveIn) : 0;
}

void CRecorderDlg::OfferUnsavedRecordings() {
    for (const CUnsavedRecording& recording : FindUnsavedRecordings(m_strRecordingDirectory)) {
        // The file being recorded now (the user may already have pressed Record) is not one.
        if (TakeOpen() || recording.strPath == m_file.m_strTempFile)
            continue;
        // Held from here until saved or deleted; one that another recorder took up since the
        // search is its own.
        CHeldRecording held;
        if (!held.Hold(recording.strPath))
            continue;
        // Its first frame was played its length before its last write (read before the repair
        // writes to it).
        const auto tLastWrite = std::chrono::system_clock::from_time_t(
            QFileInfo(QString::fromStdString(recording.strPath)).lastModified().toSecsSinceEpoch());
        const uint32_t nSecs = recording.Seconds();
        const QString strText = tr(kUnsavedFoundText)
                                    .arg(QString::fromStdString(recording.strPath))
                                    .arg(nSecs / 60)
                                    .arg(nSecs % 60, 2, 10, QChar('0'));
        if (MessageBox(strText, QString(), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            DeleteFile(recording.strPath);
        } else if (RepairRecordingFile(held)) {
            SaveTempFile(recording.strPath, held.Fd(),
                         tLastWrite - std::chrono::seconds(recording.Seconds()));
        } else {
            // The user asked to keep it: a file that cannot be repaired now stays as it is.
            MessageBox(tr(kRepairFailedText).arg(QString::fromStdString(recording.strPath)));
        }
    }
}

void CRecorderDlg::PrepareSaveSteps(const OPENFILENAME& ofn, CSaveRequest& request) {
    // A WAV file: the recording's own bytes, moved or copied as they are (the job's default).
    if (m_eSaveFormat == EAudioFormat::Wav)
        return;
    request.fnContent = EncodeSaveStep(m_eSaveFormat, SaveTags(ofn.strFile, m_tSaveFirstFrame));
    request.fnVerify = VerifySaveStep(m_eSaveFormat);
}

void CRecorderDlg::RemoveLeftPartFiles() {
    std::vector<std::string> folders{m_strRecordingDirectory};
    std::string strLastSave;
    if (RegReadString(kRegLastSaveFolder, strLastSave) && strLastSave != m_strRecordingDirectory)
        folders.push_back(strLastSave);
    // Off this thread: a folder on a stalled disk must not hold up the window. Only part files
    // that no running save holds go, so this may overlap a save.
    std::thread([folders] {
        for (const std::string& strFolder : folders)
            RemoveLeftSavePartFiles(strFolder);
    }).detach();
}

void CRecorderDlg::SaveTempFile(const std::string& strTempPath, int nTempFd,
                                std::chrono::system_clock::time_point tFirstFrame) {
    // The types the libraries really write, the one saved last first; the offered name in it.
    const std::vector<EAudioFormat>& offered = OfferedSaveFormats();
    const EAudioFormat eOpenedWith = RememberedSaveFormat(offered);
    QString strSuggested = QString::fromStdString(SuggestedRecordingName(tFirstFrame));
    strSuggested = QFileInfo(strSuggested).completeBaseName() + u'.' +
                   QString::fromLatin1(AudioFormatExtension(eOpenedWith));
    m_tSaveFirstFrame = tFirstFrame;

    OPENFILENAME ofn;
    ofn.strFile = strSuggested;
    ofn.hwndOwner = this;
    ofn.filters = SaveDialogFilters(offered);
    ofn.nFilterIndex = SaveFilterIndex(eOpenedWith, offered);
    ofn.strInitialDir = QString::fromStdString(m_strRecordingDirectory);
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    ofn.strDefExt = QString::fromLatin1(AudioFormatExtension(eOpenedWith));

    // A copy: the caller may pass m_file.m_strTempFile, which is cleared below.
    const std::string strTemp = strTempPath; // NOLINT(performance-unnecessary-copy-initialization)
    CUniqueFd ownFd;
    if (nTempFd < 0) {
        ownFd.Reset(::open(strTemp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        nTempFd = ownFd.Get();
    }
    for (;;) {
        if (!ModalUi().GetSaveFileName(ofn)) {
            // Escape in the file chooser (closing its completion list, say) is easily pressed
            // once too often: the take goes only when the user says so.
            if (MessageBox(tr(kDiscardTakeText), QString(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
                continue;
            // Where the recording now is: its directory may have been renamed meanwhile.
            const std::string strNow = CurrentPathOfDescriptor(nTempFd, strTemp);
            if (!strNow.empty())
                DeleteFile(strNow);
            break;
        }
        const std::string strChosen = ofn.strFile.toStdString();
        // A typed known extension decides the type; else the type chosen in the list.
        if (ChooseSaveFormat(ofn.strFile, ofn.nFilterIndex, eOpenedWith, offered, m_eSaveFormat) ==
            ESaveTypeChoice::NotWritable) {
            MessageBox(Tr(kNotWritableText).arg(SaveFormatName(m_eSaveFormat)));
            continue;
        }
        // The temporary file is listed in the recording directory too. Chosen (and its
        // replacement confirmed), the rename would replace the file by itself and the copy
        // land on it: refuse it instead.
        if (IsSameFile(strTemp, strChosen)) {
            MessageBox(tr(kOwnTempFileText).arg(QString::fromStdString(strChosen)));
            continue;
        }

        CSaveRequest request;
        request.nSourceFd = nTempFd;
        request.strSourcePath = strTemp;
        request.strTarget = strChosen;
        // The save dialog had the user confirm replacing a file that exists; one that appears
        // only later is not replaced.
        struct stat existing {};
        request.bReplace = ::lstat(strChosen.c_str(), &existing) == 0;
        PrepareSaveSteps(ofn, request);

        // Record and closing wait while the job runs (Options is disabled until the take is
        // settled); the buttons keep their state and the focus stays where it is. The capture
        // goes on.
        // Where a part file of this save may be left by a kill, for the next start to clear.
        RegWriteString(kRegLastSaveFolder,
                       QFileInfo(ofn.strFile).absolutePath().toStdString().c_str());
        m_bSaving = true;
        const CSaveOutcome outcome = RunSaveJobWithProgress(this, std::move(request),
                                                            Tr(kSaveProgressText).arg(ofn.strFile));
        m_bSaving = false;
        // A Record pressed meanwhile waits for a save that succeeds; a failure asks the user
        // first, and the press is forgotten.
        if (!outcome.bSaved)
            m_bRecordAfterSave = false;

        if (outcome.bRenamed && !outcome.bSaved) {
            // The recording has its new name, but the disk did not confirm it.
            MessageBox(Tr(kSaveUnconfirmedText).arg(ofn.strFile, ErrnoText(outcome.status.nErrno)));
            break;
        }
        if (outcome.bSaved) {
            RememberSaveFormat(m_eSaveFormat);
            if (!outcome.bRecordingRemoved) {
                const QString strWhere = QString::fromStdString(outcome.strRecordingPath);
                MessageBox(Tr(outcome.bMarked ? kTempEmptiedText : kTempKeptText)
                               .arg(ofn.strFile, strWhere, ErrnoText(outcome.nRemoveErrno)));
            }
            break;
        }
        // Cancelled: the save dialog again, the recording kept. Any other end says why first.
        if (!outcome.status.IsCancelled())
            MessageBox(SaveFailureText(outcome, ofn.strFile));
    }

    if (strTemp == m_file.m_strTempFile) {
        m_takeWatch.Stop();
        m_file.ReleaseTempFile();
    }
    if (!TakeOpen())
        SetIdleControls();
    // A close asked for while the job ran is carried out now that the take is settled.
    if (m_bCloseAfterSave) {
        m_bCloseAfterSave = false;
        m_bRecordAfterSave = false;
        OnCancel();
    } else if (std::exchange(m_bRecordAfterSave, false) && !TakeOpen()) {
        OnRecord();
    }
}

void CRecorderDlg::FinishTakeNow() {
    if (!TakeOpen())
        return;
    if (!TakeEnding()) {
        m_ring.EndFileTakes();
        m_writer.Finish();
    }
    m_writer.Join();
    m_file.CloseFinished();
    m_ring.EndFile();
    m_eTakeEnd = ETakeEnd::None;
}

namespace {
// A take kept for the next start whose file lost its name in the recording directory (its
// folder deleted or renamed) goes back there, under a new temporary name, by the save job's
// own means: a rename where the file still has a name on that file system, else a copy out of
// the open descriptor `nFd`. Returns where the take now is.
std::string ReturnTakeTo(const std::string& strRecordingDirectory, const std::string& strTemp,
                         int nFd, std::atomic<bool>* pCopying = nullptr) {
    struct stat fdStat {};
    struct stat pathStat {};
    if (::fstat(nFd, &fdStat) != 0 ||
        (fdStat.st_nlink != 0 && ::stat(strTemp.c_str(), &pathStat) == 0 &&
         pathStat.st_dev == fdStat.st_dev && pathStat.st_ino == fdStat.st_ino))
        return strTemp; // in place
    if (pCopying)
        pCopying->store(true);
    QDir().mkpath(QString::fromStdString(strRecordingDirectory));
    std::string strBack;
    if (!GetTempFileName(strRecordingDirectory, kTempFilePrefix, strBack))
        return strTemp;
    CSaveRequest request;
    request.nSourceFd = nFd;
    request.strSourcePath = strTemp;
    request.strTarget = strBack;
    request.bReplace = true; // the empty file just made for it
    CSaveControl control;
    if (RunSaveJob(request, control).bSaved)
        return strBack;
    DeleteFile(strBack);
    return strTemp;
}
} // namespace

void CRecorderDlg::ReturnTakeToRecordingDirectory() {
    if (TakeOpen() || m_file.m_strTempFile.empty() || m_file.TempFileFd() < 0)
        return;
    // The program is ending, so this thread may wait for it.
    m_file.m_strTempFile =
        ReturnTakeTo(m_strRecordingDirectory, m_file.m_strTempFile, m_file.TempFileFd());
}

void CRecorderDlg::KeepTakeAtTheEnd() {
    if (TakeOpen() || m_file.m_strTempFile.empty())
        return;
    // On a thread of its own, with the take's own descriptor and names: back to the recording
    // directory where its folder went, then flushed. The flush is waited for within
    // kExitWriteWaitMs (a frozen disk has the data in memory and writes it when it can); a copy
    // back, the take's only name, is waited for to its end.
    struct CJob {
        std::string strDir, strTemp;
        CUniqueFd fd;
        std::atomic<bool> bCopying{false};
        std::promise<std::string> done;
    };
    auto pJob = std::make_shared<CJob>();
    pJob->strDir = m_strRecordingDirectory;
    pJob->strTemp = m_file.m_strTempFile;
    if (m_file.TempFileFd() >= 0)
        pJob->fd.Reset(::fcntl(m_file.TempFileFd(), F_DUPFD_CLOEXEC, 0));
    std::future<std::string> kept = pJob->done.get_future();
    const auto run = [](CJob& job) {
        const std::string strNow =
            job.fd.Valid() ? ReturnTakeTo(job.strDir, job.strTemp, job.fd.Get(), &job.bCopying)
                           : job.strTemp;
        SyncFile(strNow);
        job.done.set_value(strNow);
    };
    try {
        std::thread([pJob, run] { run(*pJob); }).detach();
    } catch (const std::system_error&) {
        run(*pJob);
    }
    if (kept.wait_for(std::chrono::milliseconds(kExitWriteWaitMs)) != std::future_status::ready &&
        pJob->bCopying.load())
        kept.wait();
    if (kept.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        m_file.m_strTempFile = kept.get();
    else
        m_bDiskWorkLeft = true;
}

void CRecorderDlg::EndTakeForExit(std::chrono::steady_clock::time_point tDeadline) {
    const auto left = [tDeadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            tDeadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    if (TakeOpen()) {
        if (!TakeEnding()) {
            m_ring.EndFileTakes();
            m_writer.Finish();
        }
        // The writer writes the rest, closes the chunks and syncs. A disk that does not take it
        // in time keeps what it took: the header describes those whole blocks. The process then
        // ends with the writer still waiting on the disk.
        if (m_writer.WaitFor(left()) && m_writer.Finished()) {
            m_writer.Join();
            m_file.CloseFinished();
            m_ring.EndFile();
            m_eTakeEnd = ETakeEnd::None;
        } else {
            m_bDiskWorkLeft = true;
        }
    }
    if (m_discarded.valid() && m_discarded.wait_for(left()) != std::future_status::ready)
        m_bDiskWorkLeft = true;
}

void CRecorderDlg::KeepRecordingForExit() {
    EndTakeForExit(std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWriteWaitMs));
    // A finished take whose folder went during the take goes back where the next start looks.
    ReturnTakeToRecordingDirectory();
    // Not the destructor's to delete: it is the recording left for the next start. A take
    // finished before (its save dialog open) was synced by its finish. A take whose writer is
    // still at work keeps the name the writer's.
    if (!TakeOpen())
        m_file.m_strTempFile.clear();
    if (m_hWaveIn)
        StopCapture();
}

QString CRecorderDlg::TakeFileStatusText() const {
    switch (m_takeWatch.State()) {
    case ETakeFileState::Deleted:
        return QCoreApplication::translate("StatusTexts", kTakeFolderDeletedText);
    case ETakeFileState::Moved:
        return QCoreApplication::translate("StatusTexts", kTakeFolderMovedText);
    case ETakeFileState::InPlace:
        break;
    }
    return {};
}

void CRecorderDlg::OnTakeFileChanged() {
    if (TakeOpen() && !TakeFileStatusText().isEmpty())
        SetStatusText(TakeFileStatusText());
}

void CRecorderDlg::SetIdleControls() {
    m_btnRecord->setText(tr("&Record"));
    m_btnOptions->setEnabled(true);
}
