/*
 * Measures whether the texts of a dialog fit their controls, using each control's own font and the
 * style's geometry. TextsNotWhole puts every candidate text into its control in turn, lets Fault
 * judge the control as it then stands, and has Describe turn a finding into one line. The controls
 * must already have their final sizes, since nothing here lays them out. DialogTexts and
 * MnemonicOf work on the texts alone and measure nothing.
 */
#include "tests/support/DialogTexts.h"

#include "platform/Dialog.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

namespace {

// A button with id 7 showing "&Record" gives: "&Record" (QPushButton 7): followed by the fault.
QString Describe(const QWidget* pControl, const QString& strText, const QString& strFault) {
    return QStringLiteral("\"%1\" (%2 %3): %4")
        .arg(strText, QString::fromLatin1(pControl->metaObject()->className()))
        .arg(GetDlgCtrlID(pControl))
        .arg(strFault);
}

// What is wrong with the control showing its current text; empty when it is whole.
QString Fault(const QWidget* pControl) {
    const QString strText = ControlText(pControl);
    if (strText.isEmpty())
        return QString();
    const QFontMetrics metrics(pControl->font());
    if (const auto* pLabel = qobject_cast<const QLabel*>(pControl)) {
        if (!pLabel->pixmap().isNull())
            return QString();
        const QRect contents = pLabel->contentsRect();
        // A label treats an ampersand as a mnemonic mark only when it has a buddy. Without one the
        // ampersand is drawn and takes up width, so it has to be measured.
        const int nFlags = pLabel->buddy() != nullptr ? Qt::TextShowMnemonic : 0;
        if (!pLabel->wordWrap()) {
            // The size covers line breaks in the text, so a label of several fixed lines is
            // checked for height as well.
            const QSize size = metrics.size(nFlags, strText);
            if (size.width() > contents.width() || size.height() > contents.height())
                return QStringLiteral("%1x%2 px in a label of %3x%4")
                    .arg(size.width())
                    .arg(size.height())
                    .arg(contents.width())
                    .arg(contents.height());
            return QString();
        }
        // Wrapping breaks at white space, so a single word wider than the block cannot be saved by
        // another line, and the height check below would not reveal it.
        for (const QString& strWord :
             strText.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (metrics.horizontalAdvance(strWord) > contents.width())
                return QStringLiteral("the word \"%1\" is wider than the block's %2 px")
                    .arg(strWord)
                    .arg(contents.width());
        }
        // Takes and returns sizes of the whole widget, margins included, hence the comparison with
        // height() and not with the contents.
        const int nHeight = pLabel->heightForWidth(pLabel->width());
        if (nHeight > pLabel->height())
            return QStringLiteral("%1 px high in a block of %2").arg(nHeight).arg(pLabel->height());
        return QString();
    }
    if (const auto* pButton = qobject_cast<const QPushButton*>(pControl)) {
        QStyleOptionButton option;
        option.initFrom(pButton);
        option.text = strText;
        // A style may reserve extra room around an auto-default button, which narrows the
        // contents, so the option has to carry this flag.
        option.features = pButton->autoDefault() ? QStyleOptionButton::AutoDefaultButton
                                                 : QStyleOptionButton::None;
        const QRect contents =
            pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, pButton);
        const int nWidth = metrics.size(Qt::TextShowMnemonic, strText).width();
        if (nWidth > contents.width())
            return QStringLiteral("%1 px in a button's %2 px of contents")
                .arg(nWidth)
                .arg(contents.width());
        return QString();
    }
    if (const auto* pGroup = qobject_cast<const QGroupBox*>(pControl)) {
        QStyleOptionGroupBox option;
        option.initFrom(pGroup);
        option.text = strText;
        option.rect = pGroup->rect();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect label = pGroup->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                            QStyle::SC_GroupBoxLabel, pGroup);
        // Measured separately from the label's rectangle: a style that limits that rectangle to
        // the box would hide a title that is too long. right() is the last column inside, so in a
        // box 100 wide a right edge of 99 fits and 100 does not.
        const int nWidth = metrics.size(Qt::TextShowMnemonic, strText).width();
        // Drawn from the label's left edge on.
        if (label.left() + nWidth > pGroup->width() || label.right() >= pGroup->width())
            return QStringLiteral("the title of %1 px from %2 runs past the box's %3")
                .arg(nWidth)
                .arg(label.left())
                .arg(pGroup->width());
        return QString();
    }
    // Reached by buttons other than push buttons, such as check boxes; their texts are not
    // measured.
    return QString();
}

// Covers the same classes in the same order as ControlText, so a text read there can be put back
// here.
void SetControlText(QWidget* pControl, const QString& strText) {
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        pLabel->setText(strText);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(strText);
    else if (auto* pGroup = qobject_cast<QGroupBox*>(pControl))
        pGroup->setTitle(strText);
}

} // namespace

QString ControlText(const QWidget* pControl) {
    if (const auto* pLabel = qobject_cast<const QLabel*>(pControl))
        return pLabel->text();
    if (const auto* pButton = qobject_cast<const QAbstractButton*>(pControl))
        return pButton->text();
    if (const auto* pGroup = qobject_cast<const QGroupBox*>(pControl))
        return pGroup->title();
    return QString();
}

QStringList TextsNotWhole(CDialog& dlg) {
    QStringList faults;
    const QRect dialog = dlg.rect();
    for (size_t i = 0; i < dlg.GetDlgItemCount(); ++i) {
        QWidget* pControl = dlg.GetDlgItemAt(i);
        // A control's geometry is relative to its parent, so it compares directly with the
        // dialog's rectangle, which starts at 0,0.
        if (!dialog.contains(pControl->geometry()))
            faults.push_back(Describe(pControl, ControlText(pControl),
                                      QStringLiteral("the control runs past the dialog")));
        const QString strOwn = ControlText(pControl);
        QStringList texts{strOwn};
        const int nId = GetDlgCtrlID(pControl);
        // IDC_STATIC may be shared by several controls, so it cannot pick out the other texts of
        // one.
        if (nId != IDC_STATIC)
            texts += dlg.OtherTextsOf(nId);
        for (const QString& strText : texts) {
            // Fault reads the text from the control and asks the control for its wrapped height,
            // so the text must be set before the call.
            SetControlText(pControl, strText);
            const QString strFault = Fault(pControl);
            if (!strFault.isEmpty())
                faults.push_back(Describe(pControl, strText, strFault));
        }
        // Leaves the dialog showing what it did before, whatever the last text tried was.
        SetControlText(pControl, strOwn);
    }
    return faults;
}

QChar MnemonicOf(const QString& strText) {
    // Stops one short of the end, so a final ampersand with nothing after it marks no mnemonic. A
    // doubled ampersand is a literal one and both are skipped: "A&&B &Cut" gives c, not b.
    for (qsizetype i = 0; i + 1 < strText.size(); ++i) {
        if (strText[i] != u'&')
            continue;
        if (strText[i + 1] != u'&')
            return strText[i + 1].toLower();
        ++i;
    }
    return QChar();
}

QStringList DialogTexts(CDialog& dlg) {
    QStringList texts;
    for (size_t i = 0; i < dlg.GetDlgItemCount(); ++i) {
        const QWidget* pControl = dlg.GetDlgItemAt(i);
        // A control's own text is left out when empty, but its other texts are still added.
        // Repeated texts stay in the list.
        if (!ControlText(pControl).isEmpty())
            texts.push_back(ControlText(pControl));
        const int nId = GetDlgCtrlID(pControl);
        if (nId != IDC_STATIC)
            texts += dlg.OtherTextsOf(nId);
    }
    return texts;
}
