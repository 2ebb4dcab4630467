#pragma once

// Dialog data exchange and validation: DoDataExchange calls these in order, in the direction the
// exchange context names (pDX->m_bSaveAndValidate: out of the controls with checks, or into
// them). A failed check shows its prompt in a message box owned by the dialog, with a warning
// icon and the application's name as caption, then puts the focus on the failing field with its
// whole text selected and ends the exchange: later fields are not exchanged and UpdateData
// returns false. A DDV_ check applies to the field of the DDX_Text just before it.

#include "platform/Dialog.h"

#include <QString>

#include <cstdint>

// Binds a control member to the dialog's control nId the first time (while pControl is null);
// nothing else. pControl stays null when there is no such control or it is not a T.
template <class T> void DDX_Control(CDataExchange* pDX, int nId, T*& pControl) {
    if (pControl == nullptr)
        pControl = qobject_cast<T*>(pDX->PrepareCtrl(nId));
}

// Into the control: the field shows the text. Out of it: the member takes the field's whole text.
void DDX_Text(CDataExchange* pDX, int nId, QString& value);

// Into the control: the number in decimal. Out of it: the field read by ParseUIntField; when it
// is not an unsigned number, "Please enter a positive integer." and the member is unchanged.
void DDX_Text(CDataExchange* pDX, int nId, uint32_t& value);

// Out of the controls: a text longer than nChars characters fails with "Please enter no more
// than %n characters." (translated, context "DataExchange"). Both ways: the field's typing limit
// becomes nChars characters (a longer text set from the program is still shown whole). Lengths
// count UTF-16 code units.
void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars);

// Out of the controls: a value below nMin or above nMax fails with "Please enter an integer
// between %1 and %2."; the member already holds the value. Into them: nothing.
void DDV_MinMaxUInt(CDataExchange* pDX, uint32_t value, uint32_t nMin, uint32_t nMax);
