// No take is lost by accident: a reflexive key in a question, a cancelled save dialog, the
// temporary file chosen as the name, a repair that fails, or a polite kill of the program.

#include "tests/app/RecorderDlgFixture.h"

#include "recording/UnsavedRecordings.h"
#include "res/Resource.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {
constexpr char kDiscardQuestion[] = "A recording is in progress.  Stop and discard it?";
constexpr char kDiscardTake[] = "Discard this recording?";

bool Exists(const std::string& strPath) {
    return QFile::exists(QString::fromStdString(strPath));
}

// What the real message box did with one key: its text, which button was the default, and what
// it answered.
struct CKeyedBox {
    QString strText;
    QString strDefault;
    bool bClosedByKey = false;
};

// Presses nKey in the next real message box that opens. A box that the key does not close is
// closed with No, so a failing test does not hang.
void PressInNextMessageBox(Qt::Key nKey, CKeyedBox& result) {
    auto* pTimer = new QTimer(qApp);
    QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, nKey, &result] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        pTimer->stop();
        pTimer->deleteLater();
        result.strText = pBox->text();
        if (QPushButton* pDefault = pBox->defaultButton())
            result.strDefault = pDefault->text().remove(u'&');
        QTest::keyClick(pBox, nKey);
        result.bClosedByKey = !pBox->isVisible();
        if (!result.bClosedByKey)
            pBox->button(QMessageBox::No)->click();
    });
    pTimer->start(10);
}

} // namespace

// Escape during a recording asks before the take is thrown away; Return and Escape in that
// question, pressed in the real message box, both answer No and the recording goes on.
TEST_F(CRecorderDlgTest, EscapeThenReturnOrEscapeDuringARecordingKeepsRecording) {
    m_pUi.reset(); // the real message boxes
    Run([&] {
        PressRecord();
        Arrive(4);
        for (const Qt::Key nAnswerKey : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(nAnswerKey == Qt::Key_Return ? "Return" : "Escape");
            CKeyedBox box;
            PressInNextMessageBox(nAnswerKey, box);
            QTest::keyClick(&Dlg(), Qt::Key_Escape);
            // In the language of the tests (English unless VANTOREL_TEST_LANGUAGE says).
            EXPECT_EQ(box.strText, QCoreApplication::translate("CRecorderDlg", kDiscardQuestion));
            EXPECT_EQ(box.strDefault,
                      QCoreApplication::translate("QPlatformTheme", "&No").remove(u'&'));
            EXPECT_TRUE(box.bClosedByKey);
            EXPECT_TRUE(Dlg().isVisible()) << "the program closed";
            EXPECT_TRUE(Dlg().TakeOpen()) << "the recording was discarded";
            EXPECT_EQ(Arrive(2), 2u);
        }
        EXPECT_EQ(RecordingDirFiles().size(), 1u);
    });
}

// Cancel in the save dialog asks first; No, the default, goes back to the save dialog, and the
// take is saved whole.
TEST_F(CRecorderDlgTest, CancellingTheSaveDialogAsksAndNoReturnsToIt) {
    const std::string strChosen = ScratchDir() + "/second-try.wav";
    Run([&] {
        PressRecord();
        Arrive(5);
        m_pUi->ExpectSaveCancel();
        m_pUi->ExpectMessage(IDNO);
        m_pUi->ExpectSaveCancel();
        m_pUi->ExpectMessage(IDNO);
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
        EXPECT_EQ(RecordText(), "&Record");
    });
    const auto& calls = m_pUi->Calls();
    ASSERT_EQ(calls.size(), 5u);
    for (const size_t i : {1u, 3u}) {
        EXPECT_EQ(calls[i].eKind, EModalKind::MessageBox);
        EXPECT_EQ(calls[i].strText, kDiscardTake);
        EXPECT_EQ(calls[i].nType & MB_TYPEMASK, MB_YESNO);
        EXPECT_EQ(calls[i].nType & MB_DEFMASK, MB_DEFBUTTON2) << "Yes is the default";
    }
    EXPECT_EQ(calls[4].eKind, EModalKind::SaveFile);
    ExpectWavOfBlocks(strChosen, 0, 5);
    EXPECT_EQ(RecordingDirFiles(), std::vector<std::string>{"second-try.wav"});
}

TEST_F(CRecorderDlgTest, CancellingTheSaveDialogAndAnsweringYesDeletesTheTake) {
    Run([&] {
        PressRecord();
        Arrive(3);
        ExpectSaveDiscarded();
        PressRecord();
        ASSERT_EQ(m_pUi->Calls().size(), 2u);
        EXPECT_EQ(m_pUi->Calls()[1].strText, kDiscardTake);
        EXPECT_EQ(RecordText(), "&Record");
    });
    EXPECT_TRUE(RecordingDirFiles().empty());
}

// The temporary file chosen as the name (confirmed as a replacement in the save dialog): it is
// refused with a message and the dialog comes again; the take is never deleted. The path is
// compared as a file, not as a text.
TEST_F(CRecorderDlgTest, TheTemporaryFileChosenAsTheNameIsRefusedAndTheDialogComesAgain) {
    QDir().mkpath(QString::fromStdString(ScratchDir() + "/sub"));
    Run([&] {
        for (const char* pszSpelling : {"", "/.", "/sub/.."}) {
            SCOPED_TRACE(pszSpelling);
            const uint32_t nFirst = NextCounter();
            PressRecord();
            Arrive(6);
            const std::string strTemp = Dlg().m_file.m_strTempFile;
            const size_t nSlash = strTemp.find_last_of('/');
            const std::string strAsChosen =
                strTemp.substr(0, nSlash) + pszSpelling + strTemp.substr(nSlash);
            const std::string strGood = ScratchDir() + "/take.wav";
            m_pUi->ExpectSave(QString::fromStdString(strAsChosen));
            m_pUi->ExpectMessage();
            m_pUi->ExpectSave(QString::fromStdString(strGood));
            PressRecord();

            const auto& calls = m_pUi->Calls();
            ASSERT_GE(calls.size(), 3u);
            const CModalCall& refusal = calls[calls.size() - 2];
            EXPECT_EQ(refusal.strText.toStdString(),
                      "'" + strAsChosen +
                          "' is the recording's own temporary file.  Please choose another name.");
            EXPECT_EQ(calls.back().ofn.strFile.toStdString(), strAsChosen);
            // A later take begins with every block buffered before it (the ring holds them all).
            ExpectWavOfBlocks(strGood, 0, nFirst + 6);
            EXPECT_FALSE(Exists(strTemp));
            QFile::remove(QString::fromStdString(strGood));
        }
    });
}

// Yes on the crash-recovery offer, and the repair cannot be done (the file was changed under
// the question into one that is no recording of the capture format; the recorder holds the
// file's lock while it offers it, so no other program can take it instead): the file stays as it
// was, and a message says so; no save dialog.
TEST_F(CRecorderDlgTest, ARecoveredRecordingThatCannotBeRepairedIsKeptAndTheUserTold) {
    const std::string strLeft = ScratchDir() + "/kvt5678.tmp";
    WriteCrashedRecording(strLeft, 4, 0);
    std::vector<uint8_t> changed = ReadFileBytes(strLeft);
    std::memcpy(changed.data() + 8, "JUNK", 4); // the "WAVE" form type
    m_pUi->Expect(EModalKind::MessageBox, [&](CModalCall&) {
        const int fd = ::open(strLeft.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, "JUNK", 4, 8), 4);
        ::close(fd);
        return IDYES;
    });
    m_pUi->ExpectMessage();
    Run([&] { QCoreApplication::processEvents(); });
    const auto& calls = m_pUi->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].strText.toStdString(),
              "The recording '" + strLeft +
                  "' could not be made ready for saving.  It was kept as it is and will be "
                  "offered again at the next start.");
    EXPECT_EQ(calls[1].nType & MB_TYPEMASK, MB_OK);
    EXPECT_EQ(ReadFileBytes(strLeft), changed);
    // Offered again once it can be repaired.
    const int fd = ::open(strLeft.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, "WAVE", 4, 8), 4);
    ::close(fd);
    EXPECT_EQ(FindUnsavedRecordings(ScratchDir()).size(), 1u);
}

// A polite kill: the open recording is finished with every pending block (the pre-roll that
// the two-blocks-per-arrival pacing had not yet written included), and kept for the next start.
TEST_F(CRecorderDlgTest, KeepingTheRecordingForExitWritesEveryPendingBlockAndKeepsTheFile) {
    std::string strTemp;
    Run([&] {
        Arrive(100); // the pre-roll
        PressRecord();
        Arrive(16); // 32 blocks written of the 116 complete
        strTemp = Dlg().m_file.m_strTempFile;
        Dlg().KeepRecordingForExit();
        EXPECT_FALSE(Dlg().TakeOpen());
        EXPECT_TRUE(Dlg().m_file.m_strTempFile.empty());
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
    });
    m_pDlg.reset();
    ASSERT_TRUE(Exists(strTemp)) << "the teardown deleted the kept recording";
    ExpectWavOfBlocks(strTemp, 0, 116);
    const std::vector<CUnsavedRecording> found = FindUnsavedRecordings(ScratchDir());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].strPath, strTemp);
    EXPECT_EQ(found[0].nDataBytes, 116u * kBlockBytes);
}
