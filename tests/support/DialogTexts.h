#pragma once

// Checks on what a dialog shows, in whatever language is installed: every text whole in its
// control, and the mnemonics of each dialog distinct.

#include <QString>
#include <QStringList>

class CDialog;
class QWidget;

// The texts of the dialog's controls (and the texts each control may also show, per
// CDialog::OtherTextsOf) that would not be shown whole, one line per fault naming the text and
// its control: a one-line label's text wider than the label, a block of text with a word wider
// than the block or more lines than fit it, a push button's text wider than the button's
// contents, a group box's title past the box, a control past the dialog. Each other text is
// set into its control for the measurement, and the control's own text put back.
QStringList TextsNotWhole(CDialog& dlg);

// The mnemonic letter of a text ("&Record" -> 'r'), lower case; none for a text without one.
QChar MnemonicOf(const QString& strText);

// The texts of the dialog's controls and their other texts, in template order.
QStringList DialogTexts(CDialog& dlg);

// The text a control shows (a label's, a button's, a group box's title); empty for others.
QString ControlText(const QWidget* pControl);
