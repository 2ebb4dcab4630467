#include "app/RecorderDlg.h"

#include "app/AboutDlg.h"
#include "app/StatusTexts.h"
#include "platform/FileOps.h"
#include "recording/SaveFormats.h"
#include "res/Images.h"
#include "res/Resource.h"
#include "res/Templates.h"
#include "settings/Settings.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <new>
#include <string_view>
#include <thread>

namespace {
constexpr char kNoMemoryText[] =
    QT_TRANSLATE_NOOP("CRecorderDlg", "Unable to allocate necessary memory!  Closing program.  "
                                      "See Help Topic A for more information.");
constexpr char kNoMemoryCaption[] = QT_TRANSLATE_NOOP("CRecorderDlg", "Not enough memory");
constexpr char kDiscardQuestion[] =
    QT_TRANSLATE_NOOP("CRecorderDlg", "A recording is in progress.  Stop and discard it?");

// The texts the volume analysis sets into the advice control (meter/LevelAnalysis.h), which
// knows no translation: shown translated in the dialog's context.
constexpr const char* kAdviceTexts[] = {
    QT_TRANSLATE_NOOP("CRecorderDlg", "[none]"),
    QT_TRANSLATE_NOOP("CRecorderDlg", "Adjust your input volume down"),
    QT_TRANSLATE_NOOP("CRecorderDlg", "Adjust your input volume up"),
};
static_assert(std::string_view(kAdviceTexts[0]) == kAdviceNone &&
                  std::string_view(kAdviceTexts[1]) == kAdviceDown &&
                  std::string_view(kAdviceTexts[2]) == kAdviceUp,
              "the advice texts as the analysis sets them");
constexpr char kSettingsNotAFileText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The settings file '%1' is not a regular file, so it was not read.  The "
                    "default settings are used.");
} // namespace

CRecorderDlg::CRecorderDlg(IWaveIn& waveIn, QWidget* pParent)
    : CDialog(g_dlgRecorder, pParent), m_meter(this), m_hIcon(LoadAppIcon()), m_waveIn(waveIn),
      m_fnAllocateRing(&CCaptureRing::AllocateRing) {
    m_ring.SetWindowSecs(30);
    OnClicked(IDC_RECORD, [this] { OnRecord(); });
    OnClicked(IDC_RESET_PEAK, [this] { OnResetPeak(); });
    OnClicked(IDC_OPTIONS, [this] { OnOptions(); });
    connect(&m_takeWatch, &CTakeFileWatch::Changed, this, [this] { OnTakeFileChanged(); });
    connect(&m_meter, &CLevelMeter::SeenChanged, this, [this] { UpdateWakeMode(); });
}

CRecorderDlg::~CRecorderDlg() {
    disconnect(&m_meter, nullptr, this, nullptr);
    SetSourceList(nullptr);
    // A take is deleted only where the user said so (the discard questions). However else the
    // dialog ends (the application quitting, a loop ended from outside), its file stays,
    // flushed, for the next start to offer.
    FinishTakeNow();
    KeepTakeAtTheEnd();
}

void CRecorderDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    m_btnOptions = GetDlgItemAs<QPushButton>(IDC_OPTIONS);
    m_btnRecord = GetDlgItemAs<QPushButton>(IDC_RECORD);
}

bool CRecorderDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    setWindowIcon(m_hIcon);

    m_meter.SubclassDlgItem(GetDlgItem(IDC_METER));
    m_advice.m_pLabel = GetDlgItemAs<QLabel>(IDC_ADVICE);
    m_meter.SetAdviceWindow(&m_advice);

    const CStartupSettings settings = ReadStartupSettings();
    m_strRecordingDirectory = settings.strRecordingDirectory;
    m_nAutoShutoff = settings.nAutoShutoff;
    m_ring.SetWindowSecs(settings.nWindowSecs);
    m_bSettingsStoreUsable = settings.bStoreUsable;
    m_strInput = ReadInputSetting();
    m_strInputDescription = InputDescription();
    UpdateInputLine();

    if (!AllocateStartupRing()) {
        MessageBox(tr(kNoMemoryText), tr(kNoMemoryCaption));
        EndDialog(kResultNoMemory);
        return true;
    }

    // Without a device (a sound server not up yet at login) the message is shown and the
    // program waits for one, trying every two seconds as after a device that stopped.
    if (!StartCapture())
        EnterDeviceStopped();
    // Once the dialog shows: a settings file that could not be read, then what a crash left
    // behind (part files of a save, recordings).
    QTimer::singleShot(0, this, [this] {
        if (!m_bSettingsStoreUsable)
            MessageBox(tr(kSettingsNotAFileText).arg(QString::fromStdString(SettingsLocation())));
        RemoveLeftPartFiles();
        OfferUnsavedRecordings();
    });
    return true;
}

bool CRecorderDlg::AllocateStartupRing() {
    try {
        m_ring.m_pRing = m_fnAllocateRing(m_ring.m_nWindowSecs);
        return true;
    } catch (const std::bad_alloc&) {
    }
    // A long stored window falls back to 30 seconds without a word; the setting keeps its value.
    if (m_ring.m_nWindowSecs <= 30)
        return false;
    m_ring.SetWindowSecs(30);
    try {
        m_ring.m_pRing = m_fnAllocateRing(m_ring.m_nWindowSecs);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CRecorderDlg::DestroyWindow() {
    if (m_pRetryTimer)
        m_pRetryTimer->stop();
    // An open take is finished as at Stop, but a stalled disk is waited for only so long, the
    // window already gone: the rest is the disk's, and the process ends without it.
    hide();
    EndTakeForExit(std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWriteWaitMs));
    if (m_hWaveIn)
        StopCapture();
    m_meter.SetAdviceWindow(nullptr);
    return CDialog::DestroyWindow();
}

void CRecorderDlg::OnCancel() {
    // A save in progress ends by itself or by its own Cancel, never with the program: the close
    // waits for the save to settle the take (the job may still be syncing a file already in place).
    if (m_bSaving) {
        m_bCloseAfterSave = true;
        return;
    }
    // Escape and the close box end the program; a recording in progress would be lost with it,
    // so ask first. No is the default: a reflexive Return after Escape keeps the take.
    if (TakeOpen()) {
        if (MessageBox(tr(kDiscardQuestion), QString(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        // The user said to discard it: the only place besides the save dialog's question where
        // a take is deleted. A frozen disk holds a removal as it holds a write, so the name goes
        // on a thread of its own; the writer ends as the dialog ends. A file the writer has not
        // made yet is the writer's to remove once made, with nothing written.
        if (!TakeEnding())
            m_ring.EndFileTakes();
        m_takeWatch.Stop();
        if (!TakeFileCreated()) {
            m_writer.Discard();
        } else {
            m_writer.Finish();
            std::promise<void> removed;
            m_discarded = removed.get_future();
            try {
                std::thread([strPath = m_file.m_strTempFile,
                             removed = std::move(removed)]() mutable {
                    DeleteFile(strPath);
                    removed.set_value();
                }).detach();
            } catch (const std::system_error&) {
                m_discarded = {};
                DeleteFile(m_file.m_strTempFile);
            }
            m_file.ReleaseTempFile();
        }
    }
    CDialog::OnCancel();
}

bool CRecorderDlg::DefWindowProc(QEvent* pEvent) {
    if (pEvent->type() == MM_WIM_DATA) {
        auto* pData = static_cast<CWimDataEvent*>(pEvent);
        OnWimData(pData->pHdr, pData->nGeneration);
        return true;
    }
    if (pEvent->type() == MM_WIM_STOPPED) {
        if (m_hWaveIn &&
            static_cast<CWimStoppedEvent*>(pEvent)->nGeneration == WaveInGeneration(m_hWaveIn))
            OnCaptureStopped();
        return true;
    }
    if (pEvent->type() == WM_NEW_RING) {
        OnNewRing(*static_cast<CNewRingEvent*>(pEvent));
        return true;
    }
    return CDialog::DefWindowProc(pEvent);
}

// The About item: Linux window managers offer no system menu to extend, so it lives in the
// dialog's context menu.
void CRecorderDlg::contextMenuEvent(QContextMenuEvent* pEvent) {
    QMenu menu(this);
    menu.addAction(LoadResourceString(IDS_ABOUTBOX), this, [this] { ShowAboutBox(); });
    menu.exec(pEvent->globalPos());
}

void CRecorderDlg::ShowAboutBox() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

void CRecorderDlg::SetStatusText(const QString& strText) {
    SetDlgItemText(IDC_STATUS, strText);
}

void CRecorderDlg::SetStatusText(const char* pszText) {
    SetStatusText(StatusText(pszText));
}

QStringList CRecorderDlg::OtherTextsOf(int nId) const {
    switch (nId) {
    case IDC_STATUS:
        // A recording stops at the WAV size limit at the latest, whatever the shut-off says.
        return StatusTextsInLongestForm(CRecordingFile::kMaxBlocks / kBlocksPerMinute);
    case IDC_RECORD:
        return {tr("&Stop")};
    case IDC_ADVICE: {
        QStringList texts;
        for (const char* pszText : kAdviceTexts)
            texts.push_back(tr(pszText));
        return texts;
    }
    default:
        return CDialog::OtherTextsOf(nId);
    }
}

void CRecorderDlg::CAdviceText::SetAdviceText(const char* pszText) {
    if (m_pLabel)
        m_pLabel->setText(CRecorderDlg::tr(pszText));
}
