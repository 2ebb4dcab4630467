#include "platform/Help.h"

#include "platform/Dialog.h"
#include "platform/ModalUi.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The help window: the page in a text browser. Not modal, so the user can read while using the
// program; a child of the window that asked for it, since only that one takes input while a
// modal dialog (Options) is open. Escape closes it.
class CHelpWindow : public QDialog {
public:
    explicit CHelpWindow(QWidget* pParent) : QDialog(pParent), m_pBrowser(new QTextBrowser(this)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setWindowTitle(QCoreApplication::translate("Help", "%1 Help").arg(AfxGetAppName()));
        m_pBrowser->setObjectName(QStringLiteral("helpBrowser"));
        // Links to anything but the page itself (a web site) go to the desktop's browser.
        m_pBrowser->setOpenLinks(true);
        m_pBrowser->setOpenExternalLinks(true);
        auto* pLayout = new QVBoxLayout(this);
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->addWidget(m_pBrowser);
        resize(640, 560);
    }
    QTextBrowser* Browser() const { return m_pBrowser; }

private:
    QTextBrowser* m_pBrowser;
};

QPointer<CHelpWindow> g_pHelpWindow;

} // namespace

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
                             QCoreApplication::translate("Help",
                                                         "Unable to find the help file %1.  It "
                                                         "belongs beside the program or in "
                                                         "../share/vantorel.")
                                 .arg(QString::fromLatin1(kszHelpFileName)),
                             AfxGetAppName(), MB_OK | MB_ICONWARNING);
        return;
    }
    QWidget* pOwner = pParent ? pParent->window() : nullptr;
    // A window of another owner would not take input while that owner is modal: a new one.
    if (g_pHelpWindow && g_pHelpWindow->parentWidget() != pOwner)
        g_pHelpWindow->close();
    if (!g_pHelpWindow)
        g_pHelpWindow = new CHelpWindow(pOwner);

    g_pHelpWindow->show();
    g_pHelpWindow->raise();
    g_pHelpWindow->activateWindow();

    // Shown first, so that the page is laid out at the window's width when it scrolls to the
    // topic.
    QUrl url = QUrl::fromLocalFile(strFile);
    QTextBrowser* pBrowser = g_pHelpWindow->Browser();
    if (pBrowser->source().adjusted(QUrl::RemoveFragment) != url)
        pBrowser->setSource(url);
    if (strAnchor.isEmpty())
        pBrowser->verticalScrollBar()->setValue(0);
    else
        pBrowser->scrollToAnchor(strAnchor);
}

QTextBrowser* HelpBrowser() {
    return g_pHelpWindow ? g_pHelpWindow->Browser() : nullptr;
}
