// The main dialog's input: what is recorded and how much of it is buffered (the input line),
// the notice of an input that delivers only digital silence, and the descriptions that the
// sound server's source list gives the input.

#include "app/RecorderDlg.h"

#include "app/StatusTexts.h"
#include "platform/SourceList.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// An input that delivered only digital zero for this many blocks (ten seconds) is named.
constexpr uint32_t kSilentBlocksNotice = 40;

} // namespace

bool IsDigitalSilence(const uint8_t* pBytes, uint32_t nBytes) noexcept {
    // Music has a sample other than zero within its first few frames, so a block that is not
    // silent is told apart at once; only a silent block is read to its end, word by word.
    uint32_t i = 0;
    for (; i + sizeof(uint64_t) <= nBytes; i += sizeof(uint64_t)) {
        uint64_t nWord = 0;
        std::memcpy(&nWord, pBytes + i, sizeof nWord);
        if (nWord != 0)
            return false;
    }
    for (; i < nBytes; ++i) {
        if (pBytes[i] != 0)
            return false;
    }
    return true;
}

void CRecorderDlg::SetSourceList(ISourceList* pSources) {
    if (m_pSources && m_nSourcesListener != 0)
        m_pSources->Unsubscribe(m_nSourcesListener);
    m_pSources = pSources;
    m_nSourcesListener = 0;
    if (m_pSources)
        m_nSourcesListener = m_pSources->Subscribe([this] { OnSourcesChanged(); });
}

void CRecorderDlg::OnSourcesChanged() {
    const QString strOld = m_strInputDescription;
    // A source that went away keeps the description it had, for the text that waits for it.
    if (const QString strNew = InputDescription(); !strNew.isEmpty())
        m_strInputDescription = strNew;
    UpdateInputLine();
    // The waiting text names the source by its description once that is known.
    if (!m_hWaveIn && m_pRetryTimer && m_pRetryTimer->isActive() && strOld != m_strInputDescription)
        SetStatusText(DeviceStoppedText());
}

QString CRecorderDlg::InputDescription() const {
    if (!m_pSources)
        return {};
    const CSourceSnapshot& snapshot = m_pSources->Snapshot();
    const std::string* pName = nullptr;
    switch (InputKindOf(m_strInput)) {
    case EInputKind::Default:
        pName = &snapshot.strDefaultSource;
        break;
    case EInputKind::Monitor:
        pName = &snapshot.strDefaultSinkMonitor;
        break;
    case EInputKind::Named:
        pName = &m_strInput;
        break;
    }
    const CSourceInfo* pInfo = snapshot.Find(*pName);
    return pInfo ? QString::fromStdString(pInfo->strDescription) : QString();
}

void CRecorderDlg::UpdateInputLine() {
    auto* pLine = GetDlgItemAs<QLabel>(IDC_INPUT_LINE);
    if (!pLine)
        return;
    QString strName = m_strInputDescription;
    if (strName.isEmpty()) {
        switch (InputKindOf(m_strInput)) {
        case EInputKind::Default:
            strName = tr("Default input");
            break;
        case EInputKind::Monitor:
            strName = tr("Sound playing on this computer");
            break;
        case EInputKind::Named:
            strName = QString::fromStdString(m_strInput);
            break;
        }
    }
    strName = InputNameShown(strName);
    const bool bSilent = m_nSilentBlocks >= kSilentBlocksNotice;
    const uint32_t nSecs = m_ring.BufferedCount() / 4;
    m_nInputLineSecs = nSecs;
    m_bInputLineSilent = bSilent;
    const auto fnText = [&](const QString& strShown) {
        return bSilent ? InputSilentText(strShown) : InputLineText(strShown, nSecs);
    };
    // The name gets what the rest of its row leaves; the line stays whole. (The line has two
    // rows; the texts of one row show in the first.)
    pLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QFontMetrics metrics(pLine->font());
    const QChar cName(0xFFFC);
    QString strNameRow;
    for (const QString& strRow : fnText(cName).split(u'\n')) {
        if (strRow.contains(cName))
            strNameRow = QString(strRow).remove(cName);
    }
    const int nRoom = pLine->contentsRect().width() - metrics.horizontalAdvance(strNameRow) - 2;
    const QString strText =
        fnText(metrics.elidedText(strName, Qt::ElideMiddle, std::max(nRoom, 0)));
    if (pLine->text() != strText) {
        pLine->setText(strText);
        // A screen reader and the tooltip get the name whole, where the line had to cut it.
        const QString strWhole = fnText(strName);
        pLine->setAccessibleName(strWhole);
        pLine->setToolTip(strWhole != strText ? strWhole : QString());
    }
}

void CRecorderDlg::UpdateInputLineAfterBlock() {
    if (m_ring.BufferedCount() / 4 != m_nInputLineSecs ||
        (m_nSilentBlocks >= kSilentBlocksNotice) != m_bInputLineSilent)
        UpdateInputLine();
}

void CRecorderDlg::NoteBlockLevel(const uint8_t* pBlock, uint32_t nBytes) {
    if (nBytes > 0 && IsDigitalSilence(pBlock, nBytes))
        m_nSilentBlocks = std::min(m_nSilentBlocks + 1, kSilentBlocksNotice);
    else
        m_nSilentBlocks = 0;
}
