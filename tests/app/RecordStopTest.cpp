// Record, Stop and saving, with the scripted device and the save dialog answered by the test.

#include "tests/app/RecorderDlgFixture.h"

#include "res/Resource.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

namespace {
constexpr char kBeginFailed[] =
    "There was an error trying to write to file!  Please be sure that you have enough disk space "
    "and that the file is not write-protected.";
constexpr char kWriteFailed[] =
    "Error writing to recording file.  You may have run out of disk space.";

bool Exists(const std::string& strPath) {
    return QFile::exists(QString::fromStdString(strPath));
}

// Lowers the file-size limit of this process for its lifetime, so that the recording file's
// writes come back short from the kernel as they would on a full disk.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};
} // namespace

TEST_F(CRecorderDlgTest, RecordOnAnEmptyRingThenStopSavesEveryBlockThatCompleted) {
    const std::string strChosen = ScratchDir() + "/song.wav";
    Run([&] {
        PressRecord();
        EXPECT_EQ(RecordText(), "&Stop");
        EXPECT_FALSE(OptionsEnabled());
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 0u);
        Arrive(10);
        const std::string strTemp = Dlg().m_file.m_strTempFile;
        EXPECT_EQ(QFileInfo(QString::fromStdString(strTemp)).fileName().left(3), "kvt");
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
        EXPECT_EQ(RecordText(), "&Record");
        EXPECT_TRUE(OptionsEnabled());
        EXPECT_FALSE(Exists(strTemp));
        EXPECT_TRUE(Dlg().m_file.m_strTempFile.empty());
        // The request as the save dialog got it.
        const OPENFILENAME& ofn = m_pUi->Calls().back().ofn;
        EXPECT_EQ(ofn.strDefExt, "wav");
        EXPECT_EQ(ofn.Flags, unsigned(OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY));
        EXPECT_EQ(ofn.strInitialDir.toStdString(), ScratchDir());
        // The name offered is the local time of the take's first frame, to the second.
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.wav$)")
                        .match(ofn.strFile)
                        .hasMatch())
            << ofn.strFile.toStdString();
        // WAV first and selected, the other types the libraries write, "All files" last.
        ASSERT_EQ(ofn.filters.size(), 6);
        EXPECT_EQ(ofn.filters[0].first, "Wave Files");
        EXPECT_EQ(ofn.filters[0].second, "*.wav");
        EXPECT_EQ(ofn.filters[1].second, "*.flac");
        EXPECT_EQ(ofn.filters[5].first, "All files");
        EXPECT_EQ(ofn.filters[5].second, "*.*");
        EXPECT_EQ(ofn.nFilterIndex, 1);
    });
    ExpectWavOfBlocks(strChosen, 0, 10);
}

TEST_F(CRecorderDlgTest, RecordOnAFullRingStartsWithTheBufferedPastAndShowsElapsedTime) {
    const std::string strChosen = ScratchDir() + "/late.wav";
    Run([&] {
        Arrive(200); // far more than the ring holds: 112 blocks of pre-roll remain
        PressRecord();
        EXPECT_EQ(Dlg().m_file.m_nBlocksRecorded, 112u);
        Dlg().SetDlgItemText(IDC_STATUS, "unchanged");
        Arrive(7);
        EXPECT_EQ(Status(), "unchanged");
        Arrive(1); // b = 120
        EXPECT_EQ(Status(), "00:30 of music recorded...");
        Arrive(20);
        EXPECT_EQ(Status(), "00:35 of music recorded...");
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
        EXPECT_EQ(Status(), "00:35 of music recorded...");
    });
    // Blocks 88 .. 199 were buffered at the press; 28 more completed before Stop.
    ExpectWavOfBlocks(strChosen, 88, 112 + 28);
}

TEST_F(CRecorderDlgTest, ElapsedTimeTakesAsManyMinuteDigitsAsItNeeds) {
    RegWriteDword(kRegAutoShutoff, 1440);
    Run([&] {
        PressRecord();
        Dlg().m_file.m_nBlocksRecorded = 23998;
        Arrive(1);
        EXPECT_NE(Status(), "100:00 of music recorded...");
        Arrive(1);
        EXPECT_EQ(Status(), "100:00 of music recorded...");
        ExpectSaveDiscarded();
        PressRecord();
    });
}

TEST_F(CRecorderDlgTest, AutomaticShutOffStopsAfterOneMinuteMoreThanSet) {
    RegWriteDword(kRegAutoShutoff, 1);
    const std::string strChosen = ScratchDir() + "/auto.wav";
    Run([&] {
        PressRecord();
        Arrive(240);
        EXPECT_EQ(Status(), "01:00 of music recorded...");
        EXPECT_EQ(RecordText(), "&Stop");
        QString strStatusAtDialog;
        m_pUi->Expect(EModalKind::SaveFile, [&](CModalCall& call) {
            strStatusAtDialog = Status();
            call.strChosen = QString::fromStdString(strChosen);
            return 1;
        });
        Arrive(240);
        EXPECT_EQ(strStatusAtDialog, "02:00 of music recorded...");
        EXPECT_EQ(Status(), "Recording automatically shut off.");
        EXPECT_EQ(RecordText(), "&Record");
    });
    // The block that made it two minutes is the take's last.
    ExpectWavOfBlocks(strChosen, 0, 480);
}

TEST_F(CRecorderDlgTest, CancellingTheSaveDialogDeletesTheTemporaryFile) {
    Run([&] {
        PressRecord();
        Arrive(3);
        const std::string strTemp = Dlg().m_file.m_strTempFile;
        ExpectSaveDiscarded();
        PressRecord();
        EXPECT_FALSE(Exists(strTemp));
        EXPECT_EQ(RecordText(), "&Record");
        EXPECT_TRUE(OptionsEnabled());
    });
    EXPECT_TRUE(RecordingDirFiles().empty());
}

// On the same file system the confirmed replacement is one rename: the take's own file takes
// the name (nothing copied), with the permissions of the file it replaces.
TEST_F(CRecorderDlgTest, AnExistingFileIsReplacedByARenameAndKeepsItsPermissions) {
    const std::string strChosen = ScratchDir() + "/existing.wav";
    std::ofstream(strChosen) << "an older recording";
    ASSERT_EQ(::chmod(strChosen.c_str(), 0600), 0);
    struct stat take {};
    Run([&] {
        PressRecord();
        Arrive(4);
        ASSERT_EQ(::stat(Dlg().m_file.m_strTempFile.c_str(), &take), 0);
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    ExpectWavOfBlocks(strChosen, 0, 4);
    EXPECT_EQ(RecordingDirFiles(), std::vector<std::string>{"existing.wav"});
    struct stat saved {};
    ASSERT_EQ(::stat(strChosen.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_ino, take.st_ino);
    EXPECT_EQ(saved.st_mode & 07777, 0600u);
}

TEST_F(CRecorderDlgTest, AChosenPathInAMissingDirectorySaysSoAndAsksAgain) {
    const std::string strBad = ScratchDir() + "/no/such/dir/x.wav";
    const std::string strGood = ScratchDir() + "/x.wav";
    std::string strTemp;
    Run([&] {
        PressRecord();
        Arrive(2);
        strTemp = Dlg().m_file.m_strTempFile;
        m_pUi->ExpectSave(QString::fromStdString(strBad));
        m_pUi->ExpectMessage();
        m_pUi->ExpectSave(QString::fromStdString(strGood));
        PressRecord();
    });
    const auto& calls = m_pUi->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].strText.toStdString(),
              "The folder of '" + strBad +
                  "' does not exist.  The recording was kept; please choose an existing folder.");
    EXPECT_EQ(calls[1].strCaption, "Vantorel");
    EXPECT_EQ(calls[2].ofn.strFile.toStdString(), strBad);
    ExpectWavOfBlocks(strGood, 0, 2);
}

TEST_F(CRecorderDlgTest, ABeginThatFailsLeavesTheProgramIdle) {
    RegWriteString(kRegRecordingDirectory, (ScratchDir() + "/missing").c_str());
    Run([&] {
        m_pUi->ExpectMessage();
        PressRecord();
        ASSERT_EQ(m_pUi->Calls().size(), 1u);
        EXPECT_EQ(m_pUi->Calls()[0].strText, kBeginFailed);
        EXPECT_EQ(m_pUi->Calls()[0].strCaption, "File writing error");
        EXPECT_EQ(RecordText(), "&Record");
        EXPECT_TRUE(OptionsEnabled());
        EXPECT_FALSE(Dlg().TakeOpen());
    });
}

TEST_F(CRecorderDlgTest, AWriteThatComesBackShortEndsTheRecordingAndOffersWhatWasWritten) {
    const std::string strChosen = ScratchDir() + "/partial.wav";
    Run([&] {
        PressRecord();
        Arrive(3); // blocks 0 and 1 written; 2 pending
        {
            // Room for the header, three whole blocks and 1000 bytes of the fourth.
            CFileSizeLimit limit(44 + 3 * kBlockBytes + 1000);
            m_pUi->ExpectMessage();
            m_pUi->ExpectSave(QString::fromStdString(strChosen));
            Arrive(3);
        }
        ASSERT_GE(m_pUi->Calls().size(), 2u);
        EXPECT_EQ(m_pUi->Calls()[0].strText, kWriteFailed);
        EXPECT_EQ(m_pUi->Calls()[0].strCaption, "Vantorel");
        EXPECT_EQ(RecordText(), "&Record");
        EXPECT_TRUE(OptionsEnabled());
        EXPECT_FALSE(Dlg().TakeOpen());
        // Capture goes on, and the next recording works.
        EXPECT_EQ(Arrive(2), 2u);
        PressRecord();
        EXPECT_TRUE(Dlg().TakeOpen());
        ExpectSaveDiscarded();
        PressRecord();
    });
    const std::vector<uint8_t> bytes = ReadFileBytes(strChosen);
    ASSERT_GE(bytes.size(), 44u + 3 * kBlockBytes);
    uint32_t nData = 0, nRiff = 0;
    std::memcpy(&nRiff, &bytes[4], 4);
    std::memcpy(&nData, &bytes[40], 4);
    // The part of the fourth block that reached the disk is cut off: whole blocks only.
    EXPECT_EQ(nData, 3 * kBlockBytes);
    EXPECT_EQ(bytes.size(), 44u + nData);
    EXPECT_EQ(nRiff, bytes.size() - 8);
}

TEST_F(CRecorderDlgTest, TheWavSizeLimitStopsTheRecordingWithWholeBlocks) {
    Run([&] {
        PressRecord();
        // Start the file two blocks short of the limit.
        ASSERT_TRUE(Dlg().m_file.SkipSilentBlocksForTest(CRecordingFile::kMaxBlocks - 2));
        ExpectSaveDiscarded();
        Arrive(4);
        EXPECT_EQ(Status(), "Recording stopped at the WAV file size limit.");
        EXPECT_EQ(RecordText(), "&Record");
        EXPECT_FALSE(Dlg().TakeOpen());
    });
}

TEST_F(CRecorderDlgTest, ClosingDuringARecordingAsksAndNoKeepsRecording) {
    Run([&] {
        PressRecord();
        Arrive(2);
        m_pUi->ExpectMessage(IDNO);
        Dlg().reject();
        EXPECT_TRUE(Dlg().isVisible());
        EXPECT_TRUE(Dlg().TakeOpen());
        ASSERT_EQ(m_pUi->Calls().size(), 1u);
        EXPECT_EQ(m_pUi->Calls()[0].strText, "A recording is in progress.  Stop and discard it?");
        EXPECT_EQ(m_pUi->Calls()[0].nType & MB_TYPEMASK, MB_YESNO);
        EXPECT_EQ(Arrive(2), 2u);
        m_pUi->ExpectMessage(IDYES);
        Dlg().reject();
    });
    m_pDlg.reset();
    EXPECT_TRUE(RecordingDirFiles().empty()) << "the discarded recording's file remained";
}

// The program stalls (a busy machine, a slow disk, a debugger) right after handling a block of
// a recording, while the device goes on filling every block queued to it; the blocks then come
// in a burst. Whatever the window, the file holds every block once, in the order it was played.
class CStallTest : public CRecorderDlgTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CStallTest, AStallDuringARecordingKeepsTheFileInOrder) {
    RegWriteDword(kRegWindowSecs, GetParam());
    const std::string strChosen = ScratchDir() + "/stall.wav";
    uint32_t nPreroll = 0;
    Run([&] {
        Arrive(30);
        PressRecord();
        nPreroll = Dlg().m_file.m_nBlocksRecorded;
        Arrive(1);
        for (int nStall = 0; nStall < 3; ++nStall) {
            for (uint32_t k = 0; k < kHeadersInFlight; ++k) {
                ASSERT_TRUE(m_wave.CompleteHead(CounterBlock(m_nNextBlock), kBlockBytes));
                ++m_nNextBlock;
            }
            QCoreApplication::sendPostedEvents();
            Arrive(1);
        }
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
    });
    ExpectWavOfBlocks(strChosen, 30 - nPreroll, nPreroll + 1 + 3 * 9);
}

INSTANTIATE_TEST_SUITE_P(Windows, CStallTest, ::testing::Values(1u, 2u, 3u, 30u),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });
