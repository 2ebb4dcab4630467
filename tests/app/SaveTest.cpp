// Saving a take through the save job, on real file systems: a frozen target with the real
// progress dialog's Cancel, a full one, a recording directory that refuses the removal, one
// deleted or renamed during the take, and the endings that must keep a take.

#include "tests/app/RecorderDlgFixture.h"

#include "platform/SaveJob.h"
#include "res/Resource.h"
#include "settings/Settings.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ScratchMount.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using filetest::CScratchMount;

namespace {

QProgressDialog* VisibleSaveProgress() {
    auto* p = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    return p && p->objectName() == "saveProgress" && p->isVisible() ? p : nullptr;
}

// Makes a directory immutable (chattr +i) for its lifetime: nothing in it can be removed.
class CImmutableDir {
public:
    explicit CImmutableDir(std::string strDir) : m_strDir(std::move(strDir)) {
        m_bOn = filetest::SetImmutable(m_strDir, true);
    }
    ~CImmutableDir() {
        if (m_bOn)
            filetest::SetImmutable(m_strDir, false);
    }
    bool On() const { return m_bOn; }

private:
    std::string m_strDir;
    bool m_bOn = false;
};

bool HasPartFile(const std::string& strDir) {
    for (const std::string& strName : filetest::Entries(strDir))
        if (IsSavePartFileName(strName))
            return true;
    return false;
}

class CSaveOnAFrozenDiskTest : public CRecorderDlgTest {
protected:
    // Five blocks recorded, then Stop and the save to strChosen on the frozen disk: fnDuringSave
    // runs while the save job waits on the disk (before the progress dialog shows), then the
    // disk is thawed. Returns once the save has ended.
    void SaveFiveBlocksOnTheFrozenDisk(CScratchMount& frozen, const std::string& strChosen,
                                       const std::function<void()>& fnDuringSave) {
        PressRecord();
        Arrive(5);
        ASSERT_TRUE(frozen.Freeze());
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        QTimer::singleShot(100, &Dlg(), [&frozen, fnDuringSave] {
            fnDuringSave();
            EXPECT_TRUE(frozen.Thaw());
        });
        PressRecord();
    }
};

} // namespace

// A save to a frozen disk: the window goes on taking blocks, the progress dialog comes after
// half a second, and its Cancel brings the save dialog back at once, though the disk is still
// frozen; the file there stays untouched and the take is saved elsewhere.
TEST_F(CRecorderDlgTest, CancelOfASaveToAFrozenDiskBringsTheSaveDialogBackAndTheCaptureGoesOn) {
    CScratchMount frozen;
    MOUNT_OR_SKIP(frozen, CScratchMount::EKind::LoopExt4, ScratchDir() + "/stick", 32u << 20);
    const std::string strOld = frozen.Dir() + "/song.wav";
    ASSERT_TRUE(filetest::WriteAll(strOld, "older song"));
    ::sync();
    const std::string strElsewhere = HomeDir() + "/song.wav";
    ASSERT_EQ(::mkdir(HomeDir().c_str(), 0755), 0);

    bool bShown = false;
    uint32_t nArrivedDuringSave = 0;
    Run([&] {
        PressRecord();
        Arrive(6);
        ASSERT_TRUE(frozen.Freeze());
        m_pUi->ExpectSave(QString::fromStdString(strOld));
        m_pUi->Expect(EModalKind::SaveFile, [&](CModalCall& call) {
            // Back while the disk is frozen still.
            EXPECT_EQ(call.ofn.strFile.toStdString(), strOld);
            call.strChosen = QString::fromStdString(strElsewhere);
            return 1;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QProgressDialog* pProgress = VisibleSaveProgress();
            if (!pProgress || bShown)
                return;
            bShown = true;
            nArrivedDuringSave = Arrive(4);
            // Record waits for the save.
            Dlg().m_btnRecord->click();
            EXPECT_FALSE(Dlg().TakeOpen());
            pProgress->findChild<QPushButton*>()->click();
        });
        poll.start(20);
        PressRecord();
        poll.stop();
        EXPECT_EQ(RecordText(), "&Record");
    });
    EXPECT_TRUE(bShown) << "no progress dialog while the disk was frozen";
    EXPECT_EQ(nArrivedDuringSave, 4u) << "the capture stopped during the save";
    ExpectWavOfBlocks(strElsewhere, 0, 6);
    ASSERT_TRUE(frozen.Thaw());
    EXPECT_TRUE(WaitFor([&] { return !HasPartFile(frozen.Dir()); }, 5000));
    EXPECT_EQ(filetest::ReadText(strOld), "older song");
    EXPECT_EQ(RecordingDirFiles(), std::vector<std::string>{"stick.img"})
        << "the take's file stayed";
}

// Escape (or the close box) while the save job still runs is not lost: the program closes as
// soon as the job has put the file in place.
TEST_F(CSaveOnAFrozenDiskTest, EscapeDuringASaveClosesTheProgramOnceTheSaveEnds) {
    CScratchMount frozen;
    MOUNT_OR_SKIP(frozen, CScratchMount::EKind::LoopExt4, ScratchDir() + "/stick", 32u << 20);
    const std::string strChosen = frozen.Dir() + "/song.wav";
    bool bOpenAfterEscape = false;
    Run([&] {
        ASSERT_NO_FATAL_FAILURE(SaveFiveBlocksOnTheFrozenDisk(frozen, strChosen, [&] {
            Dlg().reject();
            bOpenAfterEscape = Dlg().IsModalRunning();
        }));
        EXPECT_FALSE(Dlg().IsModalRunning()) << "the Escape during the save was lost";
    });
    EXPECT_TRUE(bOpenAfterEscape) << "the program closed before the save ended";
    ExpectWavOfBlocks(strChosen, 0, 5);
    EXPECT_EQ(RecordingDirFiles(), std::vector<std::string>{"stick.img"});
}

// Record pressed while the last take's save still waits on its disk starts the next take as
// soon as that save has ended, with the music buffered meanwhile.
TEST_F(CSaveOnAFrozenDiskTest, RecordPressedDuringASaveStartsTheNextTakeOnceTheSaveEnds) {
    CScratchMount frozen;
    MOUNT_OR_SKIP(frozen, CScratchMount::EKind::LoopExt4, ScratchDir() + "/stick", 32u << 20);
    const std::string strChosen = frozen.Dir() + "/song.wav";
    Run([&] {
        ASSERT_NO_FATAL_FAILURE(
            SaveFiveBlocksOnTheFrozenDisk(frozen, strChosen, [&] { Dlg().OnRecord(); }));
        EXPECT_TRUE(Dlg().TakeOpen()) << "the Record pressed during the save was lost";
        EXPECT_EQ(Dlg().m_btnRecord->text(), "&Stop");
    });
    ExpectWavOfBlocks(strChosen, 0, 5);
}

// Every failure says what failed; the recording stays and the dialog asks again.
TEST_F(CRecorderDlgTest, ASaveToAFullOrReadOnlyDiskSaysWhatFailedAndAsksAgain) {
    struct Case {
        const char* pszName;
        CScratchMount::EKind eKind;
        const char* pszText;
    };
    for (const Case& c :
         {Case{"full", CScratchMount::EKind::Tmpfs,
               "There is not enough free space on the disk for '%1'.  The recording was kept; "
               "please choose another place for it."},
          Case{"read-only", CScratchMount::EKind::ReadOnlyTmpfs,
               "'%1' is on a disk that can only be read.  The recording was kept; please choose "
               "another place for it."}}) {
        SCOPED_TRACE(c.pszName);
        CScratchMount disk;
        MOUNT_OR_SKIP(disk, c.eKind, ScratchDir() + "/" + c.pszName, 256u << 10);
        const std::string strOld = disk.Dir() + "/old.wav";
        ASSERT_TRUE(filetest::WriteAll(strOld, "older song"));
        if (c.eKind == CScratchMount::EKind::ReadOnlyTmpfs) {
            ASSERT_TRUE(disk.RemountReadOnly());
        }
        const std::string strGood = ScratchDir() + "/" + c.pszName + ".wav";
        StartTheNextCase();
        Run([&] {
            PressRecord();
            Arrive(12); // 529 200 bytes: twice the disk
            for (const std::string& strTarget : {strOld, disk.Dir() + "/new.wav"}) {
                m_pUi->ExpectSave(QString::fromStdString(strTarget));
                m_pUi->ExpectMessage();
            }
            m_pUi->ExpectSave(QString::fromStdString(strGood));
            PressRecord();
        });
        const auto& calls = m_pUi->Calls();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[1].strText, QString(c.pszText).arg(QString::fromStdString(strOld)));
        EXPECT_EQ(calls[3].strText,
                  QString(c.pszText).arg(QString::fromStdString(disk.Dir() + "/new.wav")));
        EXPECT_EQ(filetest::ReadText(strOld), "older song");
        EXPECT_FALSE(filetest::Exists(disk.Dir() + "/new.wav"));
        EXPECT_FALSE(HasPartFile(disk.Dir()));
        ExpectWavOfBlocks(strGood, 0, 12);
        EXPECT_TRUE(m_pUi->Failures().isEmpty()) << m_pUi->Failures().join("\n").toStdString();
    }
}

// A copy saved, but the recording directory refuses the removal (immutable): the user is told,
// and the emptied temporary file is not offered at the next start.
TEST_F(CRecorderDlgTest, ATemporaryFileThatCannotBeRemovedIsSaidAndNotOfferedAgain) {
    const std::string strRecDir = ScratchDir() + "/rec";
    ASSERT_EQ(::mkdir(strRecDir.c_str(), 0755), 0);
    RegWriteString(kRegRecordingDirectory, strRecDir.c_str());
    CScratchMount other;
    MOUNT_OR_SKIP(other, CScratchMount::EKind::Tmpfs, ScratchDir() + "/other", 4u << 20);
    const std::string strChosen = other.Dir() + "/song.wav";
    std::string strTemp;
    Run([&] {
        PressRecord();
        Arrive(5);
        strTemp = Dlg().m_file.m_strTempFile;
        CImmutableDir immutable(strRecDir);
        if (!immutable.On()) {
            ExpectSaveDiscarded();
            PressRecord();
            return;
        }
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        m_pUi->ExpectMessage();
        PressRecord();
    });
    if (m_pUi->Calls().size() != 2u || m_pUi->Calls()[1].eKind != EModalKind::MessageBox)
        GTEST_SKIP() << "cannot make a directory immutable here";
    EXPECT_EQ(m_pUi->Calls()[1].strText.toStdString(),
              "The recording was saved as '" + strChosen + "', but its temporary file '" + strTemp +
                  "' could not be removed (Operation not permitted).  It was emptied, "
                  "so it will not be offered again.");
    ExpectWavOfBlocks(strChosen, 0, 5);
    EXPECT_EQ(filetest::FileSize(strTemp), 0u);

    // The next start offers nothing.
    m_pDlg.reset();
    Run([&] { Drain(100); });
    EXPECT_EQ(m_pUi->Calls().size(), 2u);
}

// The recording directory deleted or renamed during the take: the take is saved from the open
// file to the name the user picks.
TEST_F(CRecorderDlgTest, ATakeWhoseDirectoryWentDuringTheTakeIsSaved) {
    for (const bool bRenamed : {false, true}) {
        SCOPED_TRACE(bRenamed ? "renamed" : "deleted");
        const std::string strRecDir = ScratchDir() + "/rec";
        const std::string strMoved = ScratchDir() + "/moved";
        ASSERT_EQ(::mkdir(strRecDir.c_str(), 0755), 0);
        RegWriteString(kRegRecordingDirectory, strRecDir.c_str());
        const std::string strChosen = ScratchDir() + (bRenamed ? "/r.wav" : "/d.wav");
        m_pDlg.reset();
        m_nNextBlock = 0;
        Run([&] {
            PressRecord();
            Arrive(3);
            if (bRenamed) {
                ASSERT_EQ(::rename(strRecDir.c_str(), strMoved.c_str()), 0);
            } else {
                ASSERT_EQ(::unlink(Dlg().m_file.m_strTempFile.c_str()), 0);
                ASSERT_EQ(::rmdir(strRecDir.c_str()), 0);
            }
            // Said at once, and in turn with the elapsed time.
            const QString strNotice = bRenamed ? "Recording folder moved.  Stop saves the take."
                                               : "Recording folder deleted.  Stop saves the take.";
            EXPECT_TRUE(WaitFor([&] { return Status() == strNotice; }, 2000))
                << Status().toStdString();
            Arrive(4);
            m_pUi->ExpectSave(QString::fromStdString(strChosen));
            PressRecord();
        });
        ExpectWavOfBlocks(strChosen, 0, 7);
        EXPECT_TRUE(m_pUi->Failures().isEmpty()) << "the name was blamed";
        if (bRenamed) {
            EXPECT_TRUE(filetest::Entries(strMoved).empty());
            ASSERT_EQ(::rmdir(strMoved.c_str()), 0);
        }
    }
}

// Only the user's discard deletes a take: a dialog ended from outside (the application quitting,
// a loop ended by another) keeps it for the next start, in the recording directory also when
// that was deleted or renamed during the take.
TEST_F(CRecorderDlgTest, ADialogEndedFromOutsideKeepsTheTakeWhereTheNextStartLooks) {
    const std::string strRecDir = ScratchDir() + "/rec";
    RegWriteString(kRegRecordingDirectory, strRecDir.c_str());
    for (const char* pszCase : {"in place", "folder renamed", "folder deleted"}) {
        SCOPED_TRACE(pszCase);
        const std::string strCase = pszCase;
        ASSERT_EQ(::mkdir(strRecDir.c_str(), 0755), 0);
        m_pDlg.reset();
        m_nNextBlock = 0;
        Run([&] {
            Dlg().OnRecord();
            Arrive(2);
            if (strCase == "folder renamed") {
                ASSERT_EQ(::rename(strRecDir.c_str(), (ScratchDir() + "/moved").c_str()), 0);
            } else if (strCase == "folder deleted") {
                ASSERT_EQ(::unlink(Dlg().m_file.m_strTempFile.c_str()), 0);
                ASSERT_EQ(::rmdir(strRecDir.c_str()), 0);
            }
            Arrive(2);
            Dlg().EndDialog(IDCANCEL);
        });
        m_pDlg.reset();
        std::vector<std::string> takes;
        for (const std::string& strName : filetest::Entries(strRecDir))
            takes.push_back(strName);
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_EQ(takes[0].substr(0, 3), "kvt");
        ExpectWavOfBlocks(strRecDir + "/" + takes[0], 0, 4);
        if (strCase == "folder renamed") {
            EXPECT_TRUE(filetest::Entries(ScratchDir() + "/moved").empty());
            ASSERT_EQ(::rmdir((ScratchDir() + "/moved").c_str()), 0);
        }
        ASSERT_EQ(::unlink((strRecDir + "/" + takes[0]).c_str()), 0);
        ASSERT_EQ(::rmdir(strRecDir.c_str()), 0);
    }
}
