// The Record/Stop command: a recording begins with the buffered past, grows by one block per
// arrival, and ends with the save dialog when the user presses Stop, the automatic shut-off
// fires, the file reaches the WAV size limit, or a write fails.

#include "app/RecorderDlg.h"

#include "app/StatusTexts.h"
#include "platform/FileOps.h"
#include "platform/ModalUi.h"
#include "recording/UnsavedRecordings.h"
#include "res/Resource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>

#include <cerrno>
#include <chrono>

namespace {
constexpr char kBeginFailedText[] =
    "There was an error trying to write to file!  Please be sure that you have enough disk space "
    "and that the file is not write-protected.";
constexpr char kBeginFailedCaption[] = "File writing error";
constexpr char kWriteFailedText[] =
    "Error writing to recording file.  You may have run out of disk space.";
constexpr char kRenameFailedText[] =
    "There was an error while trying to rename temp file '%1' to '%2'.  Please make sure you "
    "have entered a valid file name.";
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
constexpr char kRepairFailedText[] =
    "The recording '%1' could not be made ready for saving.  It was kept as it is and will be "
    "offered again at the next start.";
constexpr char kDiscardTakeText[] = "Discard this recording?";
constexpr char kOwnTempFileText[] =
    "'%1' is the recording's own temporary file.  Please choose another name.";
constexpr uint32_t kBlocksPerStatusUpdate = 20;
} // namespace

void CRecorderDlg::OnRecord() {
    if (!m_file.IsOpen()) {
        if (m_file.BeginRecordingFile(m_strRecordingDirectory, m_ring)) {
            m_tTakeStart = m_blockClock.TakeStart(m_ring);
            m_loss.TakeBegan(m_file.m_nBlocksRecorded, OpenDeviceLostFrames());
            m_btnRecord->setText("&Stop");
            m_btnOptions->setEnabled(false);
            // The take shows that it runs from its start, its pre-roll counted.
            if (GetDlgItem(IDC_STATUS) != nullptr)
                SetStatusText(RecordedText(m_file.m_nBlocksRecorded));
            return;
        }
        // A begin that failed after the file was opened leaves it open for us to close. The
        // temporary file holds no music yet, so it goes too rather than linger in the directory.
        if (m_file.m_hmmio)
            m_file.CloseAfterFailedBegin();
        if (!m_file.m_strTempFile.empty()) {
            DeleteFile(m_file.m_strTempFile);
            m_file.ReleaseTempFile();
        }
        MessageBox(BeginFailedText(), kBeginFailedCaption);
        return;
    }

    if (!m_file.FinishRecordingFile(m_ring)) {
        RecordingFailed(kBeginFailedText, kBeginFailedCaption);
        return;
    }
    SaveRecording();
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
        return QString::fromLatin1(kBeginFailedText);
    }
    return tr(pszText).arg(QString::fromStdString(m_strRecordingDirectory));
}

void CRecorderDlg::AdvanceRecording() {
    const bool bHaveStatus = GetDlgItem(IDC_STATUS) != nullptr;

    const uint32_t b = ++m_file.m_nBlocksRecorded;
    const uint32_t nMinutes = b / kBlocksPerMinute;
    const uint32_t nSeconds = (b / kBlocksPerSec) % 60;

    if (!FlushRecording(false))
        return;

    if (bHaveStatus && b % kBlocksPerStatusUpdate == 0)
        SetStatusText(RecordedText(b));

    if (nSeconds == 0 && nMinutes > m_nAutoShutoff) {
        OnRecord();
        if (bHaveStatus)
            SetStatusText(kShutOffText);
    }
}

bool CRecorderDlg::FlushRecording(bool bAll) {
    switch (m_file.FlushBlocks(m_ring, bAll)) {
    case FlushResult::Ok:
        return true;
    case FlushResult::WriteFailed:
        m_file.FinishRecordingFile(m_ring);
        RecordingFailed(kWriteFailedText, QString());
        return false;
    case FlushResult::SizeLimit:
        // The next block would take the file past what a WAV file can state: stop as the
        // automatic shut-off does, with every whole block kept.
        OnRecord();
        SetStatusText(kSizeLimitText);
        return false;
    }
    return true;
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
        if (recording.strPath == m_file.m_strTempFile || m_file.IsOpen())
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
            SaveTempFile(recording.strPath,
                         QString::fromStdString(SuggestedRecordingName(
                             tLastWrite - std::chrono::seconds(recording.Seconds()))));
        } else {
            // The user asked to keep it: a file that cannot be repaired now stays as it is.
            MessageBox(QString(kRepairFailedText).arg(QString::fromStdString(recording.strPath)));
        }
    }
}

void CRecorderDlg::SaveTempFile(const std::string& strTempPath, const QString& strSuggestedName) {
    OPENFILENAME ofn;
    ofn.strFile = strSuggestedName;
    ofn.hwndOwner = this;
    ofn.filters = {{"Wave Files", "*.wav"}, {"All files", "*.*"}};
    ofn.nFilterIndex = 0;
    ofn.strInitialDir = QString::fromStdString(m_strRecordingDirectory);
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    ofn.strDefExt = "wav";

    // A copy: the caller may pass m_file.m_strTempFile, which is cleared below.
    const std::string strTemp = strTempPath; // NOLINT(performance-unnecessary-copy-initialization)
    for (;;) {
        if (!ModalUi().GetSaveFileName(ofn)) {
            // Escape in the file chooser (closing its completion list, say) is easily pressed
            // once too often: the take goes only when the user says so.
            if (MessageBox(kDiscardTakeText, QString(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
                continue;
            DeleteFile(strTemp);
            break;
        }
        const std::string strChosen = ofn.strFile.toStdString();
        // The temporary file is listed in the recording directory too. Chosen (and its
        // replacement confirmed), the move would fail on the existing name and the copy land on
        // the file itself, which the delete would then remove: refuse it instead.
        if (IsSameFile(strTemp, strChosen)) {
            MessageBox(QString(kOwnTempFileText).arg(QString::fromStdString(strChosen)));
            continue;
        }
        if (MoveFileNoReplace(strTemp, strChosen)) {
            SyncFile(strChosen);
            break;
        }
        // The chosen file exists (the save dialog had the user confirm replacing it) or lies
        // on another file system: copy over it, then drop the temporary file.
        if (CopyFileReplace(strTemp, strChosen)) {
            DeleteFile(strTemp);
            break;
        }
        MessageBox(QString(kRenameFailedText)
                       .arg(QString::fromStdString(strTemp), QString::fromStdString(strChosen)));
    }

    if (strTemp == m_file.m_strTempFile)
        m_file.ReleaseTempFile();
    if (!m_file.IsOpen())
        SetIdleControls();
}

void CRecorderDlg::KeepRecordingForExit() {
    if (m_file.IsOpen())
        m_file.FinishRecordingFile(m_ring);
    if (!m_file.m_strTempFile.empty()) {
        SyncFile(m_file.m_strTempFile);
        // Not the destructor's to delete: it is the recording left for the next start.
        m_file.m_strTempFile.clear();
    }
    if (m_hWaveIn)
        StopCapture();
}

void CRecorderDlg::SetIdleControls() {
    m_btnRecord->setText("&Record");
    m_btnOptions->setEnabled(true);
}
