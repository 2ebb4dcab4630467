// The Options command of the main dialog: what it applies and stores, and the hand-over of a
// new ring to the capture. The Options dialog is the real one, filled in from inside its own
// modal loop as a user would.

#include "tests/app/RecorderDlgFixture.h"

#include "platform/Dialog.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <new>

namespace {
struct COptionsInput {
    QString strSecs;
    QString strDirectory; // empty: leave as shown
    QString strShutoff;
};

// Fills the Options dialog that the next OnOptions opens, then presses OK.
void AnswerOptions(const COptionsInput& input, QString* pShownSecs = nullptr) {
    QTimer::singleShot(0, [input, pShownSecs] {
        auto* pDlg = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDlg, nullptr);
        auto* pSecs = pDlg->GetDlgItemAs<QLineEdit>(IDC_BUFFER_SECS);
        if (pShownSecs)
            *pShownSecs = pSecs->text();
        if (!input.strSecs.isEmpty())
            pSecs->setText(input.strSecs);
        if (!input.strDirectory.isEmpty())
            pDlg->SetDlgItemText(IDC_DIRECTORY, input.strDirectory);
        if (!input.strShutoff.isEmpty())
            pDlg->SetDlgItemText(IDC_AUTO_SHUTOFF, input.strShutoff);
        pDlg->accept();
    });
}
} // namespace

TEST_F(CRecorderDlgTest, OptionsOkWithoutChangesWritesAndAllocatesNothing) {
    QFile::remove(QString::fromStdString(SettingsFile()));
    std::vector<uint32_t> asked;
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    m_pDlg->SetRingAllocator([&](uint32_t nSecs) {
        asked.push_back(nSecs);
        return CCaptureRing::AllocateRing(nSecs);
    });
    Run([&] {
        Arrive(10);
        QString strShown;
        AnswerOptions({}, &strShown);
        Dlg().OnOptions();
        EXPECT_EQ(strShown, "30");
        EXPECT_EQ(Dlg().m_ring.m_nNext, 10u); // the capture was not restarted
        EXPECT_EQ(m_wave.CallCount(EWaveInCall::Stop), 0u);
    });
    EXPECT_EQ(asked, std::vector<uint32_t>{30}); // the start-up ring only
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsFile())));
}

TEST_F(CRecorderDlgTest, OptionsNewWindowRestartsTheCaptureOnANewRingStoredOnceInstalled) {
    const std::string strDir = ScratchDir();
    Run([&] {
        Arrive(50);
        ASSERT_EQ(Dlg().m_ring.BufferedCount(), 50u);
        AnswerOptions({"60", QString(), "25"});
        Dlg().OnOptions();
        // Stopped, the new ring waits in the posted event; nothing stored for it yet.
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        uint32_t nStored = 0;
        EXPECT_FALSE(RegReadDword(kRegWindowSecs, nStored));
        EXPECT_EQ(Dlg().m_nAutoShutoff, 25u);
        EXPECT_TRUE(RegReadDword(kRegAutoShutoff, nStored));
        EXPECT_EQ(nStored, 25u);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 60u);
        EXPECT_EQ(Dlg().m_ring.m_nRingBlocks, 240u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 0u); // the music buffered before is dropped
        EXPECT_TRUE(RegReadDword(kRegWindowSecs, nStored));
        EXPECT_EQ(nStored, 60u);
        EXPECT_NE(Dlg().m_hWaveIn, nullptr);
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Arrive(3), 3u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 3u);
    });
}

TEST_F(CRecorderDlgTest, OptionsNewWindowWithoutMemoryKeepsTheOldRingButStoresTheOtherChanges) {
    const std::string strNewDir = ScratchDir() + "/elsewhere";
    QDir().mkpath(QString::fromStdString(strNewDir));
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    m_pDlg->SetRingAllocator([](uint32_t nSecs) {
        if (nSecs > 30)
            throw std::bad_alloc();
        return CCaptureRing::AllocateRing(nSecs);
    });
    Run([&] {
        Arrive(5);
        m_pUi->ExpectMessage();
        AnswerOptions({"600", QString::fromStdString(strNewDir), "7"});
        Dlg().OnOptions();
        ASSERT_EQ(m_pUi->Calls().size(), 1u);
        EXPECT_EQ(m_pUi->Calls()[0].strText,
                  "Unable to allocate enough memory for new buffer size!  Restoring old buffer "
                  "size.");
        EXPECT_EQ(m_pUi->Calls()[0].strCaption, "Not enough memory");
        EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 30u);
        EXPECT_NE(Dlg().m_hWaveIn, nullptr);
        EXPECT_EQ(Arrive(1), 1u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 6u);
        EXPECT_EQ(Dlg().m_strRecordingDirectory, strNewDir);
    });
    std::string strDir;
    EXPECT_TRUE(RegReadString(kRegRecordingDirectory, strDir));
    EXPECT_EQ(strDir, strNewDir);
    uint32_t nStored = 0;
    EXPECT_TRUE(RegReadDword(kRegAutoShutoff, nStored));
    EXPECT_EQ(nStored, 7u);
    EXPECT_FALSE(RegReadDword(kRegWindowSecs, nStored));
}

// File names are case-sensitive: "Music" and "music" are two directories, and the one typed
// last is where the next recording goes.
TEST_F(CRecorderDlgTest, OptionsDirectoryThatDiffersOnlyInLetterCaseIsStored) {
    const QString strUpper = QString::fromStdString(ScratchDir() + "/Music");
    const QString strLower = QString::fromStdString(ScratchDir() + "/music");
    ASSERT_TRUE(QDir().mkpath(strUpper) && QDir().mkpath(strLower));
    RegWriteString(kRegRecordingDirectory, strUpper.toStdString().c_str());
    Run([&] {
        ASSERT_EQ(Dlg().m_strRecordingDirectory, strUpper.toStdString());
        AnswerOptions({QString(), strLower, QString()});
        Dlg().OnOptions();
        EXPECT_EQ(Dlg().m_strRecordingDirectory, strLower.toStdString());
    });
    std::string strStored;
    EXPECT_TRUE(RegReadString(kRegRecordingDirectory, strStored));
    EXPECT_EQ(strStored, strLower.toStdString());
}

TEST_F(CRecorderDlgTest, OptionsIsUnavailableWhileRecording) {
    Run([&] {
        PressRecord();
        EXPECT_FALSE(Dlg().m_btnOptions->isEnabled());
        ExpectSaveDiscarded();
        PressRecord();
        EXPECT_TRUE(Dlg().m_btnOptions->isEnabled());
    });
}

// A new window chosen while the device is away: the retries stop with the old ring, so no retry
// can open the device on it between the post of the new ring and its handling; the new ring's
// handling tries the capture and, still in the outage, goes on retrying without a message (the
// status line already says that capture resumes by itself), until the device is back.
TEST_F(CRecorderDlgTest, OptionsDuringAnOutageStopsTheRetriesUntilTheNewRingIsIn) {
    const auto retryRunning = [&] {
        for (QTimer* pTimer : Dlg().findChildren<QTimer*>())
            if (pTimer->isActive() && pTimer->interval() == 2000)
                return true;
        return false;
    };
    Run([&] {
        Arrive(5);
        m_wave.SetOpenResult(MMSYSERR_NODRIVER);
        m_wave.PostStopped();
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(retryRunning());
        AnswerOptions({"60", QString(), QString()});
        Dlg().OnOptions();
        EXPECT_FALSE(retryRunning()) << "a retry could start the device on the old ring";
        QCoreApplication::sendPostedEvents(); // the new ring's capture cannot start either
        EXPECT_EQ(Dlg().m_ring.m_nRingBlocks, 240u);
        EXPECT_TRUE(m_pUi->Calls().empty()) << m_pUi->Calls().front().strText.toStdString();
        EXPECT_EQ(Status(), "Device stopped.  Capture resumes when back.");
        EXPECT_TRUE(retryRunning());
        m_wave.SetOpenResult(MMSYSERR_NOERROR);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Dlg().m_hWaveIn != nullptr; }, 5000));
        ExpectEightInFlightFromNext();
        EXPECT_EQ(Arrive(3), 3u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 3u);
    });
}

// Options confirmed where the settings cannot be stored (the settings file replaced by a
// directory): one message says so, and every change applies for this run.
TEST_F(CRecorderDlgTest, OptionsThatCannotBeStoredSaySoOnceAndApplyForThisRun) {
    const QString strNewDir = QString::fromStdString(ScratchDir()) + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(strNewDir));
    Run([&] {
        Arrive(5);
        ASSERT_TRUE(QFile::remove(QString::fromStdString(SettingsFile())));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(SettingsFile())));
        m_pUi->ExpectMessage();
        AnswerOptions({"60", strNewDir, "25"});
        Dlg().OnOptions();
        QCoreApplication::sendPostedEvents(); // the new ring, whose length cannot be stored either
        ASSERT_EQ(m_pUi->Calls().size(), 1u) << "said once";
        EXPECT_EQ(m_pUi->Calls()[0].strText.toStdString(),
                  "The settings could not be saved in '" + SettingsFile() +
                      "'.  They apply until the program ends.");
        EXPECT_EQ(Dlg().m_nAutoShutoff, 25u);
        EXPECT_EQ(Dlg().m_strRecordingDirectory, strNewDir.toStdString());
        EXPECT_EQ(Dlg().m_ring.m_nWindowSecs, 60u);
        EXPECT_NE(Dlg().m_hWaveIn, nullptr);
    });
}
