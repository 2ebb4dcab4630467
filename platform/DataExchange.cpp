/*
 * Moves values between a dialog's controls and its members, in the direction m_bSaveAndValidate
 * gives, and checks what is read back. DDX_Text records its control in the exchange context
 * through PrepareEditCtrl, and the DDV_ check after it relies on that record for the field to
 * limit or refocus. A failed check leaves by exception, which UpdateData turns into false.
 */
#include "platform/DataExchange.h"

#include "platform/DataExchangeRules.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <string_view>

namespace {

// A missing control reads as an empty string, which empties a text member and fails a number.
QString ControlText(QWidget* pControl) {
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        return pEdit->text();
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        return pLabel->text();
    if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        return pButton->text();
    if (auto* pGroup = qobject_cast<QGroupBox*>(pControl))
        return pGroup->title();
    return QString();
}

// An edit goes through SetEditText, which first raises the typing limit's allowance, so the
// validator does not refuse a longer text from the program.
void SetControlText(QWidget* pControl, const QString& str) {
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        SetEditText(pEdit, str);
    else if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        pLabel->setText(str);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(str);
    else if (auto* pGroup = qobject_cast<QGroupBox*>(pControl))
        pGroup->setTitle(str);
}

// The prompt comes first because Fail throws, after putting the focus on the last prepared
// control.
[[noreturn]] void FailWith(CDataExchange* pDX, const QString& strPrompt) {
    pDX->m_pDlgWnd->MessageBox(strPrompt, QString(), MB_OK | MB_ICONWARNING);
    pDX->Fail();
}

} // namespace

void DDX_Text(CDataExchange* pDX, int nId, QString& value) {
    QWidget* pControl = pDX->PrepareEditCtrl(nId);
    if (pDX->m_bSaveAndValidate)
        value = ControlText(pControl);
    else
        SetControlText(pControl, value);
}

void DDX_Text(CDataExchange* pDX, int nId, uint32_t& value) {
    QWidget* pControl = pDX->PrepareEditCtrl(nId);
    if (!pDX->m_bSaveAndValidate) {
        SetControlText(pControl, QString::number(value));
        return;
    }
    const QString strText = ControlText(pControl);
    // The view borrows strText's buffer, so strText must outlive the parse.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(strText.utf16()),
                                   static_cast<size_t>(strText.size()));
    if (!ParseUIntField(text, value))
        FailWith(pDX, QCoreApplication::translate("DataExchange", kszPromptUInt));
}

void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars) {
    if (pDX->m_bSaveAndValidate && !FitsMaxChars(static_cast<size_t>(value.size()),
                                                 static_cast<size_t>(nChars < 0 ? 0 : nChars)))
        FailWith(pDX,
                 QCoreApplication::translate("DataExchange", kszPromptMaxChars, nullptr, nChars));
    // A failed check has already thrown, leaving the old limit in place; an nChars of 0 or less
    // removes the limit.
    if (pDX->m_bEditLastControl) {
        if (auto* pEdit =
                qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(pDX->m_idLastControl)))
            SetEditTypingLimit(pEdit, nChars);
    }
}

void DDV_MinMaxUInt(CDataExchange* pDX, uint32_t value, uint32_t nMin, uint32_t nMax) {
    if (pDX->m_bSaveAndValidate && !InUIntRange(value, nMin, nMax))
        FailWith(
            pDX,
            QCoreApplication::translate("DataExchange", kszPromptUIntRange).arg(nMin).arg(nMax));
}
