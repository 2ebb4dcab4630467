// One recorder per user and display, end to end: the built program on the Xvfb display and the
// private sound server, each test with a home, settings, recording directory and runtime
// directory of its own. A second start raises the first and ends; --record, --stop and
// --toggle act on the running recorder and return at once, silently; with none running,
// --record and --toggle start one that records as soon as it captures; of starts at the same
// moment exactly one becomes the recorder; a recorder killed with SIGKILL leaves a socket that
// the next start takes over; and a take waiting in the save dialog is not offered as a crash's
// leftover by a second recorder started with --new-instance.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kMainTitle = QStringLiteral("Quenbrook Vantorel");
const QString kSaveTitle = QStringLiteral("Save As");
constexpr uint32_t kWindowSecs = 3; // 12 blocks: at most 4 blocks (1 s) of pre-roll

// A command to the running recorder returns at once; this much is a hang, not a slow machine.
constexpr int kCommandTimeoutMs = 10000;

bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > nTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

struct CRun {
    bool bFinished = false;
    int nExit = -1;
    QString strOut;
    QString strErr;
    qint64 nMs = 0;
};

class InstanceE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("VANTOREL_TEST_SERVICES") && std::getenv("PULSE_SERVER") &&
                    std::getenv("DISPLAY"))
            << "run through CTest: the e2e_services fixture is missing";
        ASSERT_TRUE(m_tmp.isValid());
        m_strRun = m_tmp.filePath("run");
        m_strRec = m_tmp.filePath("recordings");
        for (const QString& dir :
             {m_strRun, m_strRec, m_tmp.filePath("home"), m_tmp.filePath("config/Quenbrook")})
            ASSERT_TRUE(QDir().mkpath(dir));
        // The runtime directory is private, as a session's is.
        QFile::setPermissions(m_strRun, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile settings(m_tmp.filePath("config/Quenbrook/Vantorel.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(("[General]\nRecordingDirectory=" + m_strRec +
                        "\nAutoShutoff=10\nWindowSecs=" + QString::number(kWindowSecs) + "\n")
                           .toUtf8());
    }

    void TearDown() override {
        for (auto& pProgram : m_programs) {
            if (pProgram->state() != QProcess::NotRunning) {
                pProgram->kill();
                pProgram->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment Env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_tmp.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_tmp.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", m_strRun);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        env.remove("VANTOREL_DEBUG");
        return env;
    }

    // Starts the program and leaves it running.
    QProcess* Launch(const QStringList& args = {}) {
        auto pProgram = std::make_unique<QProcess>();
        pProgram->setProcessEnvironment(Env());
        pProgram->start(VANTOREL_PROGRAM, args);
        EXPECT_TRUE(pProgram->waitForStarted(5000));
        m_programs.push_back(std::move(pProgram));
        return m_programs.back().get();
    }

    // Runs the program to its end.
    CRun RunToEnd(const QStringList& args, int nTimeoutMs = kCommandTimeoutMs) {
        QProcess program;
        program.setProcessEnvironment(Env());
        QElapsedTimer clock;
        clock.start();
        program.start(VANTOREL_PROGRAM, args);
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

    // A command to a running recorder: it returns at once, with status 0, silently.
    void Command(const QString& strOption) {
        const CRun run = RunToEnd({strOption});
        ASSERT_TRUE(run.bFinished) << strOption.toStdString() << " did not return";
        EXPECT_EQ(run.nExit, 0) << strOption.toStdString();
        EXPECT_EQ(run.strOut.toStdString(), "") << strOption.toStdString();
        EXPECT_EQ(run.strErr.toStdString(), "") << strOption.toStdString();
        RecordProperty(("ms " + strOption).toStdString(), int(run.nMs));
    }

    QString Tool(const QString& strProgram, const QStringList& args, bool* pbOk = nullptr) {
        QProcess tool;
        tool.start(strProgram, args);
        const bool bOk = tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit &&
                         tool.exitCode() == 0;
        if (pbOk)
            *pbOk = bOk;
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    // The visible windows of this title, of any process.
    QStringList Windows(const QString& strTitle) {
        const QString strOut =
            Tool("xdotool", {"search", "--onlyvisible", "--name", "^" + strTitle + "$"});
        return strOut.isEmpty() ? QStringList() : strOut.split('\n');
    }
    QString WaitForWindow(const QString& strTitle, int nTimeoutMs = 30000) {
        QString strWindow;
        WaitFor(
            [&] {
                const QStringList windows = Windows(strTitle);
                strWindow = windows.isEmpty() ? QString() : windows.first();
                return !strWindow.isEmpty();
            },
            nTimeoutMs);
        return strWindow;
    }
    // The program's top-level windows from the top of the stack down.
    QStringList StackFromTop() {
        QStringList names;
        for (const QString& line : Tool("xwininfo", {"-root", "-children"}).split('\n')) {
            const auto match = QRegularExpression(R"(^\s*(0x[0-9a-f]+) ")").match(line);
            if (match.hasMatch())
                names.append(QString::number(match.captured(1).toUInt(nullptr, 16)));
        }
        return names;
    }
    void Key(const QString& strWindow, const QString& strKey) {
        bool bOk = false;
        Tool("xdotool", {"windowfocus", "--sync", strWindow}, &bOk);
        EXPECT_TRUE(bOk) << "focus " << strWindow.toStdString();
        Tool("xdotool", {"key", strKey}, &bOk);
        EXPECT_TRUE(bOk) << "key " << strKey.toStdString();
    }

    QStringList Files(const QString& strPattern) const {
        return QDir(m_strRec).entryList({strPattern}, QDir::Files, QDir::Name);
    }
    QStringList TempFiles() const { return Files("kvt*.tmp"); }
    QStringList Takes() const { return Files("*.wav"); }

    // A recorder is up: its window shows and it captures (the pre-roll fills meanwhile).
    QProcess* LaunchRecorder(const QStringList& args = {}) {
        QProcess* pProgram = Launch(args);
        EXPECT_FALSE(WaitForWindow(kMainTitle).isEmpty()) << "the main window did not show";
        QThread::msleep(kWindowSecs * 1000 + 500);
        EXPECT_EQ(pProgram->state(), QProcess::Running);
        return pProgram;
    }

    // Saves the take in the save dialog under the name it offers (Return; once more when the
    // chooser's completion took the first), and returns that name.
    QString SaveUnderSuggestedName() {
        const QStringList before = Takes();
        const QString strDialog = WaitForWindow(kSaveTitle);
        EXPECT_FALSE(strDialog.isEmpty()) << "no save dialog";
        if (strDialog.isEmpty())
            return QString();
        Key(strDialog, "Return");
        const auto saved = [&] { return Takes().size() > before.size() && TempFiles().isEmpty(); };
        if (!WaitFor(saved, 4000) && !Windows(kSaveTitle).isEmpty()) {
            Key(strDialog, "Return");
            WaitFor(saved, 20000);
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

    static qint64 DataBytes(const QString& strPath) {
        QFile file(strPath);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray header = file.read(44);
        if (header.size() < 44 || !header.startsWith("RIFF") || header.mid(36, 4) != "data")
            return -1;
        const auto* p = reinterpret_cast<const uchar*>(header.constData()) + 40;
        return qint64(p[0]) | qint64(p[1]) << 8 | qint64(p[2]) << 16 | qint64(p[3]) << 24;
    }

    void Close(QProcess* pProgram) {
        const QString strMain = WaitForWindow(kMainTitle, 5000);
        ASSERT_FALSE(strMain.isEmpty());
        Key(strMain, "Escape");
        ASSERT_TRUE(WaitFor([&] { return pProgram->state() == QProcess::NotRunning; }, 20000))
            << "Escape did not close the program";
        EXPECT_EQ(pProgram->exitCode(), 0);
    }

    QTemporaryDir m_tmp;
    QString m_strRun;
    QString m_strRec;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

TEST_F(InstanceE2e, ASecondStartRaisesTheRunningRecorderAndEndsAtOnce) {
    QProcess* pFirst = LaunchRecorder();
    const QString strMain = WaitForWindow(kMainTitle);
    // Its help window on top of it first.
    Key(strMain, "F1");
    const QString strHelp = WaitForWindow("Vantorel Help");
    ASSERT_FALSE(strHelp.isEmpty());
    QStringList stack = StackFromTop();
    ASSERT_LT(stack.indexOf(strHelp), stack.indexOf(strMain));

    const CRun second = RunToEnd({});
    ASSERT_TRUE(second.bFinished) << "the second start did not end";
    EXPECT_EQ(second.nExit, 0);
    EXPECT_EQ(second.strOut.toStdString() + second.strErr.toStdString(), "");
    EXPECT_EQ(Windows(kMainTitle).size(), 1);
    EXPECT_EQ(pFirst->state(), QProcess::Running);
    stack = StackFromTop();
    EXPECT_LT(stack.indexOf(strMain), stack.indexOf(strHelp)) << "the window was not raised";
    RecordProperty("ms second start", int(second.nMs));
    EXPECT_TRUE(TempFiles().isEmpty()) << "a second start opened a capture and recorded";
    Close(pFirst);
}

TEST_F(InstanceE2e, CommandsPressRecordAndStopInTheRunningRecorder) {
    QProcess* pRecorder = LaunchRecorder();

    // --stop with nothing recording does nothing.
    Command("--stop");
    QThread::msleep(500);
    EXPECT_TRUE(Windows(kSaveTitle).isEmpty());

    // --record: the take begins with the pre-roll, up to a second before the command.
    const QDateTime tRecord = QDateTime::currentDateTime();
    Command("--record");
    ASSERT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, 5000)) << "no take began";
    const QString strTemp = TempFiles().first();
    // Again while it records: still the one take.
    Command("--record");
    QThread::msleep(1500);
    EXPECT_EQ(TempFiles(), QStringList{strTemp});
    EXPECT_TRUE(Windows(kSaveTitle).isEmpty());

    // --stop: the save dialog, with the take's start as its name.
    Command("--stop");
    const QString strFirst = SaveUnderSuggestedName();
    ASSERT_FALSE(strFirst.isEmpty());
    const QDateTime tFirst = NameTime(strFirst);
    ASSERT_TRUE(tFirst.isValid()) << strFirst.toStdString();
    // The pre-roll (at most 1 s) began before the command; the name is cut to the second.
    EXPECT_LE(tFirst, tRecord) << strFirst.toStdString();
    EXPECT_GE(tFirst, tRecord.addSecs(-3)) << strFirst.toStdString();
    EXPECT_GE(DataBytes(m_strRec + "/" + strFirst), qint64(4) * 44100 * 2)
        << "the take lacks its pre-roll and the seconds after the command";

    // --toggle twice: a take like the button's.
    QThread::msleep(1100); // another second, another name
    Command("--toggle");
    ASSERT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, 5000)) << "--toggle: no take";
    QThread::msleep(1000);
    Command("--toggle");
    const QString strSecond = SaveUnderSuggestedName();
    EXPECT_FALSE(strSecond.isEmpty());
    EXPECT_NE(strSecond, strFirst);
    EXPECT_EQ(Windows(kMainTitle).size(), 1);
    Close(pRecorder);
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
    QProcess* pRecorder = Launch({GetParam().pszOption});
    ASSERT_FALSE(WaitForWindow(kMainTitle).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, 10000))
        << "the recorder did not record when its capture ran";
    QThread::msleep(1500);
    Command("--stop");
    const QString strTake = SaveUnderSuggestedName();
    ASSERT_FALSE(strTake.isEmpty());
    const QDateTime tTake = NameTime(strTake);
    EXPECT_GE(tTake, tLaunch.addSecs(-1)) << strTake.toStdString();
    EXPECT_LE(tTake, tLaunch.addSecs(10)) << strTake.toStdString();
    EXPECT_EQ(Windows(kMainTitle).size(), 1);
    Close(pRecorder);
}

INSTANTIATE_TEST_SUITE_P(Options, InstanceE2eNoRecorder,
                         ::testing::Values(CNoRecorderCase{"--record"},
                                           CNoRecorderCase{"--toggle"}),
                         [](const auto& info) { return std::string(info.param.pszOption + 2); });

TEST_F(InstanceE2e, StopWithNoRecorderEndsAndStartsNothing) {
    const CRun run = RunToEnd({"--stop"});
    ASSERT_TRUE(run.bFinished);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut.toStdString() + run.strErr.toStdString(), "");
    QThread::msleep(500);
    EXPECT_TRUE(Windows(kMainTitle).isEmpty());
}

TEST_F(InstanceE2e, OfStartsAtTheSameMomentExactlyOneBecomesTheRecorder) {
    constexpr int kStarts = 4;
    std::vector<QProcess*> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(Launch());
    ASSERT_FALSE(WaitForWindow(kMainTitle).isEmpty());
    // All but one end with status 0; the one that stays is the recorder.
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::count_if(starts.begin(), starts.end(), [](QProcess* p) {
                       return p->state() == QProcess::NotRunning;
                   }) == kStarts - 1;
        },
        20000))
        << "not exactly one start kept running";
    QProcess* pRecorder = nullptr;
    for (QProcess* p : starts) {
        if (p->state() == QProcess::Running)
            pRecorder = p;
        else
            EXPECT_EQ(p->exitCode(), 0);
    }
    QThread::msleep(1000);
    EXPECT_EQ(Windows(kMainTitle).size(), 1);
    ASSERT_NE(pRecorder, nullptr);
    Close(pRecorder);
}

TEST_F(InstanceE2e, ARecorderKilledLeavesASocketThatTheNextStartTakesOver) {
    QProcess* pKilled = LaunchRecorder();
    ::kill(pKilled->processId(), SIGKILL);
    ASSERT_TRUE(pKilled->waitForFinished(5000));
    const QStringList sockets = QDir(m_strRun).entryList({"vantorel-*.socket"}, QDir::System);
    ASSERT_EQ(sockets.size(), 1) << "the killed recorder's socket file is not there";
    ASSERT_TRUE(WaitFor([&] { return Windows(kMainTitle).isEmpty(); }, 10000));

    // The next start is the recorder (not a client waiting on a dead socket), and takes commands.
    QProcess* pNext = LaunchRecorder();
    EXPECT_EQ(pNext->state(), QProcess::Running);
    Command("--record");
    EXPECT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, 5000))
        << "the new recorder did not take the command";
    Command("--stop");
    EXPECT_FALSE(SaveUnderSuggestedName().isEmpty());
    Close(pNext);
}

// A second recorder asked for on purpose, started while the first one's take waits in its save
// dialog, does not offer that take as a crash's leftover (where No would delete it).
TEST_F(InstanceE2e, ATakeInTheSaveDialogIsNotOfferedByASecondRecorder) {
    QProcess* pFirst = LaunchRecorder();
    Command("--record");
    ASSERT_TRUE(WaitFor([&] { return TempFiles().size() == 1; }, 5000));
    QThread::msleep(1000);
    Command("--stop");
    const QString strDialog = WaitForWindow(kSaveTitle);
    ASSERT_FALSE(strDialog.isEmpty());
    const QStringList temp = TempFiles();
    ASSERT_EQ(temp.size(), 1);

    QProcess* pSecond = Launch({"--new-instance"});
    // Two main windows now: the option opened a recorder of its own.
    ASSERT_TRUE(WaitFor([&] { return Windows(kMainTitle).size() == 2; }, 30000))
        << "--new-instance opened no second recorder";
    // Its offer of leftovers comes once its dialog shows; give it time to come.
    QThread::msleep(3000);
    EXPECT_TRUE(Windows("Vantorel").isEmpty())
        << "the second recorder offered the first one's take";
    EXPECT_EQ(TempFiles(), temp);
    EXPECT_EQ(pSecond->state(), QProcess::Running);

    // The first one saves it as ever.
    const QString strTake = SaveUnderSuggestedName();
    EXPECT_FALSE(strTake.isEmpty());
    pSecond->kill();
    pSecond->waitForFinished(5000);
    Close(pFirst);
}

} // namespace
