// The help page: found beside the program or in its share directory, opened at a topic, and a
// message when it is missing.

#include "platform/Help.h"
#include "platform/ModalUiScripted.h"
#include "tests/support/TestEnv.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Takes the place of the desktop's browser for file URLs.
class CUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> m_urls;
public slots:
    // Qt calls this by its name, given as a string in SetUp, so it must remain a slot that takes a
    // QUrl; a rename would not be caught when compiling.
    void Open(const QUrl& url) { m_urls.append(url); }
};

class Help : public CPrivateEnvTest {
protected:
    void SetUp() override {
        // The base runs first, before the scratch directory is asked for. Only an empty bin
        // directory is made here, so each test starts without a help page.
        CPrivateEnvTest::SetUp();
        m_strRoot = QString::fromStdString(ScratchDir());
        ASSERT_TRUE(QDir(m_strRoot).mkpath(QStringLiteral("bin")));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_catcher, "Open");
    }
    void TearDown() override {
        // The handler is registered for the whole process and points at m_catcher, so it has to go
        // before the fixture is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        CPrivateEnvTest::TearDown();
    }
    // Creates the file with its parent directories. The canonical path is taken after the open,
    // because Qt returns an empty string for a file that doesn't exist.
    QString Put(const QString& strRelative) {
        const QString strPath = m_strRoot + u'/' + strRelative;
        QDir().mkpath(QFileInfo(strPath).path());
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html></html>");
        return QFileInfo(strPath).canonicalFilePath();
    }
    QString Bin() const { return m_strRoot + QStringLiteral("/bin"); }

    QString m_strRoot;
    CUrlCatcher m_catcher;
};

TEST_F(Help, TheFileBesideTheProgramComesFirstThenTheShareDirectory) {
    EXPECT_TRUE(FindHelpFile(Bin()).isEmpty());
    // The shared page is created first and the one beside the program second, so the last check
    // has both in place and proves which one wins.
    const QString strShared = Put(QStringLiteral("share/vantorel/Vantorel.html"));
    EXPECT_EQ(FindHelpFile(Bin()), strShared);
    const QString strBeside = Put(QStringLiteral("bin/Vantorel.html"));
    EXPECT_EQ(FindHelpFile(Bin()), strBeside);
}

TEST_F(Help, OpensThePageAtTheTopicInTheBrowser) {
    CScriptedModalUi ui;
    const QString strPage = Put(QStringLiteral("bin/Vantorel.html"));
    ShowHelpFrom(nullptr, Bin(), QStringLiteral("topic-b"));
    // An empty topic must give a URL with no fragment at all, while "topic-b" above arrives as the
    // fragment.
    ShowHelpFrom(nullptr, Bin(), QString());
    ASSERT_EQ(m_catcher.m_urls.size(), 2);
    EXPECT_EQ(m_catcher.m_urls[0].toLocalFile(), strPage);
    EXPECT_EQ(m_catcher.m_urls[0].fragment(), QStringLiteral("topic-b"));
    EXPECT_FALSE(m_catcher.m_urls[1].hasFragment());
    EXPECT_TRUE(ui.Calls().empty());
}

TEST_F(Help, AMissingPageIsReportedInAMessageBox) {
    CScriptedModalUi ui;
    // Queues an answer for the message box; without it the call would be listed in Failures, which
    // must be empty at the end.
    ui.ExpectMessage();
    QWidget owner;
    ShowHelpFrom(&owner, Bin(), QString());
    EXPECT_TRUE(m_catcher.m_urls.isEmpty());
    ASSERT_EQ(ui.Calls().size(), 1u);
    EXPECT_TRUE(ui.Calls()[0].strText.contains(QStringLiteral("Vantorel.html")));
    EXPECT_EQ(ui.Calls()[0].strCaption, QStringLiteral("Vantorel"));
    EXPECT_EQ(ui.Calls()[0].pOwner, &owner);
    EXPECT_TRUE(ui.Failures().isEmpty());
}

TEST(HelpPage, TheShippedPageHasBothTopicsAndASectionPerControl) {
    QFile page(QStringLiteral(VANTOREL_HELP_SOURCE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString strHtml = QString::fromUtf8(page.readAll());
    // Each name is looked for as a whole attribute, for example id="topic-a", so its mere mention
    // in a link or in the text doesn't count.
    for (const char* pszAnchor :
         {"topic-a", "topic-b", "control-record", "control-options", "control-meter",
          "control-advice", "control-reset-peak", "control-status", "control-buffer-secs",
          "control-directory", "control-browse", "auto-shutoff", "control-ok-cancel"}) {
        EXPECT_TRUE(strHtml.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(pszAnchor))))
            << pszAnchor;
    }
    EXPECT_TRUE(strHtml.contains(QStringLiteral("Help Topic A")));
    EXPECT_TRUE(strHtml.contains(QStringLiteral("Help Topic B")));
    for (const char* pszCheck :
         {"pactl info", "pactl list short sources", "arecord -l", "pavucontrol"})
        EXPECT_TRUE(strHtml.contains(QLatin1String(pszCheck))) << pszCheck;
}

} // namespace

#include "test_help.moc"
