#include "app/RecorderDlg.h"

#include "app/AboutDlg.h"
#include "platform/FileOps.h"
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

namespace {
constexpr char kNoMemoryText[] =
    "Unable to allocate necessary memory!  Closing program.  See Help Topic A for more "
    "information.";
constexpr char kNoMemoryCaption[] = "Not enough memory";
constexpr char kDiscardQuestion[] = "A recording is in progress.  Stop and discard it?";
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
}

CRecorderDlg::~CRecorderDlg() {
    SetSourceList(nullptr);
    // A take is deleted only where the user said so (the discard questions). However else the
    // dialog ends (the application quitting, a loop ended from outside), its file stays,
    // flushed, for the next start to offer.
    FinishTakeNow();
    if (!m_file.m_strTempFile.empty())
        SyncFile(m_file.m_strTempFile);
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
        MessageBox(kNoMemoryText, kNoMemoryCaption);
        EndDialog(kResultNoMemory);
        return true;
    }

    // Without a device (a sound server not up yet at login) the message is shown and the
    // program waits for one, trying every two seconds as after a device that stopped.
    if (!StartCapture())
        EnterDeviceStopped();
    // Once the dialog shows: a settings file that could not be read, then recordings that a
    // crash left behind.
    QTimer::singleShot(0, this, [this] {
        if (!m_bSettingsStoreUsable)
            MessageBox(tr(kSettingsNotAFileText).arg(QString::fromStdString(SettingsLocation())));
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
    // An open take is finished as at Stop: the teardown waits for the disk writer.
    FinishTakeNow();
    if (m_hWaveIn)
        StopCapture();
    m_meter.SetAdviceWindow(nullptr);
    return CDialog::DestroyWindow();
}

void CRecorderDlg::OnCancel() {
    // A save in progress ends by itself or by its own Cancel, never with the program.
    if (m_bSaving)
        return;
    // Escape and the close box end the program; a recording in progress would be lost with it,
    // so ask first. No is the default: a reflexive Return after Escape keeps the take.
    if (m_file.IsOpen()) {
        if (MessageBox(kDiscardQuestion, QString(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
            IDYES)
            return;
        // The user said to discard it: the only place besides the save dialog's question where
        // a take is deleted.
        FinishTakeNow();
        DeleteFile(m_file.m_strTempFile);
        m_file.ReleaseTempFile();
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
    menu.addAction(QString::fromUtf8(FindResourceString(IDS_ABOUTBOX)), this,
                   [this] { ShowAboutBox(); });
    menu.exec(pEvent->globalPos());
}

void CRecorderDlg::ShowAboutBox() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

void CRecorderDlg::SetStatusText(const QString& strText) {
    SetDlgItemText(IDC_STATUS, strText);
}

void CRecorderDlg::CAdviceText::SetAdviceText(const char* pszText) {
    if (m_pLabel)
        m_pLabel->setText(QString::fromUtf8(pszText));
}
