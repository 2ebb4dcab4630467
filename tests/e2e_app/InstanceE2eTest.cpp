// One recorder per user and display, end to end: the built program on the Xvfb display and the
// private sound server, each test with a home, settings, recording directory and runtime
// directory of its own. A second start raises the first and ends; --record, --stop and
// --toggle act on the running recorder and return at once, silently; with none running,
// --record and --toggle start one that records as soon as it captures; of starts at the same
// moment exactly one becomes the recorder; a recorder killed with SIGKILL leaves a socket that
// the next start takes over; and a take waiting in the save dialog is not offered as a crash's
// leftover by a second recorder started with --new-instance.

#include "tests/support/e2e/E2e.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using e2e::kMainTitle;
const QString kSaveTitle = QStringLiteral("^Save As$");
constexpr uint32_t kWindowSecs = 3; // 12 blocks: at most 4 blocks (1 s) of pre-roll

// A command to the running recorder returns at once; this much is a hang, not a slow machine.
constexpr int kCommandTimeoutMs = 10000;

struct CRun {
    bool bFinished = false;
    int nExit = -1;
    QString strOut;
    QString strErr;
    qint64 nMs = 0;
};

// The harness's fixture runs the first recorder (LaunchProgram); the other starts of a scenario
// run here, with the same home, settings and runtime directory.
class InstanceE2e : public e2e::CProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CProgramTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(WriteSettings(kWindowSecs));
    }

    void TearDown() override {
        for (auto& pStart : m_starts) {
            if (pStart->state() != QProcess::NotRunning) {
                pStart->kill();
                pStart->waitForFinished(5000);
            }
        }
        CProgramTest::TearDown();
    }

    QProcessEnvironment Env() const { return m_home.ProgramEnvironment(m_serverEnv); }

    // A start of the program left running.
    QProcess* Start(const QStringList& args = {}) {
        auto pStart = std::make_unique<QProcess>();
        pStart->setProcessEnvironment(Env());
        e2e::EndWithThisProcess(*pStart);
        pStart->start(e2e::ProgramPath(), args);
        EXPECT_TRUE(pStart->waitForStarted(5000));
        m_starts.push_back(std::move(pStart));
        return m_starts.back().get();
    }

    // A start of the program run to its end.
    CRun RunToEnd(const QStringList& args, int nTimeoutMs = kCommandTimeoutMs) {
        QProcess program;
        program.setProcessEnvironment(Env());
        QElapsedTimer clock;
        clock.start();
        program.start(e2e::ProgramPath(), args);
        CRun run;
        run.bFinished = program.waitForStarted(5000) && program.waitForFinished(nTimeoutMs);
        run.nMs = clock.elapsed();
        if (!run.bFinished) {
            program.kill();
            program.waitForFinished(5000);
        }
        run.nExit = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        run.strOut = QString::fromLocal8Bit(program.readAllStandardOutput());
        run.strErr = QString::fromLocal8Bit(program.readAllStandardError());
        return run;
    }

    // A command to the running recorder: it returns at once, with status 0, silently.
    void Command(const QString& strOption) {
        const CRun run = RunToEnd({strOption});
        ASSERT_TRUE(run.bFinished) << strOption.toStdString() << " did not return";
        EXPECT_EQ(run.nExit, 0) << strOption.toStdString();
        EXPECT_EQ(run.strOut.toStdString(), "") << strOption.toStdString();
        EXPECT_EQ(run.strErr.toStdString(), "") << strOption.toStdString();
        RecordProperty(("ms " + strOption).toStdString(), int(run.nMs));
    }

    // Visible windows of this title, whichever process shows them.
    static QStringList AnyWindows(const QString& strTitle) {
        const e2e::CRunResult run =
            e2e::RunCommand("xdotool", {"search", "--onlyvisible", "--name", "^" + strTitle + "$"});
        return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    }
    // The display's top-level windows from the top of the stack down.
    static QStringList StackFromTop() {
        QStringList ids;
        const e2e::CRunResult run = e2e::RunCommand("xwininfo", {"-root", "-children"});
        for (const QString& line : QString::fromUtf8(run.out).split(u'\n')) {
            const auto match = QRegularExpression(R"(^\s*(0x[0-9a-f]+) ")").match(line);
            if (match.hasMatch())
                ids.append(QString::number(match.captured(1).toUInt(nullptr, 16)));
        }
        return ids;
    }

    QStringList Takes() const {
        return QDir(m_strRecDir).entryList({"*.wav"}, QDir::Files, QDir::Name);
    }

    // Saves the take in the first recorder's save dialog under the name it offers (Return; once
    // more when the chooser's completion took the first), and returns that name.
    QString SaveUnderSuggestedName() {
        const QStringList before = Takes();
        const QString strDialog = WaitForWindow(kSaveTitle, e2e::kWindowTimeoutMs);
        EXPECT_FALSE(strDialog.isEmpty()) << "no save dialog";
        if (strDialog.isEmpty())
            return QString();
        Screenshot("save-dialog");
        e2e::Press(strDialog, "Return");
        const auto saved = [&] { return Takes().size() > before.size() && TempFiles().isEmpty(); };
        if (!e2e::WaitFor(saved, e2e::kSecondReturnMs) && !Windows(kSaveTitle).isEmpty()) {
            e2e::Press(strDialog, "Return");
            e2e::WaitFor(saved, e2e::kSaveTimeoutMs);
        }
        for (const QString& strName : Takes())
            if (!before.contains(strName))
                return strName;
        ADD_FAILURE() << "the take was not saved";
        return QString();
    }

    // The local time that a suggested name states.
    static QDateTime NameTime(const QString& strName) {
        return QDateTime::fromString(strName, QStringLiteral("yyyy-MM-dd HH.mm.ss'.wav'"));
    }

    std::vector<std::unique_ptr<QProcess>> m_starts;
};

TEST_F(InstanceE2e, ASecondStartRaisesTheRunningRecorderAndEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    // Its help window on top of it first.
    ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "F1"));
    const QString strHelp = WaitForWindow("^Vantorel Help$", e2e::kWindowTimeoutMs);
    ASSERT_FALSE(strHelp.isEmpty()) << "F1 opened no help window";
    QStringList stack = StackFromTop();
    ASSERT_LT(stack.indexOf(strHelp), stack.indexOf(m_strMainWindow));

    const CRun second = RunToEnd({});
    ASSERT_TRUE(second.bFinished) << "the second start did not end";
    EXPECT_EQ(second.nExit, 0);
    EXPECT_EQ(second.strOut.toStdString() + second.strErr.toStdString(), "");
    RecordProperty("ms second start", int(second.nMs));
    EXPECT_EQ(AnyWindows(kMainTitle), QStringList{m_strMainWindow});
    EXPECT_TRUE(ProgramRunning());
    // The command is handled once the recorder's loop takes it, after the start has ended.
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            stack = StackFromTop();
            return stack.indexOf(m_strMainWindow) < stack.indexOf(strHelp);
        },
        e2e::kWindowTimeoutMs))
        << "the window was not raised";
    EXPECT_EQ(SourceOutputs(), 1) << "the second start opened a capture";
    EXPECT_TRUE(TempFiles().isEmpty());
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strHelp, "Escape"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

TEST_F(InstanceE2e, CommandsPressRecordAndStopInTheRunningRecorder) {
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());

    // --stop with nothing recording does nothing.
    ASSERT_NO_FATAL_FAILURE(Command("--stop"));
    ExpectNoOtherWindowFor(500, "--stop while idle");

    // --record: the take begins with the pre-roll, up to a second before the command.
    const QDateTime tRecord = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(Command("--record"));
    ASSERT_TRUE(WaitForRecordButton("Stop")) << "--record: " << MainButtons();
    ASSERT_EQ(WaitForTempFile().size(), 1);
    const QString strTemp = TempFiles().first();
    // Again while it records: still the one take.
    ASSERT_NO_FATAL_FAILURE(Command("--record"));
    ExpectNoOtherWindowFor(1500, "--record while recording");
    EXPECT_EQ(TempFiles(), QStringList{strTemp});

    // --stop: the save dialog, with the take's start as its name, selected: Return saves.
    ASSERT_NO_FATAL_FAILURE(Command("--stop"));
    const QString strFirst = SaveUnderSuggestedName();
    ASSERT_FALSE(strFirst.isEmpty());
    const QDateTime tFirst = NameTime(strFirst);
    ASSERT_TRUE(tFirst.isValid()) << strFirst.toStdString();
    // The pre-roll (at most 1 s) began before the command; the name is cut to the second.
    EXPECT_LE(tFirst, tRecord) << strFirst.toStdString();
    EXPECT_GE(tFirst, tRecord.addSecs(-3)) << strFirst.toStdString();
    const e2e::CWavReport first = e2e::InspectWav(m_strRecDir + "/" + strFirst);
    EXPECT_EQ(first.strHeaderError, "");
    // Its pre-roll of 4 blocks and the seconds until the stop.
    EXPECT_GE(first.nFrames, uint64_t(8) * kBlockFrames);
    EXPECT_TRUE(WaitForRecordButton("Record"));

    // --toggle twice: a take as the button makes one.
    QThread::msleep(1100); // another second, another name
    ASSERT_NO_FATAL_FAILURE(Command("--toggle"));
    ASSERT_TRUE(WaitForRecordButton("Stop")) << "--toggle: " << MainButtons();
    QThread::msleep(1000);
    ASSERT_NO_FATAL_FAILURE(Command("--toggle"));
    const QString strSecond = SaveUnderSuggestedName();
    EXPECT_FALSE(strSecond.isEmpty());
    EXPECT_NE(strSecond, strFirst);
    EXPECT_EQ(AnyWindows(kMainTitle).size(), 1);
    EXPECT_TRUE(WaitForRecordButton("Record"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

struct CNoRecorderCase {
    const char* pszOption;
};

void PrintTo(const CNoRecorderCase& c, std::ostream* os) {
    *os << c.pszOption;
}

class InstanceE2eNoRecorder : public InstanceE2e,
                              public ::testing::WithParamInterface<CNoRecorderCase> {};

// With no recorder running, --record and --toggle start one, which records as soon as its
// capture runs: the take begins at the start.
TEST_P(InstanceE2eNoRecorder, StartsARecorderThatRecordsAtOnce) {
    const QDateTime tLaunch = QDateTime::currentDateTime();
    // The harness starts the program through a wrapper; this one adds the option.
    ASSERT_NO_FATAL_FAILURE(LaunchProgram(
        {"bash", "-c", QStringLiteral("exec \"$0\" %1").arg(GetParam().pszOption)}, false));
    ASSERT_TRUE(WaitForRecordButton("Stop")) << "it did not record: " << MainButtons();
    ASSERT_EQ(WaitForTempFile().size(), 1);
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(1.5));
    ASSERT_NO_FATAL_FAILURE(Command("--stop"));
    const QString strTake = SaveUnderSuggestedName();
    ASSERT_FALSE(strTake.isEmpty());
    const QDateTime tTake = NameTime(strTake);
    // The first frame was played after the launch, to within the block that the clock goes
    // by; the name is that time cut to the second.
    QDateTime tEarliest = tLaunch.addMSecs(-250);
    tEarliest.setTime(
        QTime(tEarliest.time().hour(), tEarliest.time().minute(), tEarliest.time().second()));
    EXPECT_GE(tTake, tEarliest) << strTake.toStdString();
    EXPECT_LE(tTake, tLaunch.addSecs(10)) << strTake.toStdString();
    EXPECT_EQ(AnyWindows(kMainTitle).size(), 1);
    EXPECT_TRUE(WaitForRecordButton("Record"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Options, InstanceE2eNoRecorder,
                         ::testing::Values(CNoRecorderCase{"--record"},
                                           CNoRecorderCase{"--toggle"}),
                         [](const auto& info) { return std::string(info.param.pszOption + 2); });

// "--record" followed at once by "--stop": the stop reaches the recorder while it still waits
// for its capture's first block, and is applied after the start's Record, in the order sent. The
// take is recorded and stopped (its save dialog), and no take is left running.
TEST_F(InstanceE2e, AStopSentWhileTheRecorderStartsStopsTheTake) {
    // The wrapper becomes the recorder; beside it, --stop goes out the moment its socket is
    // there, before its capture can have delivered a block.
    const QString strScript = QStringLiteral(
        "( until compgen -G \"$XDG_RUNTIME_DIR/vantorel-*.socket\" >/dev/null; do sleep 0.005; "
        "done; \"$0\" --stop ) >/dev/null 2>&1 & exec \"$0\" --record");
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({"bash", "-c", strScript}, false, false));
    m_strMainWindow = WaitForWindow("^" + kMainTitle + "$", e2e::kStartTimeoutMs);
    ASSERT_FALSE(m_strMainWindow.isEmpty()) << "no main window";
    const QString strTake = SaveUnderSuggestedName();
    EXPECT_FALSE(strTake.isEmpty()) << "the take was not stopped: " << MainButtons();
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    EXPECT_TRUE(TempFiles().isEmpty()) << "a take is left running";
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

TEST_F(InstanceE2e, StopWithNoRecorderEndsAndStartsNothing) {
    const CRun run = RunToEnd({"--stop"});
    ASSERT_TRUE(run.bFinished);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut.toStdString() + run.strErr.toStdString(), "");
    e2e::Pump(500);
    EXPECT_TRUE(AnyWindows(kMainTitle).isEmpty());
}

TEST_F(InstanceE2e, OfStartsAtTheSameMomentExactlyOneBecomesTheRecorder) {
    constexpr int kStarts = 4;
    std::vector<QProcess*> starts;
    starts.reserve(kStarts);
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(Start());
    const auto ended = [&] {
        return std::count_if(starts.begin(), starts.end(),
                             [](QProcess* p) { return p->state() == QProcess::NotRunning; });
    };
    // All but one end with status 0; the one that stays is the recorder, with the one window.
    ASSERT_TRUE(e2e::WaitFor([&] { return ended() == kStarts - 1; }, e2e::kStartTimeoutMs))
        << ended() << " of " << kStarts << " starts ended";
    QProcess* pRecorder = nullptr;
    for (QProcess* p : starts) {
        if (p->state() == QProcess::Running)
            pRecorder = p;
        else
            EXPECT_EQ(p->exitCode(), 0);
    }
    ASSERT_NE(pRecorder, nullptr);
    const QString strMain =
        e2e::WaitForWindow(pRecorder->processId(), "^" + kMainTitle + "$", e2e::kStartTimeoutMs);
    ASSERT_FALSE(strMain.isEmpty());
    e2e::Pump(1000);
    EXPECT_EQ(AnyWindows(kMainTitle), QStringList{strMain});
    EXPECT_EQ(ended(), kStarts - 1);
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strMain, "Escape"));
    EXPECT_TRUE(pRecorder->waitForFinished(e2e::kExitTimeoutMs));
}

TEST_F(InstanceE2e, ARecorderKilledLeavesASocketThatTheNextStartTakesOver) {
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(KillProgram());
    const QStringList sockets =
        QDir(m_home.RuntimeDir()).entryList({"vantorel-*.socket"}, QDir::System);
    ASSERT_EQ(sockets.size(), 1) << "the killed recorder left no socket file to take over";
    ASSERT_TRUE(e2e::WaitFor([&] { return AnyWindows(kMainTitle).isEmpty(); }, 10000));

    // The next start is the recorder (not a client waiting on a dead socket), and takes commands.
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(Command("--record"));
    EXPECT_TRUE(WaitForRecordButton("Stop")) << "the new recorder did not take the command";
    ASSERT_NO_FATAL_FAILURE(Command("--stop"));
    EXPECT_FALSE(SaveUnderSuggestedName().isEmpty());
    EXPECT_TRUE(WaitForRecordButton("Record"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// A second recorder asked for on purpose, started while the first one's take waits in its save
// dialog, does not offer that take as a crash's leftover (where No would delete it).
TEST_F(InstanceE2e, ATakeInTheSaveDialogIsNotOfferedByASecondRecorder) {
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(Command("--record"));
    ASSERT_TRUE(WaitForRecordButton("Stop"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(1));
    ASSERT_NO_FATAL_FAILURE(Command("--stop"));
    ASSERT_FALSE(WaitForWindow(kSaveTitle, e2e::kWindowTimeoutMs).isEmpty());
    const QStringList temp = TempFiles();
    ASSERT_EQ(temp.size(), 1);

    QProcess* pSecond = Start({"--new-instance"});
    // A recorder of its own: a window of its own.
    const QString strSecondMain =
        e2e::WaitForWindow(pSecond->processId(), "^" + kMainTitle + "$", e2e::kStartTimeoutMs);
    ASSERT_FALSE(strSecondMain.isEmpty()) << "--new-instance opened no second recorder";
    // Its offer of leftovers comes as soon as its window shows; give it time to come.
    QStringList offers;
    e2e::WaitFor(
        [&] {
            offers = e2e::Windows(pSecond->processId(), "^Vantorel$");
            return !offers.isEmpty();
        },
        3000);
    EXPECT_TRUE(offers.isEmpty()) << "the second recorder offered the first one's take";
    EXPECT_EQ(TempFiles(), temp);
    EXPECT_EQ(pSecond->state(), QProcess::Running);

    // The first one saves it as ever.
    EXPECT_FALSE(SaveUnderSuggestedName().isEmpty());
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strSecondMain, "Escape"));
    EXPECT_TRUE(pSecond->waitForFinished(e2e::kExitTimeoutMs));
    EXPECT_EQ(pSecond->exitCode(), 0);
    EXPECT_TRUE(WaitForRecordButton("Record"));
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

} // namespace
