#pragma once

// The Options dialog: the seconds of music to buffer (with the memory they take shown as they
// are typed), the directory for recordings (typed or browsed, and tested by creating a file in
// it on OK) and the automatic shut-off in minutes. The dialog edits its members only; the main
// dialog's Options command sets them before DoModal and applies them after IDOK.

#include "platform/Dialog.h"
#include "settings/OptionChecks.h"

#include <QString>

#include <cstdint>
#include <string>

class ISourceList;
class QComboBox;

class COptionsDlg : public CDialog {
    Q_OBJECT
public:
    explicit COptionsDlg(QWidget* pParent = nullptr);
    ~COptionsDlg() override;
    // The memory the longest buffer takes, so that the layout makes room for it.
    QStringList OtherTextsOf(int nId) const override;

    uint32_t m_nBufferSecs = 0;           // written by OK from the seconds field
    CEdit* m_editBufferSecs = nullptr;    // IDC_BUFFER_SECS, bound once the dialog initialises
    CStatic* m_staticRamNeeded = nullptr; // IDC_RAM_NEEDED
    QString m_strDirectory;               // IDC_DIRECTORY, at most 250 characters
    uint32_t m_nAutoShutoffMin = 0;       // IDC_AUTO_SHUTOFF, 1 to 1440
    // IDC_INPUT: the Input setting (empty: the default input), chosen among the sources that
    // m_pSources lists while the dialog is open; without a list only the default input and the
    // sound playing on this computer are offered, and the value in force.
    std::string m_strInput;
    ISourceList* m_pSources = nullptr;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void OnChangeBufferSecs();
    void OnBrowse();
    // Fills the drop-down from the source list, keeping the entry chosen.
    void FillInputs();

    QComboBox* m_comboInput = nullptr;
    int m_nListener = 0;
};
