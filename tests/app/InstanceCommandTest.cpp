// The main dialog driven from outside its window: the commands of later starts press
// Record/Stop as the user would, a start with --record records with the capture's first block,
// and the save dialog offers the take under the time its first frame was played.

#include "tests/app/RecorderDlgFixture.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

namespace {

struct CCommandCase {
    const char* pszLabel;
    bool bRecording; // before the command
    EInstanceCommand eCommand;
    bool bRecordingAfter;
    bool bSaveDialog; // the command stopped the take: the save dialog opened
};

void PrintTo(const CCommandCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

class CInstanceCommandTest : public CRecorderDlgTest,
                             public ::testing::WithParamInterface<CCommandCase> {};

TEST_P(CInstanceCommandTest, PressesRecordStopAsTheUserWould) {
    const CCommandCase& c = GetParam();
    const std::string strChosen = ScratchDir() + "/commanded.wav";
    Run([&] {
        Arrive(6);
        if (c.bRecording) {
            PressRecord();
            Arrive(3);
        }
        if (c.bSaveDialog)
            m_pUi->ExpectSave(QString::fromStdString(strChosen));
        Dlg().OnInstanceCommand(c.eCommand);
        WaitForDisk();
        EXPECT_EQ(Dlg().TakeOpen(), c.bRecordingAfter);
        EXPECT_EQ(RecordText(), c.bRecordingAfter ? "&Stop" : "&Record");
        EXPECT_EQ(m_pUi->Calls().size(), c.bSaveDialog ? 1u : 0u);
        if (c.bRecordingAfter) {
            Arrive(2);
            ExpectSaveDiscarded();
            PressRecord();
        }
    });
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(strChosen)), c.bSaveDialog);
    if (c.bSaveDialog)
        ExpectWavOfBlocks(strChosen, 0, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CInstanceCommandTest,
    ::testing::Values(
        CCommandCase{"RecordWhenIdle", false, EInstanceCommand::Record, true, false},
        CCommandCase{"RecordWhileRecordingChangesNothing", true, EInstanceCommand::Record, true,
                     false},
        CCommandCase{"StopWhenIdleChangesNothing", false, EInstanceCommand::Stop, false, false},
        CCommandCase{"StopWhileRecordingSaves", true, EInstanceCommand::Stop, false, true},
        CCommandCase{"ToggleWhenIdleRecords", false, EInstanceCommand::Toggle, true, false},
        CCommandCase{"ToggleWhileRecordingSaves", true, EInstanceCommand::Toggle, false, true},
        CCommandCase{"ActivateOnlyShowsTheWindow", true, EInstanceCommand::Activate, true, false}),
    [](const auto& info) { return std::string(info.param.pszLabel); });

// While a box or dialog of the program is open the button cannot be pressed, so neither can a
// command press it; the open one is brought forward instead.
TEST_F(CRecorderDlgTest, ACommandWhileAnotherDialogIsOpenPressesNothing) {
    Run([&] {
        Arrive(4);
        {
            QDialog other(&Dlg());
            other.setWindowModality(Qt::ApplicationModal);
            other.show();
            ASSERT_EQ(QApplication::activeModalWidget(), &other);
            Dlg().OnInstanceCommand(EInstanceCommand::Toggle);
            WaitForDisk();
            Dlg().OnInstanceCommand(EInstanceCommand::Record);
            WaitForDisk();
            EXPECT_FALSE(Dlg().TakeOpen());
            EXPECT_TRUE(other.isVisible());
        }
        Dlg().OnInstanceCommand(EInstanceCommand::Toggle);
        WaitForDisk();
        EXPECT_TRUE(Dlg().TakeOpen());
        ExpectSaveDiscarded();
        PressRecord();
    });
}

TEST_F(CRecorderDlgTest, ActivateRestoresAMinimisedWindow) {
    Run([&] {
        Dlg().showMinimized();
        Dlg().OnInstanceCommand(EInstanceCommand::Activate);
        WaitForDisk();
        EXPECT_FALSE(Dlg().isMinimized());
        EXPECT_TRUE(Dlg().isVisible());
    });
}

// Started with --record: nothing can be recorded before the capture delivers; its first block
// starts the take, and that block is the take's first.
TEST_F(CRecorderDlgTest, RecordAtStartBeginsWithTheCapturesFirstBlock) {
    const std::string strChosen = ScratchDir() + "/at-start.wav";
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    Dlg().RecordWhenCaptureRuns();
    Run([&] {
        EXPECT_FALSE(Dlg().TakeOpen());
        EXPECT_TRUE(RecordingDirFiles().empty());
        Arrive(1);
        ASSERT_TRUE(Dlg().TakeOpen());
        EXPECT_EQ(RecordText(), "&Stop");
        Arrive(5);
        m_pUi->ExpectSave(QString::fromStdString(strChosen));
        PressRecord();
        // Once only: a later take is the user's to start.
        Arrive(3);
        EXPECT_FALSE(Dlg().TakeOpen());
    });
    ExpectWavOfBlocks(strChosen, 0, 6);
}

// Commands that come while a recorder started to record still waits for its capture's first
// block are applied after that Record, in the order they came: "--record" then "--stop" (or
// "--toggle" twice) records the take and stops it, and leaves no take running.
struct CEarlyCommandsCase {
    const char* pszName;
    std::vector<EInstanceCommand> commands; // after the start's own Record
    bool bSaved;                            // a take was stopped and saved
    bool bRunning;                          // a take runs at the end
};
void PrintTo(const CEarlyCommandsCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}
class CEarlyCommandsTest : public CRecorderDlgTest,
                           public ::testing::WithParamInterface<CEarlyCommandsCase> {};

TEST_P(CEarlyCommandsTest, AreAppliedInOrderAfterTheRecordAtStart) {
    const CEarlyCommandsCase& c = GetParam();
    const std::string strChosen = ScratchDir() + "/early.wav";
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    Dlg().RecordWhenCaptureRuns();
    Run([&] {
        for (const EInstanceCommand eCommand : c.commands)
            Dlg().OnInstanceCommand(eCommand);
        EXPECT_FALSE(Dlg().TakeOpen()) << "nothing begins before the capture runs";
        if (c.bSaved)
            m_pUi->ExpectSave(QString::fromStdString(strChosen));
        Arrive(1);
        EXPECT_EQ(Dlg().TakeOpen(), c.bRunning);
        EXPECT_EQ(RecordText(), c.bRunning ? "&Stop" : "&Record");
        if (c.bRunning) {
            EXPECT_EQ(Status(), "00:00 of music recorded...") << "the take shows that it runs";
            ExpectSaveDiscarded();
            PressRecord();
        }
    });
    if (c.bSaved)
        ExpectWavOfBlocks(strChosen, 0, 1); // the take held the capture's first block
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CEarlyCommandsTest,
    ::testing::Values(CEarlyCommandsCase{"RecordThenStop", {EInstanceCommand::Stop}, true, false},
                      CEarlyCommandsCase{"ToggleTwice", {EInstanceCommand::Toggle}, true, false},
                      CEarlyCommandsCase{"RecordTwice", {EInstanceCommand::Record}, false, true},
                      CEarlyCommandsCase{"ToggleThrice",
                                         {EInstanceCommand::Toggle, EInstanceCommand::Toggle},
                                         true,
                                         true}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A take shows that it runs from its start, with its pre-roll's length.
TEST_F(CRecorderDlgTest, ATakeShowsItsLengthFromItsStart) {
    Run([&] {
        Arrive(9);
        EXPECT_EQ(Status(), "Press 'Record' to start recording");
        PressRecord();
        EXPECT_EQ(Status(), "00:02 of music recorded...");
        ExpectSaveDiscarded();
        PressRecord();
    });
}

// The name is the time at which the take's first frame was played, the start of the pre-roll,
// not the moment of the press.
TEST_F(CRecorderDlgTest, TheSaveDialogOffersTheTimeOfTheTakesFirstFrame) {
    using namespace std::chrono_literals;
    using std::chrono::system_clock;
    Run([&] {
        const auto tBefore = system_clock::now();
        Arrive(1);
        const auto tAfter = system_clock::now();
        // Past two whole seconds, so that the press's time has another name.
        std::this_thread::sleep_for(2100ms);
        Arrive(2);
        const QString strPressName =
            QString::fromStdString(SuggestedRecordingName(system_clock::now()));
        PressRecord();
        Arrive(1);
        ExpectSaveDiscarded();
        PressRecord();
        ASSERT_GE(m_pUi->Calls().size(), 1u);
        ASSERT_EQ(m_pUi->Calls()[0].eKind, EModalKind::SaveFile);
        const QString strOffered = m_pUi->Calls()[0].ofn.strFile;
        // A block arrives when its last frame is in: the first frame came 250 ms before.
        const QString strEarliest = QString::fromStdString(SuggestedRecordingName(tBefore - 250ms));
        const QString strLatest = QString::fromStdString(SuggestedRecordingName(tAfter - 250ms));
        EXPECT_GE(strOffered, strEarliest);
        EXPECT_LE(strOffered, strLatest);
        EXPECT_LT(strOffered, strPressName);
    });
}

} // namespace
