#include "platform/ModalUi.h"

#include "platform/Dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace {

class CRealModalUi final : public IModalUi {
public:
    int MessageBox(QWidget* pOwner, const QString& strText, const QString& strCaption,
                   unsigned nType) override {
        QMessageBox::Icon eIcon = QMessageBox::NoIcon;
        switch (nType & MB_ICONMASK) {
        case MB_ICONERROR:
            eIcon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            eIcon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            eIcon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            eIcon = QMessageBox::Information;
            break;
        default:
            break;
        }
        const bool bYesNo = (nType & MB_TYPEMASK) == MB_YESNO;
        QMessageBox box(eIcon, strCaption.isEmpty() ? AfxGetAppName() : strCaption, strText,
                        bYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, pOwner);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        if (bYesNo) {
            // Escape answers No; Return presses the default button, Yes unless the caller
            // made it No.
            box.setEscapeButton(QMessageBox::No);
            box.setDefaultButton((nType & MB_DEFMASK) == MB_DEFBUTTON2 ? QMessageBox::No
                                                                       : QMessageBox::Yes);
        }
        const int nAnswer = box.exec();
        if (!bYesNo)
            return IDOK;
        return nAnswer == QMessageBox::Yes ? IDYES : IDNO;
    }

    bool GetSaveFileName(OPENFILENAME& ofn) override {
        QFileDialog dlg(ofn.hwndOwner);
        ConfigureSaveDialog(dlg, ofn);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        const QStringList files = dlg.selectedFiles();
        if (files.isEmpty())
            return false;
        ofn.strFile = QDir::toNativeSeparators(QFileInfo(files.first()).absoluteFilePath());
        const int nFilter = dlg.nameFilters().indexOf(dlg.selectedNameFilter());
        if (nFilter >= 0)
            ofn.nFilterIndex = nFilter + 1;
        return true;
    }

    bool BrowseForFolder(QWidget* pOwner, const QString& strTitle, QString& strPath) override {
        const QString strStart = strPath.isEmpty() ? QDir::homePath() : strPath;
        const QString strChosen = QFileDialog::getExistingDirectory(
            pOwner, strTitle, strStart,
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (strChosen.isEmpty())
            return false;
        strPath = QDir::toNativeSeparators(strChosen);
        return true;
    }
};

CRealModalUi g_realModalUi;
IModalUi* g_pModalUi = nullptr;

// The Qt form of one filter: "Wave Files (*.wav)". On the classic platform "*.*" matches every
// file, a name without a dot included; Qt's "*.*" would need a dot, so it becomes "*".
QString QtNameFilter(const QPair<QString, QString>& filter) {
    QStringList patterns = filter.second.split(u';', Qt::SkipEmptyParts);
    for (QString& strPattern : patterns) {
        strPattern = strPattern.trimmed();
        if (strPattern == u"*.*")
            strPattern = QStringLiteral("*");
    }
    return QStringLiteral("%1 (%2)").arg(filter.first, patterns.join(u' '));
}

// The extension a filter of one pattern "*.ext" stands for; the request's default for any
// other filter ("*.*", several patterns).
QString FilterSuffix(const QPair<QString, QString>& filter, const QString& strDefExt) {
    const QString strPattern = filter.second.trimmed();
    if (strPattern.startsWith(QStringLiteral("*.")) && !strPattern.contains(u';') &&
        !strPattern.mid(2).contains(u'*') && strPattern.size() > 2)
        return strPattern.mid(2);
    return strDefExt;
}

} // namespace

IModalUi& ModalUi() {
    return g_pModalUi != nullptr ? *g_pModalUi : g_realModalUi;
}

void SetModalUi(IModalUi* p) {
    g_pModalUi = p;
}

void ConfigureSaveDialog(QFileDialog& dlg, const OPENFILENAME& ofn) {
    // Qt's own dialog, not the desktop's: it needs no portal or desktop service, so it also
    // works under a bare X server, and it behaves the same everywhere.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setWindowModality(Qt::ApplicationModal);

    QStringList nameFilters;
    QStringList suffixes; // what a name without an extension gets under each filter
    for (const auto& filter : ofn.filters) {
        nameFilters.append(QtNameFilter(filter));
        suffixes.append(FilterSuffix(filter, ofn.strDefExt));
    }
    dlg.setDefaultSuffix(ofn.strDefExt);
    if (!nameFilters.isEmpty()) {
        dlg.setNameFilters(nameFilters);
        const int nIndex = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= nameFilters.size()
                               ? ofn.nFilterIndex - 1
                               : 0;
        dlg.selectNameFilter(nameFilters.at(nIndex));
        dlg.setDefaultSuffix(suffixes.at(nIndex));
        // As on the classic platform, a typed name without an extension gets the selected
        // filter's, so choosing "FLAC Files" and typing "Song" saves "Song.flac".
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg,
                         [pDlg = &dlg, nameFilters, suffixes](const QString& strFilter) {
                             const qsizetype i = nameFilters.indexOf(strFilter);
                             if (i >= 0)
                                 pDlg->setDefaultSuffix(suffixes.at(i));
                         });
    }
    dlg.setOption(QFileDialog::DontConfirmOverwrite, (ofn.Flags & OFN_OVERWRITEPROMPT) == 0);

    if (!ofn.strInitialDir.isEmpty())
        dlg.setDirectory(QDir::fromNativeSeparators(ofn.strInitialDir));
    if (!ofn.strFile.isEmpty()) {
        dlg.selectFile(QDir::fromNativeSeparators(ofn.strFile));
        // The preselected name is selected, so that typing replaces it; again once the dialog
        // shows, since showing it gives the name field the focus anew.
        if (auto* pEdit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            pEdit->selectAll();
            QTimer::singleShot(0, pEdit, [pEdit] {
                pEdit->setFocus(Qt::OtherFocusReason);
                pEdit->selectAll();
            });
        }
    }
}
