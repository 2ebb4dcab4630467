#include "platform/Dialog.h"

#include "platform/Help.h"
#include "platform/ModalUi.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QValidator>
#include <QVariant>

#include <algorithm>

namespace {

constinit DialogImageLoader g_pfnImageLoader = nullptr;

// Thrown by CDataExchange::Fail, caught by UpdateData: ends the exchange at the failed check.
struct CDataExchangeFailure {};

constexpr const char* kszItemIdProperty = "vantorelDlgItemId";

// Rounds a * b / c to the nearest integer, halves away from zero, as the classic MulDiv does.
constexpr int MulDiv(int a, int b, int c) noexcept {
    const long long nProduct = static_cast<long long>(a) * b;
    const long long nHalf = c / 2;
    return static_cast<int>(nProduct >= 0 ? (nProduct + nHalf) / c : (nProduct - nHalf) / c);
}

// The typing limit of an edit. QLineEdit::setMaxLength would also cut texts that the program
// sets, so the limit is a validator instead: a change that makes the text longer than the limit
// is refused, unless the text stays within the length the program last set (a long text set
// from the program stays whole and can be shortened, but not lengthened again).
class CTypingLimitValidator : public QValidator {
public:
    CTypingLimitValidator(int nLimit, QObject* pParent) : QValidator(pParent), m_nLimit(nLimit) {}

    State validate(QString& strInput, int& /*nPos*/) const override {
        const qsizetype nLength = strInput.size();
        if (nLength <= m_nLimit) {
            m_nAllowance = 0;
            return Acceptable;
        }
        if (nLength <= m_nAllowance) {
            m_nAllowance = nLength;
            return Acceptable;
        }
        return Invalid;
    }

    void AllowProgramText(qsizetype nLength) const noexcept { m_nAllowance = nLength; }
    void SetLimit(int nLimit) noexcept { m_nLimit = nLimit; }
    int Limit() const noexcept { return m_nLimit; }

private:
    int m_nLimit;
    mutable qsizetype m_nAllowance = 0; // the length of a longer text the program has set
};

// A static text control one line high (a label, as opposed to a block of text).
bool IsOneLineText(const DLGITEMTEMPLATE& item, const CDialogBaseUnits& units, const QFont& font) {
    const uint32_t nType = item.nStyle & SS_TYPEMASK;
    return item.eKind == EDlgItemKind::Static && nType != SS_BITMAP && nType != SS_ICON &&
           units.YToPixels(item.cy) < 2 * QFontMetrics(font).lineSpacing();
}

bool HasMnemonic(const QString& str) {
    for (qsizetype i = 0; i + 1 < str.size(); ++i) {
        if (str[i] == u'&') {
            if (str[i + 1] != u'&')
                return true;
            ++i; // "&&" shows one ampersand
        }
    }
    return false;
}

// A static text control of several lines: a block of text that wraps at word boundaries.
bool IsTextBlock(const DLGITEMTEMPLATE& item, const CDialogBaseUnits& units, const QFont& font) {
    const uint32_t nType = item.nStyle & SS_TYPEMASK;
    return item.eKind == EDlgItemKind::Static && nType != SS_BITMAP && nType != SS_ICON &&
           !IsOneLineText(item, units, font);
}

// Whether a text fits a block of nWidth x nHeight pixels wrapped at word boundaries: no word
// wider than the block, and the lines no taller.
bool FitsTextBlock(const QFontMetrics& metrics, const QString& strText, int nWidth, int nHeight) {
    // Word by word, split at white space by hand: a regular expression would bring in its
    // engine and compiler for this one split, some hundred kilobytes of memory for good.
    const qsizetype nLength = strText.size();
    for (qsizetype i = 0; i < nLength;) {
        while (i < nLength && strText.at(i).isSpace())
            ++i;
        const qsizetype nStart = i;
        while (i < nLength && !strText.at(i).isSpace())
            ++i;
        if (i > nStart && metrics.horizontalAdvance(strText.mid(nStart, i - nStart)) > nWidth)
            return false;
    }
    const QRect bounds = metrics.boundingRect(
        QRect(0, 0, nWidth, 1 << 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, strText);
    return bounds.height() <= nHeight;
}

} // namespace

QString AfxGetAppName() {
    return QCoreApplication::applicationName();
}

int GetDlgCtrlID(const QWidget* pControl) {
    if (pControl == nullptr)
        return 0;
    const QVariant id = pControl->property(kszItemIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

void SetDialogImageLoader(DialogImageLoader pfnLoader) noexcept {
    g_pfnImageLoader = pfnLoader;
}

void SetEditTypingLimit(QLineEdit* pEdit, int nChars) {
    if (pEdit == nullptr)
        return;
    auto* pValidator =
        dynamic_cast<CTypingLimitValidator*>(const_cast<QValidator*>(pEdit->validator()));
    if (nChars <= 0) {
        if (pValidator != nullptr)
            pEdit->setValidator(nullptr);
        return;
    }
    if (pValidator == nullptr) {
        pValidator = new CTypingLimitValidator(nChars, pEdit); // owned by the edit
        pValidator->AllowProgramText(pEdit->text().size());
        pEdit->setValidator(pValidator);
    } else {
        pValidator->SetLimit(nChars);
        pValidator->AllowProgramText(pEdit->text().size());
    }
}

int GetEditTypingLimit(const QLineEdit* pEdit) {
    const auto* pValidator =
        pEdit != nullptr ? dynamic_cast<const CTypingLimitValidator*>(pEdit->validator()) : nullptr;
    return pValidator != nullptr ? pValidator->Limit() : 0;
}

void SetEditText(QLineEdit* pEdit, const QString& str) {
    if (pEdit == nullptr)
        return;
    if (const auto* pValidator = dynamic_cast<const CTypingLimitValidator*>(pEdit->validator()))
        pValidator->AllowProgramText(str.size());
    pEdit->setText(str);
}

// ---- CDialogBaseUnits -------------------------------------------------------------------------

CDialogBaseUnits CDialogBaseUnits::FromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nExtent = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    CDialogBaseUnits units;
    units.m_nAvgWidth = (nExtent / 26 + 1) / 2;
    units.m_nHeight = metrics.height();
    return units;
}

int CDialogBaseUnits::XToPixels(int x) const noexcept {
    return MulDiv(x, m_nAvgWidth, 4);
}

int CDialogBaseUnits::YToPixels(int y) const noexcept {
    return MulDiv(y, m_nHeight, 8);
}

QRect CDialogBaseUnits::MapDialogRect(int x, int y, int cx, int cy) const noexcept {
    return QRect(XToPixels(x), YToPixels(y), XToPixels(cx), YToPixels(cy));
}

// ---- CDataExchange ----------------------------------------------------------------------------

QWidget* CDataExchange::PrepareCtrl(int nId) {
    m_idLastControl = nId;
    m_bEditLastControl = false;
    return m_pDlgWnd->GetDlgItem(nId);
}

QWidget* CDataExchange::PrepareEditCtrl(int nId) {
    QWidget* pControl = PrepareCtrl(nId);
    m_bEditLastControl = true;
    return pControl;
}

void CDataExchange::Fail() {
    if (QWidget* pControl = m_pDlgWnd->GetDlgItem(m_idLastControl)) {
        pControl->setFocus(Qt::OtherFocusReason);
        if (m_bEditLastControl) {
            if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
                pEdit->selectAll();
        }
    }
    throw CDataExchangeFailure{};
}

// ---- CDialog ----------------------------------------------------------------------------------

CDialog::CDialog(const DLGTEMPLATE& tmpl, QWidget* pParent) : QDialog(pParent), m_template(tmpl) {
    ApplyWindowStyle();
}

CDialog::~CDialog() {
    while (m_nWaitCursors > 0)
        EndWaitCursor();
}

void CDialog::ApplyWindowStyle() {
    // WS_EX_APPWINDOW: a window of its own on the task bar, so a normal top-level window rather
    // than a dialog that window managers may fold into its owner.
    Qt::WindowFlags flags = (m_template.nExStyle & WS_EX_APPWINDOW) != 0 ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if ((m_template.nStyle & WS_CAPTION) != 0)
        flags |= Qt::WindowTitleHint;
    if ((m_template.nStyle & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((m_template.nStyle & WS_MINIMIZEBOX) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(TemplateText(m_template.pszCaption));

    // The classic "MS Sans Serif" stands for the desktop's own font at the user's size: such a
    // dialog keeps the application's font. Any other face is taken as the template names it.
    const QString strFace = QString::fromUtf8(m_template.pszFontFace);
    const bool bSystemFont = strFace.isEmpty() ||
                             strFace.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 ||
                             strFace.compare(u"MS Shell Dlg", Qt::CaseInsensitive) == 0;
    if (!bSystemFont) {
        QFont font(strFace);
        font.setPointSize(m_template.nPointSize > 0 ? m_template.nPointSize : 8);
        setFont(font);
    }
}

QString CDialog::TemplateText(const char* pszText) const {
    if (pszText == nullptr || *pszText == '\0')
        return QString();
    if (m_template.pszContext == nullptr)
        return QString::fromUtf8(pszText);
    return QCoreApplication::translate(m_template.pszContext, pszText);
}

QStringList CDialog::OtherTextsOf(int /*nId*/) const {
    return {};
}

int CDialog::TextWidthNeeded(const DLGITEMTEMPLATE& item, const QString& strText) const {
    const QFontMetrics metrics(font());
    const int nFlags = (item.nStyle & SS_NOPREFIX) != 0 ? 0 : Qt::TextShowMnemonic;
    const int nTextWidth = metrics.size(nFlags, strText).width();
    switch (item.eKind) {
    case EDlgItemKind::Static:
        return nTextWidth + ((item.nStyle & WS_BORDER) != 0 ? 2 : 0);
    case EDlgItemKind::PushButton: {
        // The text with the button's margins and frame and the default button's indicator
        // around it, as the style lays a push button out.
        QStyleOptionButton option;
        option.initFrom(this);
        option.features = QStyleOptionButton::AutoDefaultButton;
        const QStyle* pStyle = style();
        return nTextWidth + pStyle->pixelMetric(QStyle::PM_ButtonMargin, &option) +
               2 * pStyle->pixelMetric(QStyle::PM_DefaultFrameWidth, &option) +
               2 * pStyle->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option);
    }
    case EDlgItemKind::GroupBox: {
        // The title where the style puts it, with as much room after it as before and a
        // letter's width of the frame beside it.
        QStyleOptionGroupBox option;
        option.initFrom(this);
        option.rect = QRect(0, 0, 4 * nTextWidth + 100, 4 * metrics.height());
        option.text = strText;
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect label =
            style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel);
        return std::max(label.left(), 0) * 2 + std::max(label.width(), nTextWidth) +
               metrics.averageCharWidth();
    }
    case EDlgItemKind::Edit:
    case EDlgItemKind::ComboBox:
        break;
    }
    return 0;
}

CDialogBaseUnits CDialog::GetBaseUnits() const {
    if (m_bControlsCreated)
        return m_units;
    // The platform's units for the font. The template's labels, buttons and titles were sized
    // for their English texts in the classic font; in a wider face (most Linux user-interface
    // fonts are) or in a longer language their last words would be cut off or run under the
    // next control. So the unit is widened, just enough for every such text to fit, and the
    // whole layout stays in proportion. The texts the program sets into a control later
    // (OtherTextsOf) count as well as the template's.
    CDialogBaseUnits units = CDialogBaseUnits::FromFont(font());
    const QFontMetrics metrics(font());
    const int nPlatformWidth = units.m_nAvgWidth;
    for (const DLGITEMTEMPLATE& item : m_template.items) {
        // An edit's and a drop-down list's texts are the user's data, not the program's.
        if (item.cx <= 0 || item.eKind == EDlgItemKind::Edit ||
            item.eKind == EDlgItemKind::ComboBox)
            continue;
        const uint32_t nType = item.nStyle & SS_TYPEMASK;
        if (item.eKind == EDlgItemKind::Static && (nType == SS_BITMAP || nType == SS_ICON))
            continue;
        QStringList texts = OtherTextsOf(item.nId);
        texts.push_front(TemplateText(item.pszText));
        const bool bBlock = IsTextBlock(item, units, font());
        for (const QString& strText : texts) {
            if (strText.isEmpty())
                continue;
            if (bBlock) {
                // A block of text: wide enough for its longest word and for all its lines to
                // fit its height; widened step by step, at most to three times the platform's.
                const int nFrame = (item.nStyle & WS_BORDER) != 0 ? 2 : 0;
                while (units.m_nAvgWidth < 3 * nPlatformWidth &&
                       !FitsTextBlock(metrics, strText, units.XToPixels(item.cx) - nFrame,
                                      units.YToPixels(item.cy) - nFrame))
                    ++units.m_nAvgWidth;
                continue;
            }
            const int nNeeded =
                (4 * TextWidthNeeded(item, strText) + item.cx - 1) / item.cx; // px = cx * avg / 4
            if (nNeeded > units.m_nAvgWidth)
                units.m_nAvgWidth = nNeeded;
        }
    }
    return units;
}

void CDialog::CreateControls() {
    if (m_bControlsCreated)
        return;
    const CDialogBaseUnits units = GetBaseUnits();
    m_units = units;
    m_bControlsCreated = true;
    setFixedSize(units.XToPixels(m_template.cx), units.YToPixels(m_template.cy));

    m_items.reserve(m_template.items.size());
    for (const DLGITEMTEMPLATE& item : m_template.items)
        m_items.push_back({item.nId, CreateItem(item, units)});

    // Tab order is template order; group boxes stay beneath the controls they frame (they are
    // siblings, as in the template, and must not take their clicks).
    QWidget* pPrevTab = nullptr;
    for (size_t i = 0; i < m_items.size(); ++i) {
        QWidget* pWidget = m_items[i].pWidget;
        const DLGITEMTEMPLATE& item = m_template.items[i];
        if (item.eKind == EDlgItemKind::GroupBox)
            pWidget->lower();
        if ((item.nStyle & WS_TABSTOP) != 0 && item.eKind != EDlgItemKind::Static &&
            item.eKind != EDlgItemKind::GroupBox) {
            if (pPrevTab != nullptr)
                setTabOrder(pPrevTab, pWidget);
            pPrevTab = pWidget;
        }
    }

    // A static's mnemonic moves the focus to the next tab stop after it in template order.
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto* pLabel = qobject_cast<QLabel*>(m_items[i].pWidget);
        const DLGITEMTEMPLATE& item = m_template.items[i];
        if (pLabel == nullptr || item.eKind != EDlgItemKind::Static ||
            (item.nStyle & SS_NOPREFIX) != 0 || !HasMnemonic(pLabel->text()))
            continue;
        for (size_t j = i + 1; j < m_items.size(); ++j) {
            if ((m_template.items[j].nStyle & WS_TABSTOP) != 0) {
                pLabel->setBuddy(m_items[j].pWidget);
                break;
            }
        }
    }
}

QWidget* CDialog::CreateItem(const DLGITEMTEMPLATE& item, const CDialogBaseUnits& units) {
    const QString strText = TemplateText(item.pszText);
    const QRect rect = units.MapDialogRect(item.x, item.y, item.cx, item.cy);
    const bool bTabStop = (item.nStyle & WS_TABSTOP) != 0;
    const int nId = item.nId;
    QWidget* pWidget = nullptr;

    switch (item.eKind) {
    case EDlgItemKind::PushButton: {
        auto* pButton = new QPushButton(strText, this);
        pButton->setAutoDefault(true); // a focused push button takes Enter
        pButton->setDefault((item.nStyle & BS_DEFPUSHBUTTON) != 0);
        pButton->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
        connect(pButton, &QPushButton::clicked, this, [this, nId] { DispatchClicked(nId); });
        pWidget = pButton;
        break;
    }
    case EDlgItemKind::GroupBox: {
        auto* pGroup = new QGroupBox(strText, this);
        pGroup->setFocusPolicy(Qt::NoFocus);
        pGroup->setAttribute(Qt::WA_TransparentForMouseEvents);
        pWidget = pGroup;
        break;
    }
    case EDlgItemKind::Edit: {
        auto* pEdit = new QLineEdit(this);
        pEdit->setText(strText);
        pEdit->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
        connect(pEdit, &QLineEdit::textChanged, this, [this, nId] { DispatchEditChange(nId); });
        pWidget = pEdit;
        break;
    }
    case EDlgItemKind::ComboBox: {
        auto* pCombo = new QComboBox(this);
        pCombo->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
        pWidget = pCombo;
        break;
    }
    case EDlgItemKind::Static: {
        auto* pLabel = new QLabel(this);
        pLabel->setFocusPolicy(Qt::NoFocus);
        const uint32_t nType = item.nStyle & SS_TYPEMASK;
        if (nType == SS_BITMAP || nType == SS_ICON) {
            if ((item.nExStyle & WS_EX_STATICEDGE) != 0) {
                pLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                pLabel->setLineWidth(1);
            }
            pLabel->setAlignment(Qt::AlignCenter);
            pLabel->setGeometry(rect);
            if (g_pfnImageLoader != nullptr) {
                // Drawn to fit the control, keeping its proportions, at the screen's density.
                const QIcon icon = g_pfnImageLoader(item.nImageId);
                const qreal dRatio = devicePixelRatioF();
                pLabel->setPixmap(icon.pixmap(pLabel->contentsRect().size(), dRatio));
            }
        } else {
            pLabel->setTextFormat(Qt::PlainText);
            pLabel->setText(strText);
            pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if ((item.nStyle & WS_BORDER) != 0) {
                pLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
                pLabel->setLineWidth(1);
            }
            // Statics wrap at word boundaries; a label one line high shows one line, which the
            // layout's units make wide enough for its text (GetBaseUnits).
            pLabel->setWordWrap(!IsOneLineText(item, units, font()));
        }
        pWidget = pLabel;
        break;
    }
    }

    pWidget->setGeometry(rect);
    pWidget->setProperty(kszItemIdProperty, nId);
    if (nId != IDC_STATIC)
        pWidget->setObjectName(QStringLiteral("dlgItem%1").arg(nId));
    return pWidget;
}

QWidget* CDialog::GetDlgItem(int nId) const {
    for (const CItem& item : m_items) {
        if (item.nId == nId)
            return item.pWidget;
    }
    return nullptr;
}

QWidget* CDialog::GetDlgItemAt(size_t nIndex) const {
    return nIndex < m_items.size() ? m_items[nIndex].pWidget : nullptr;
}

void CDialog::SetDlgItemText(int nId, const QString& str) {
    QWidget* pWidget = GetDlgItem(nId);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        SetEditText(pEdit, str);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        pButton->setText(str);
    else if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        pLabel->setText(str);
    else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget))
        pGroup->setTitle(str);
}

QString CDialog::GetDlgItemText(int nId) const {
    QWidget* pWidget = GetDlgItem(nId);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        return pEdit->text();
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        return pButton->text();
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        return pLabel->text();
    if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget))
        return pGroup->title();
    return QString();
}

int CDialog::DoModal() {
    if (m_pModalLoop != nullptr)
        return -1; // already running
    CreateControls();
    m_bEnded = false;
    m_nModalResult = IDCANCEL;

    const bool bDefaultFocus = OnInitDialog();
    if (!m_bEnded) {
        if (bDefaultFocus) {
            for (const CItem& item : m_items) {
                if ((item.pWidget->focusPolicy() & Qt::TabFocus) != 0 &&
                    item.pWidget->isEnabled() && !item.pWidget->isHidden()) {
                    item.pWidget->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
        }
        setWindowModality(Qt::ApplicationModal);
        show();
        if (!m_bEnded) {
            QEventLoop loop;
            m_pModalLoop = &loop;
            loop.exec(QEventLoop::DialogExec);
            m_pModalLoop = nullptr;
        }
    }
    DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
    if (m_pModalLoop != nullptr)
        m_pModalLoop->exit(0);
}

int CDialog::MessageBox(const QString& strText, const QString& strCaption, unsigned nType) {
    return ModalUi().MessageBox(this, strText, strCaption.isEmpty() ? AfxGetAppName() : strCaption,
                                nType);
}

bool CDialog::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchangeFailure&) {
        return false;
    }
    return true;
}

void CDialog::BeginWaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_nWaitCursors;
}

void CDialog::EndWaitCursor() {
    if (m_nWaitCursors == 0)
        return;
    --m_nWaitCursors;
    QGuiApplication::restoreOverrideCursor();
}

int CDialog::exec() {
    return DoModal();
}

void CDialog::done(int nResult) {
    EndDialog(nResult);
}

void CDialog::accept() {
    OnOK();
}

void CDialog::reject() {
    OnCancel();
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialog::OnOK() {
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialog::DestroyWindow() {
    hide();
    return true;
}

void CDialog::OnHelp() {
    ShowHelp(this);
}

void CDialog::OnClicked(int nId, std::function<void()> fnHandler) {
    m_clickHandlers[nId].push_back(std::move(fnHandler));
}

void CDialog::OnEditChange(int nId, std::function<void()> fnHandler) {
    m_changeHandlers[nId].push_back(std::move(fnHandler));
}

void CDialog::DispatchClicked(int nId) {
    const auto it = m_clickHandlers.find(nId);
    if (it != m_clickHandlers.end() && !it->second.empty()) {
        const std::vector<std::function<void()>> handlers = it->second; // may grow meanwhile
        for (const auto& fnHandler : handlers)
            fnHandler();
        return;
    }
    if (nId == IDOK)
        OnOK();
    else if (nId == IDCANCEL)
        OnCancel();
}

void CDialog::DispatchEditChange(int nId) {
    const auto it = m_changeHandlers.find(nId);
    if (it == m_changeHandlers.end())
        return;
    const std::vector<std::function<void()>> handlers = it->second;
    for (const auto& fnHandler : handlers)
        fnHandler();
}

bool CDialog::DefWindowProc(QEvent* /*pEvent*/) {
    return false;
}

bool CDialog::event(QEvent* pEvent) {
    const int nType = pEvent->type();
    if (nType >= QEvent::User && nType <= QEvent::MaxUser) {
        if (DefWindowProc(pEvent)) {
            pEvent->accept();
            return true;
        }
        return QDialog::event(pEvent);
    }
    if (QDialog::event(pEvent))
        return true;
    return DefWindowProc(pEvent);
}

void CDialog::closeEvent(QCloseEvent* pEvent) {
    if (m_pModalLoop == nullptr) {
        pEvent->accept(); // not running modally: an ordinary close
        return;
    }
    // The close box is the framework's Cancel; the window goes when the dialog has ended.
    pEvent->ignore();
    if (!m_bEnded)
        OnCancel();
}

void CDialog::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->matches(QKeySequence::HelpContents)) {
        OnHelp();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}
