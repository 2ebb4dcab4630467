#pragma once

#include "platform/Dialog.h"

// The About box: the icon, the version line and an OK button.
class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};
