// The help page: found beside the program or in its share directory, opened at a topic in the
// program's own help window, and a message when it is missing.

#include "platform/Help.h"
#include "platform/ModalUiScripted.h"
#include "tests/support/TestEnv.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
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
    void Open(const QUrl& url) { m_urls.append(url); }
};

class Help : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        m_strRoot = QString::fromStdString(ScratchDir());
        ASSERT_TRUE(QDir(m_strRoot).mkpath(QStringLiteral("bin")));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_catcher, "Open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        CPrivateEnvTest::TearDown();
    }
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
    const QString strShared = Put(QStringLiteral("share/vantorel/Vantorel.html"));
    EXPECT_EQ(FindHelpFile(Bin()), strShared);
    const QString strBeside = Put(QStringLiteral("bin/Vantorel.html"));
    EXPECT_EQ(FindHelpFile(Bin()), strBeside);
}

// The page opens in the program's own help window, with no browser involved: at the topic, the
// page's links moving within it, one window however often it is asked for, Escape closing it.
TEST_F(Help, OpensThePageAtTheTopicInAWindowOfItsOwn) {
    CScriptedModalUi ui;
    const QString strPage = m_strRoot + QStringLiteral("/bin/Vantorel.html");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTOREL_HELP_SOURCE), strPage));
    QWidget owner;
    owner.show();

    ShowHelpFrom(&owner, Bin(), QStringLiteral("topic-b"));
    QTextBrowser* pBrowser = HelpBrowser();
    ASSERT_NE(pBrowser, nullptr);
    QWidget* pWindow = pBrowser->window();
    EXPECT_TRUE(pWindow->isVisible());
    EXPECT_EQ(pWindow->windowTitle(), QStringLiteral("Vantorel Help"));
    EXPECT_EQ(pWindow->parentWidget(), &owner);
    EXPECT_EQ(pBrowser->source().adjusted(QUrl::RemoveFragment).toLocalFile(),
              QFileInfo(strPage).canonicalFilePath());
    // Topic B is the last section: the page is scrolled down to it.
    QScrollBar* pScroll = pBrowser->verticalScrollBar();
    ASSERT_GT(pScroll->maximum(), 0);
    const int nTopicB = pScroll->value();
    EXPECT_GT(nTopicB, pScroll->maximum() / 2);

    // Asked again without a topic: the same window, at the top.
    ShowHelpFrom(&owner, Bin(), QString());
    EXPECT_EQ(HelpBrowser(), pBrowser);
    EXPECT_EQ(pScroll->value(), 0);

    // A click on the contents' link to topic A moves the page there.
    QTextCursor link = pBrowser->document()->find(QStringLiteral("Help Topic A: not enough"));
    ASSERT_FALSE(link.isNull());
    const QRect rect =
        pBrowser->cursorRect(QTextCursor(pBrowser->document()->findBlock(link.selectionStart())));
    QTest::mouseClick(pBrowser->viewport(), Qt::LeftButton, {},
                      rect.center() + QPoint(rect.height(), 0));
    QTRY_COMPARE_WITH_TIMEOUT(pBrowser->source().fragment(), QStringLiteral("topic-a"), 2000);
    EXPECT_GT(pScroll->value(), 0);
    EXPECT_LT(pScroll->value(), nTopicB);

    EXPECT_TRUE(m_catcher.m_urls.isEmpty());
    EXPECT_TRUE(ui.Calls().empty());

    QTest::keyClick(pWindow, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(HelpBrowser(), static_cast<QTextBrowser*>(nullptr), 2000);
}

TEST_F(Help, AMissingPageIsReportedInAMessageBox) {
    CScriptedModalUi ui;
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

#include "HelpTest.moc"
