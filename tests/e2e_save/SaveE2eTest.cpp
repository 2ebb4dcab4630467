// Saving as a user meets it, with the built program driven by real keys: the scenarios are in
// CMakeLists.txt beside this file.

#include "tests/support/ScratchMount.h"
#include "tests/support/e2e/E2e.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using namespace e2e;
using filetest::CScratchMount;

const QString kNoSpaceText = QStringLiteral(
    "There is not enough free space on the disk for '%1'.  The recording was kept; please "
    "choose another place for it.");
const QString kSavingText = QStringLiteral("Saving '%1'...");
const QString kFolderDeletedText =
    QStringLiteral("Recording folder deleted.  Stop saves the take.");

class SaveE2e : public CProgramTest {
protected:
    SaveE2e() { m_strScreenshotDir = ScreenshotRoot() + "/save"; }

    // Types a path into the save dialog and presses Return, without waiting for a save.
    void Choose(const QString& strDialog, const QString& strPath) {
        ASSERT_NO_FATAL_FAILURE(Type(strDialog, strPath));
        ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
    }
    QString WaitForSaveDialog() {
        QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
        EXPECT_FALSE(strDialog.isEmpty())
            << "no save dialog; windows: " << WindowTitles().join(", ").toStdString();
        return strDialog;
    }
};

// A save to a frozen disk shows its progress and its Cancel (Escape) brings the save dialog back
// at once, the disk still frozen; a save to a full disk says so; the take, kept throughout, is
// saved whole where there is room, and the frozen disk's old file is untouched.
TEST_F(SaveE2e, CancelOnAFrozenDiskAndAFullDiskKeepTheTakeUntilItIsSaved) {
    CScratchMount frozen;
    CScratchMount full;
    if (!frozen.Mount(CScratchMount::EKind::LoopExt4, m_tmp.filePath("stick").toStdString(),
                      32u << 20))
        GTEST_SKIP() << frozen.Why();
    if (!full.Mount(CScratchMount::EKind::Tmpfs, m_tmp.filePath("full").toStdString(), 64u << 10))
        GTEST_SKIP() << full.Why();
    const QString strOld = QString::fromStdString(frozen.Dir()) + "/song.wav";
    {
        QFile old(strOld);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older song");
    }
    ::sync();

    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(5, 3));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    QString strDialog = WaitForSaveDialog();
    ASSERT_FALSE(strDialog.isEmpty());

    ASSERT_TRUE(frozen.Freeze());
    const QString strOnStick = QString::fromStdString(frozen.Dir()) + "/new.wav";
    ASSERT_NO_FATAL_FAILURE(Choose(strDialog, strOnStick));
    const QString strProgress = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strProgress.isEmpty())
        << "no progress window; windows: " << WindowTitles().join(", ").toStdString();
    EXPECT_TRUE(WaitForLabel("Vantorel", kSavingText.arg(strOnStick), kWindowTimeoutMs));
    Screenshot("save-progress-on-frozen-disk");
    ASSERT_NO_FATAL_FAILURE(Press(strProgress, "Escape")); // Cancel
    strDialog = WaitForSaveDialog();
    ASSERT_FALSE(strDialog.isEmpty()) << "Cancel did not bring the save dialog back";
    EXPECT_EQ(TempFiles().size(), 1) << "the take went with the cancel";

    const QString strFull = QString::fromStdString(full.Dir()) + "/song.wav";
    ASSERT_NO_FATAL_FAILURE(Choose(strDialog, strFull));
    const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty());
    EXPECT_TRUE(WaitForLabel("Vantorel", kNoSpaceText.arg(strFull), kWindowTimeoutMs));
    Screenshot("no-space-message");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));

    strDialog = WaitForSaveDialog();
    ASSERT_FALSE(strDialog.isEmpty()) << "the message did not bring the save dialog back";
    ASSERT_NO_FATAL_FAILURE(SaveTheCounterAs(strDialog, "kept.wav", 2.5,
                                             "the take saved after a cancel and a full disk"));
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();

    ASSERT_TRUE(frozen.Thaw());
    QFile old(strOld);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("older song"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return QDir(QString::fromStdString(frozen.Dir()))
                       .entryList(QDir::Files | QDir::Hidden)
                       .size() == 1;
        },
        kWindowTimeoutMs))
        << "the cancelled save left a part file";
    EXPECT_TRUE(
        QDir(QString::fromStdString(full.Dir())).entryList(QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The recording directory deleted while the take runs: the status line says so at once, and
// Stop saves the whole take from the open file to the name the user picks.
TEST_F(SaveE2e, ATakeWhoseDirectoryWasDeletedIsSavedWhole) {
    ASSERT_NO_FATAL_FAILURE(LaunchAndRecord(5, 2));
    ASSERT_TRUE(QDir(m_strRecDir).removeRecursively());
    EXPECT_TRUE(WaitForLabel(kMainTitle, kFolderDeletedText, 3000)) << MainLabels();
    Screenshot("folder-deleted");
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    const QString strDialog = WaitForSaveDialog();
    ASSERT_FALSE(strDialog.isEmpty());
    ASSERT_NO_FATAL_FAILURE(SaveTheCounterAs(strDialog, "after-the-folder-went.wav", 2.0,
                                             "the take whose folder was deleted"));
    EXPECT_TRUE(Windows("^Vantorel$").isEmpty()) << "a message blamed the name";
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

} // namespace
