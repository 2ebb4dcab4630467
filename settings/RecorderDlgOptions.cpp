// The Options command of the main dialog: the three settings, each applied and stored on its
// own, and a new buffer length handed to the capture engine as a new ring.

#include "app/RecorderDlg.h"

#include "settings/OptionsDlg.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QTimer>

#include <new>

namespace {
constexpr char kNoNewRingText[] =
    QT_TRANSLATE_NOOP("CRecorderDlg", "Unable to allocate enough memory for new buffer size!  "
                                      "Restoring old buffer size.");
constexpr char kNoNewRingCaption[] = QT_TRANSLATE_NOOP("CRecorderDlg", "Not enough memory");
constexpr char kSettingsNotStoredText[] = QT_TRANSLATE_NOOP(
    "CRecorderDlg", "The settings could not be saved in '%1'.  They apply until the program "
                    "ends.");
} // namespace

void CRecorderDlg::OnOptions() {
    COptionsDlg dlg(this);
    dlg.m_strDirectory = QString::fromStdString(m_strRecordingDirectory);
    dlg.m_nBufferSecs = m_ring.m_nWindowSecs;
    dlg.m_nAutoShutoffMin = m_nAutoShutoff;
    dlg.m_strInput = m_strInput;
    dlg.m_pSources = m_pSources;
    if (dlg.DoModal() != IDOK)
        return;
    m_bSettingsNotStoredShown = false;

    if (dlg.m_strInput != m_strInput) {
        RegWriteString(kRegInput, dlg.m_strInput.c_str());
        ChangeInput(dlg.m_strInput);
    }

    // Byte for byte: a change of letter case is a change.
    const std::string strDirectory = dlg.m_strDirectory.toStdString();
    if (strDirectory != m_strRecordingDirectory) {
        m_strRecordingDirectory = strDirectory;
        if (!RegWriteString(kRegRecordingDirectory, m_strRecordingDirectory.c_str()))
            SettingsNotStored();
    }

    if (dlg.m_nAutoShutoffMin != m_nAutoShutoff) {
        m_nAutoShutoff = dlg.m_nAutoShutoffMin;
        if (!RegWriteDword(kRegAutoShutoff, m_nAutoShutoff))
            SettingsNotStored();
    }

    if (dlg.m_nBufferSecs != m_ring.m_nWindowSecs) {
        // The old ring stays in use until the new one is installed by WM_NEW_RING.
        std::unique_ptr<uint8_t[]> pNewRing;
        BeginWaitCursor();
        try {
            pNewRing = m_fnAllocateRing(dlg.m_nBufferSecs);
        } catch (const std::bad_alloc&) {
        }
        EndWaitCursor();

        if (pNewRing) {
            // A retry after a device stop may not start the device on the old ring while the
            // new one waits in the posted event; the new ring's handling starts the capture (and
            // the retries, if it cannot).
            const bool bDeviceStopped = m_pRetryTimer && m_pRetryTimer->isActive();
            if (m_pRetryTimer)
                m_pRetryTimer->stop();
            if (m_hWaveIn)
                StopCapture();
            // Posted after the blocks that the stop gave back, so they are all handled (and
            // ignored) before the old ring goes.
            QCoreApplication::postEvent(
                this, new CNewRingEvent(std::move(pNewRing), dlg.m_nBufferSecs, bDeviceStopped));
        } else {
            MessageBox(tr(kNoNewRingText), tr(kNoNewRingCaption));
        }
    }
}

void CRecorderDlg::SettingsNotStored() {
    if (m_bSettingsNotStoredShown)
        return;
    m_bSettingsNotStoredShown = true;
    MessageBox(tr(kSettingsNotStoredText).arg(QString::fromStdString(SettingsLocation())));
}
