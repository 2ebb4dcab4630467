#include "settings/OptionsDlg.h"

#include "platform/DataExchange.h"
#include "platform/ModalUi.h"
#include "platform/SourceList.h"
#include "res/Resource.h"
#include "res/Templates.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <string>

namespace {

constexpr int kMaxDirectoryChars = 250;

constexpr char kBufferSecsRangeText[] =
    QT_TRANSLATE_NOOP("COptionsDlg", "The amount of buffer seconds must be between %1 and %2!");
constexpr char kProbeFailedText[] =
    QT_TRANSLATE_NOOP("COptionsDlg", "Unable to create a file in the default directory!  Please "
                                     "make sure that you have spelled it correctly.");
constexpr char kBrowseTitle[] =
    QT_TRANSLATE_NOOP("COptionsDlg", "Choose a default folder in which to place recorded files");

// The memory a ring of nSecs seconds takes, as the Options dialog states it: megabytes with two
// decimals in the user's number format; "-" for a number the dialog would not accept.
QString RamNeededText(uint32_t nSecs) {
    if (!BufferSecsValid(nSecs))
        return QString::fromLatin1(kRamNeededUnknown);
    return COptionsDlg::tr("%1 MB").arg(QLocale().toString(RamNeededMegabytes(nSecs), 'f', 2));
}

} // namespace

COptionsDlg::COptionsDlg(QWidget* pParent) : CDialog(g_dlgOptions, pParent) {
    OnClicked(IDC_BROWSE, [this] { OnBrowse(); });
    OnEditChange(IDC_BUFFER_SECS, [this] { OnChangeBufferSecs(); });
}

COptionsDlg::~COptionsDlg() {
    if (m_pSources && m_nListener != 0)
        m_pSources->Unsubscribe(m_nListener);
}

namespace {

// A description as a drop-down entry shows it: no control characters.
QString Shown(const std::string& str) {
    QString strShown = QString::fromStdString(str);
    for (QChar& c : strShown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return strShown;
}

} // namespace

void COptionsDlg::FillInputs() {
    if (!m_comboInput)
        return;
    // The entry chosen so far (the setting's value at first) stays chosen.
    const std::string strChosen = m_comboInput->count() > 0
                                      ? m_comboInput->currentData().toString().toStdString()
                                      : m_strInput;
    static const CSourceSnapshot s_none;
    const CSourceSnapshot& snapshot = m_pSources ? m_pSources->Snapshot() : s_none;

    m_comboInput->blockSignals(true);
    m_comboInput->clear();
    const CSourceInfo* pDefault = snapshot.Find(snapshot.strDefaultSource);
    m_comboInput->addItem(pDefault ? tr("Default input (%1)").arg(Shown(pDefault->strDescription))
                                   : tr("Default input"),
                          QString());
    // Without a sound server (PortAudio) there is no monitor to record from.
    if (snapshot.bServer || !m_pSources)
        m_comboInput->addItem(tr("Sound playing on this computer"),
                              QString::fromLatin1(kInputDefaultMonitor));
    for (const bool bMonitors : {false, true}) {
        bool bFirst = true;
        for (const CSourceInfo& info : snapshot.sources) {
            if (info.bMonitor != bMonitors)
                continue;
            if (bFirst)
                m_comboInput->insertSeparator(m_comboInput->count());
            bFirst = false;
            // The server names a monitor for what it records ("Monitor of Speakers"); the
            // separator keeps them apart from the inputs.
            m_comboInput->addItem(Shown(info.strDescription), QString::fromStdString(info.strName));
        }
    }
    int nIndex = m_comboInput->findData(QString::fromStdString(strChosen));
    if (nIndex < 0) {
        // A chosen source that is not there now stays on offer, said to be missing.
        m_comboInput->insertSeparator(m_comboInput->count());
        m_comboInput->addItem(tr("%1 (not connected)").arg(Shown(strChosen)),
                              QString::fromStdString(strChosen));
        nIndex = m_comboInput->count() - 1;
    }
    m_comboInput->setCurrentIndex(nIndex);
    m_comboInput->blockSignals(false);
}

void COptionsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BUFFER_SECS, m_editBufferSecs);
    DDX_Control(pDX, IDC_RAM_NEEDED, m_staticRamNeeded);
    DDX_Text(pDX, IDC_DIRECTORY, m_strDirectory);
    DDV_MaxChars(pDX, m_strDirectory, kMaxDirectoryChars);
    DDX_Text(pDX, IDC_AUTO_SHUTOFF, m_nAutoShutoffMin);
    DDV_MinMaxUInt(pDX, m_nAutoShutoffMin, kMinAutoShutoffMinutes, kMaxAutoShutoffMinutes);
}

bool COptionsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The seconds field takes no part in the exchange: it is filled here ("%d", which atoi reads
    // back to the same unsigned value) and read by OK.
    if (m_editBufferSecs != nullptr)
        m_editBufferSecs->setText(QString::number(static_cast<int>(m_nBufferSecs)));
    if (m_staticRamNeeded != nullptr)
        m_staticRamNeeded->setText(RamNeededText(m_nBufferSecs));
    m_comboInput = GetDlgItemAs<QComboBox>(IDC_INPUT);
    FillInputs();
    if (m_pSources)
        m_nListener = m_pSources->Subscribe([this] { FillInputs(); });
    return true;
}

void COptionsDlg::OnChangeBufferSecs() {
    // Runs for every change of the text, the one OnInitDialog makes included.
    if (m_editBufferSecs == nullptr || m_staticRamNeeded == nullptr)
        return;
    const uint32_t nSecs = AtoiUnsigned(m_editBufferSecs->text().toStdString());
    m_staticRamNeeded->setText(RamNeededText(nSecs));
}

QStringList COptionsDlg::OtherTextsOf(int nId) const {
    if (nId == IDC_RAM_NEEDED)
        return {RamNeededText(kMaxWindowSecs)};
    return CDialog::OtherTextsOf(nId);
}

void COptionsDlg::OnBrowse() {
    // A failing field shows its message and takes the focus; the command goes on regardless.
    UpdateData(true);

    // The browser starts at the folder the directory field names when it exists, else at the
    // home folder.
    const QString strField = GetDlgItemText(IDC_DIRECTORY);
    QString strPath = !strField.isEmpty() && QFileInfo(strField).isDir() ? strField : QString();
    if (!ModalUi().BrowseForFolder(this, tr(kBrowseTitle), strPath))
        return;
    if (strPath.isEmpty())
        return; // a folder without a path in the file system changes nothing

    std::string strFolder = strPath.toStdString();
    StripTrailingBackslash(strFolder);
    m_strDirectory = QString::fromStdString(strFolder);
    // Also rewrites the shut-off field from its member: a text there that failed to read as a
    // number above is replaced by the previous value.
    UpdateData(false);
}

void COptionsDlg::OnOK() {
    if (!UpdateData(true))
        return;

    m_nBufferSecs = AtoiUnsigned(
        m_editBufferSecs != nullptr ? m_editBufferSecs->text().toStdString() : std::string());
    if (!BufferSecsValid(m_nBufferSecs)) {
        MessageBox(tr(kBufferSecsRangeText).arg(kMinWindowSecs).arg(kMaxWindowSecs));
        if (m_editBufferSecs != nullptr)
            m_editBufferSecs->setFocus(Qt::OtherFocusReason);
        return;
    }

    // The stripped directory serves the probe alone: the dialog hands back the field's text as
    // it stands, a trailing separator included.
    std::string strProbeDir = QFile::encodeName(m_strDirectory).toStdString();
    StripTrailingBackslash(strProbeDir);
    if (!ProbeDirectoryWritable(strProbeDir)) {
        MessageBox(tr(kProbeFailedText));
        return;
    }

    if (m_comboInput && m_comboInput->currentIndex() >= 0)
        m_strInput = m_comboInput->currentData().toString().toStdString();

    // The platform's OK step: the exchange out once more, then the end with IDOK.
    CDialog::OnOK();
}
