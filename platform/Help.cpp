#include "platform/Help.h"

#include "platform/Dialog.h"
#include "platform/ModalUi.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString FindHelpFile(const QString& strProgramDir) {
    const QDir programDir(strProgramDir);
    for (const QString& strCandidate :
         {programDir.filePath(QString::fromLatin1(kszHelpFileName)),
          programDir.filePath(QStringLiteral("../share/vantorel/") +
                              QString::fromLatin1(kszHelpFileName))}) {
        const QFileInfo info(strCandidate);
        if (info.isFile())
            return info.canonicalFilePath();
    }
    return QString();
}

void ShowHelp(QWidget* pParent, const QString& strAnchor) {
    ShowHelpFrom(pParent, QCoreApplication::applicationDirPath(), strAnchor);
}

void ShowHelpFrom(QWidget* pParent, const QString& strProgramDir, const QString& strAnchor) {
    const QString strFile = FindHelpFile(strProgramDir);
    if (strFile.isEmpty()) {
        ModalUi().MessageBox(pParent,
                             QStringLiteral("Unable to find the help file %1.  It belongs beside "
                                            "the program or in ../share/vantorel.")
                                 .arg(QString::fromLatin1(kszHelpFileName)),
                             AfxGetAppName(), MB_OK | MB_ICONWARNING);
        return;
    }
    QUrl url = QUrl::fromLocalFile(strFile);
    if (!strAnchor.isEmpty())
        url.setFragment(strAnchor);
    if (!QDesktopServices::openUrl(url)) {
        ModalUi().MessageBox(pParent,
                             QStringLiteral("Unable to open the help file %1.  No program to show "
                                            "web pages could be started.")
                                 .arg(QDir::toNativeSeparators(strFile)),
                             AfxGetAppName(), MB_OK | MB_ICONWARNING);
    }
}
