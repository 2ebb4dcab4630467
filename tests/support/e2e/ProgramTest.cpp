/*
 * Runs scenarios against the built program in a private home, with a counter-coded signal played
 * into the sound server. Key presses drive the program, and its windows, accessible texts, capture
 * streams, temporary files and saved WAV files show what it did. The player, pactl and the program
 * share m_serverEnv, so a test that wants its own sound server has to choose it before starting
 * them. Steps that fail fatally only return from their own method, which is why callers wrap them
 * in ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/support/e2e/ProgramTest.h"

#include "tests/support/e2e/Display.h"
#include "tests/support/e2e/Wait.h"
#include "tests/support/e2e/Wav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

namespace e2e {

void CProgramTest::SetUp() {
    ASSERT_TRUE(HasServices()) << kNoServicesMessage;
    ASSERT_TRUE(m_tmp.isValid());
    m_strRecDir = m_tmp.filePath("recordings");
    // The settings name m_strRecDir while TempFiles looks in m_strRecView. They start out equal,
    // but being separate they can be set to different paths.
    m_strRecView = m_strRecDir;
    m_strSavedDir = m_tmp.filePath("saved");
    m_home = CPrivateHome(m_tmp.path());
    ASSERT_TRUE(m_home.Make());
    for (const QString& strDir : {m_strRecDir, m_strSavedDir})
        ASSERT_TRUE(QDir().mkpath(strDir));
    m_strSignal = m_tmp.filePath("counter.raw");
    ASSERT_TRUE(WriteCounterFile(m_strSignal, kSampleRate * kSignalSecs));
    std::string strError;
    ASSERT_TRUE(m_a11y.Start(m_tmp.path(), strError)) << strError;

    m_serverEnv = QProcessEnvironment::systemEnvironment();
    m_strSink = TestSink();
}

// gtest calls this even when SetUp failed, so each step has to cope with something that was never
// started. The program and the player go before the sound server they use.
void CProgramTest::TearDown() {
    StopProgram();
    StopPlayer();
    if (!m_strOwnServer.isEmpty())
        RunCommand("bash", {ServicesScript(), "stop", m_strOwnServer});
}

void CProgramTest::WriteSettings(uint32_t nWindowSecs) {
    ASSERT_TRUE(m_home.WriteSettings({m_strRecDir, 10, nWindowSecs}))
        << m_home.SettingsPath().toStdString();
}

void CProgramTest::StartOwnServer() {
    ServeFromOwnServer();
    const CRunResult run =
        RunCommand("bash", {ServicesScript(), "start", m_strOwnServer, "--pulse-only"});
    ASSERT_EQ(run.nExit, 0) << run.err.toStdString();
}

// Only points the environment at the server's socket and cookie and starts nothing. Processes
// already running keep the environment they were started with. Setting m_strOwnServer also makes
// TearDown stop that server.
void CProgramTest::ServeFromOwnServer() {
    m_strOwnServer = m_tmp.filePath("own-server");
    m_serverEnv.insert("PULSE_SERVER", "unix:" + m_strOwnServer + "/run/pulse/native");
    m_serverEnv.insert("PULSE_COOKIE", m_strOwnServer + "/cookie");
}

// Gives 0 when there is no pid file. Check for that before sending a signal, because kill with pid
// 0 reaches the test's own process group.
pid_t CProgramTest::OwnServerPid() const {
    QFile file(m_strOwnServer + "/run/pulse/pid");
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
}

void CProgramTest::StartPlayer() {
    ASSERT_TRUE(m_player.Start(m_strSignal, m_strSink, m_serverEnv)) << "pacat did not start";
}

void CProgramTest::StopPlayer() {
    m_player.Stop();
}

// The ids of the capture streams joined by spaces, such as "12 15". An empty string means no
// stream, while "?" means that pactl failed, so a failed look is not taken for a stopped capture.
QString CProgramTest::SourceOutputIds() {
    const CRunResult run =
        RunCommand("pactl", {"list", "short", "source-outputs"}, m_serverEnv, 5000);
    if (run.nExit != 0)
        return QStringLiteral("?");
    QStringList ids;
    for (const QString& strLine : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts))
        ids.append(strLine.section(u'\t', 0, 0));
    return ids.join(u' ');
}

int CProgramTest::SourceOutputs() {
    const QString strIds = SourceOutputIds();
    return strIds == u'?' ? -1 : int(strIds.split(u' ', Qt::SkipEmptyParts).size());
}

// Compares ids and not counts: when stream 12 is replaced by 15 there is still one stream, but the
// capture was restarted and the steady time begins again. The result is the whole wait in
// milliseconds, steady time included, or -1 after the timeout.
qint64 CProgramTest::WaitForSteadyCapture() {
    QElapsedTimer clock;
    clock.start();
    QString strLast;
    QElapsedTimer since;
    since.start();
    const bool bSteady = WaitFor(
        [&] {
            const QString strIds = SourceOutputIds();
            if (strIds != strLast) {
                strLast = strIds;
                since.start();
            }
            const bool bOneStream = !strIds.isEmpty() && strIds != u'?' && !strIds.contains(u' ');
            return bOneStream && since.elapsed() >= kSteadyCaptureMs;
        },
        kSteadyTimeoutMs, 100);
    return bSteady ? clock.elapsed() : -1;
}

void CProgramTest::LaunchProgram(const QStringList& wrapper, bool bSteady, bool bCaptures) {
    // A second launch in one test replaces m_program, so the earlier process has to be gone first.
    StopProgram();
    QProcessEnvironment env = m_home.ProgramEnvironment(m_serverEnv);
    // Has to follow ProgramEnvironment, which sets English. For example, "de_DE.UTF-8" goes into
    // LANG whole and gives "de" for LANGUAGE.
    if (!m_strLocale.isEmpty()) {
        env.insert("LANG", m_strLocale);
        env.insert("LANGUAGE", m_strLocale.section(u'_', 0, 0));
    }
    m_a11y.AddTo(env);
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setStandardOutputFile(m_tmp.filePath("program.out"));
    // Each launch gets its own file, so ProgramStderr shows the latest launch only.
    m_strProgramErr = m_tmp.filePath(QString("program-%1.err").arg(++m_nLaunches));
    m_program->setStandardErrorFile(m_strProgramErr);
    EndWithThisProcess(*m_program);
    QStringList command = wrapper;
    command.append(ProgramPath());
    // A wrapper {"nice", "-n", "5"} starts nice with the rest and the program's path as arguments.
    // The list is passed by reference, so takeFirst has shortened it before start reads it.
    // Windows are looked up by the pid of the process started here, so a wrapper has to exec the
    // program, not fork it.
    m_program->start(command.takeFirst(), command);
    ASSERT_TRUE(m_program->waitForStarted(5000)) << command.join(' ').toStdString();
    // Without a capture to wait for, the launch ends here and m_strMainWindow keeps its earlier
    // value.
    if (!bCaptures)
        return;
    m_strMainWindow = WaitForWindow("^" + kMainTitle + "$", kStartTimeoutMs);
    if (m_strMainWindow.isEmpty())
        Screenshot("no-main-window");
    ASSERT_FALSE(m_strMainWindow.isEmpty())
        << "the main window did not show; the program " << ProgramState()
        << "; windows on the display: " << e2e::AllWindowTitles().join(", ").toStdString()
        << "; stderr: " << ProgramStderr().toStdString();
    ASSERT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kStartTimeoutMs))
        << "the program does not capture";
    // Faults are made to a capture that runs; a scenario about a capture that stops by itself
    // right after it starts passes bSteady = false.
    if (bSteady) {
        ASSERT_GE(WaitForSteadyCapture(), 0) << "the capture does not settle";
    }
}

qint64 CProgramTest::ProgramPid() const {
    return m_program ? m_program->processId() : 0;
}

// Once the program has ended, its exit status decides the wording. After a crash QProcess gives
// the signal's number as the exit code on Unix, so a killed program reads "died of signal 9".
std::string CProgramTest::ProgramState() const {
    if (ProgramRunning())
        return "runs";
    return (m_program->exitStatus() == QProcess::CrashExit ? "died of signal " : "ended with ") +
           std::to_string(m_program->exitCode());
}

bool CProgramTest::ProgramRunning() const {
    return m_program && m_program->state() != QProcess::NotRunning;
}

QByteArray CProgramTest::ProgramStderr() const {
    QFile file(m_strProgramErr);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text;
    // Drops the lines in which PortAudio's ALSA code reports failed expressions, since
    // CloseProgram expects no output at all. A line has to match both the beginning and the source
    // file's name, so other messages stay in.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty() &&
            !(line.startsWith("Expression '") && line.contains("src/hostapi/alsa/pa_linux_alsa.c")))
            text += line + '\n';
    }
    return text;
}

void CProgramTest::KillProgram() {
    // Guards the kill below: without a running program the pid would be 0, and SIGKILL would hit
    // the test's own process group.
    ASSERT_TRUE(ProgramRunning());
    ASSERT_EQ(::kill(pid_t(ProgramPid()), SIGKILL), 0);
    ASSERT_TRUE(m_program->waitForFinished(kExitTimeoutMs));
}

// Asserts nothing and does nothing when no program runs, so LaunchProgram and TearDown can call it
// at any time.
void CProgramTest::StopProgram() {
    if (ProgramRunning()) {
        m_program->kill();
        m_program->waitForFinished(kExitTimeoutMs);
    }
}

void CProgramTest::CloseProgram() {
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Escape"));
    // The exit status, the exit code and the complete stderr are there only once the process has
    // ended, so a timeout is fatal here and the checks below are not.
    ASSERT_TRUE(m_program->waitForFinished(kExitTimeoutMs)) << "Escape did not close it";
    EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program->exitCode(), 0);
    EXPECT_EQ(ProgramStderr().toStdString(), "") << "the program wrote on the terminal";
}

QStringList CProgramTest::Windows(const QString& strRegex) {
    return ProgramRunning() ? e2e::Windows(ProgramPid(), strRegex) : QStringList();
}

// Asks for the program's state and pid again at each look. When the program dies meanwhile, the
// looks find nothing and the result is empty after the timeout.
QString CProgramTest::WaitForWindow(const QString& strRegex, int nTimeoutMs) {
    QString strId;
    WaitFor(
        [&] {
            const QStringList ids = Windows(strRegex);
            strId = ids.isEmpty() ? QString() : ids.first();
            return !strId.isEmpty();
        },
        nTimeoutMs);
    return strId;
}

QStringList CProgramTest::WindowTitles() {
    return ProgramRunning() ? e2e::WindowTitles(ProgramPid()) : QStringList();
}

void CProgramTest::Screenshot(const QString& strStep) {
    const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have slashes in their names, which would read as folders: suite
    // "All/MyE2e", case "Saves/0" and step "not-saved" give "All_MyE2e-Saves_0-not-saved.png".
    QString strName = QString("%1-%2-%3.png")
                          .arg(pInfo->test_suite_name(), pInfo->name(), strStep)
                          .replace(u'/', u'_');
    QDir().mkpath(m_strScreenshotDir);
    e2e::Screenshot("root", m_strScreenshotDir + "/" + strName);
}

std::vector<CUiWindow> CProgramTest::UiWindows() {
    return m_a11y.Windows(ProgramPid());
}

// Takes the first window with exactly this title and leaves `found` untouched when there is none.
bool CProgramTest::FindUiWindow(const QString& strTitle, CUiWindow& found) {
    for (const CUiWindow& window : UiWindows()) {
        if (window.strTitle == strTitle) {
            found = window;
            return true;
        }
    }
    return false;
}

// Reads the windows afresh at each look. The text has to equal a whole label; a part of one does
// not count.
bool CProgramTest::WaitForLabel(const QString& strTitle, const QString& strText, int nTimeoutMs) {
    return WaitFor(
        [&] {
            CUiWindow window;
            return FindUiWindow(strTitle, window) && window.labels.contains(strText);
        },
        nTimeoutMs, 100);
}

std::string CProgramTest::MainLabels() {
    CUiWindow window;
    return FindUiWindow(kMainTitle, window) ? window.labels.join(" | ").toStdString()
                                            : "(main window not found)";
}

std::string CProgramTest::MainButtons() {
    CUiWindow window;
    return FindUiWindow(kMainTitle, window) ? window.buttons.join(" | ").toStdString()
                                            : "(main window not found)";
}

bool CProgramTest::WaitForRecordButton(const QString& strText) {
    return WaitFor(
        [&] {
            CUiWindow window;
            return FindUiWindow(kMainTitle, window) && window.buttons.contains(strText);
        },
        kWindowTimeoutMs, 100);
}

QStringList CProgramTest::TempFiles() const {
    QStringList paths;
    const QDir dir(m_strRecView);
    for (const QString& strName : dir.entryList({"kvt????.tmp"}, QDir::Files))
        paths.append(dir.filePath(strName));
    return paths;
}

QStringList CProgramTest::WaitForTempFile() const {
    QStringList paths;
    WaitFor([&] { return !(paths = TempFiles()).isEmpty(); }, kWindowTimeoutMs);
    return paths;
}

// The size without the header, or -1 unless there is exactly one temporary file.
// WaitForRecordedSecs therefore goes on waiting while there is none or more than one.
qint64 CProgramTest::TempDataBytes() const {
    const QStringList temps = TempFiles();
    return temps.size() == 1 ? QFileInfo(temps.first()).size() - kWavHeaderBytes : -1;
}

void CProgramTest::WaitForRecordedSecs(double dSecs) {
    ASSERT_TRUE(
        WaitFor([&] { return TempDataBytes() >= qint64(dSecs * kBytesPerSec); }, kRecordTimeoutMs))
        << "the recording did not reach " << dSecs
        << " s; temporary files: " << TempFiles().join(", ").toStdString()
        << "; windows: " << WindowTitles().join(", ").toStdString()
        << "; main window: " << MainLabels();
}

// Waits until the recording ends in a run of the signal that started over: its first index lies
// within the signal's first 5 seconds, where a player that had simply gone on would show a later
// one. At least one other run has to come before it, and the new one has to last dSecs.
void CProgramTest::WaitForMusicPlayedAnew(double dSecs) {
    const auto runs = [&] { return FrameRuns(InspectWav(TempFiles().value(0))); };
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::vector<CRun> now = runs();
            return now.size() >= 2 && !now.back().bSilence &&
                   now.back().nFirstIndex < kSampleRate * 5 && now.back().Secs() >= dSecs;
        },
        kRecordTimeoutMs))
        << DescribeRuns(runs());
}

std::vector<CRun> CProgramTest::SignalRuns(const QString& strPath, std::string& strRuns) {
    const CWavReport wav = InspectWav(strPath);
    EXPECT_EQ(wav.strHeaderError, "") << strPath.toStdString();
    std::vector<CRun> runs = FrameRuns(wav);
    // Described before the leading silence is dropped, so messages show the whole file while
    // callers get runs that begin with the signal.
    strRuns = DescribeRuns(runs);
    RecordProperty("runs", strRuns);
    if (!runs.empty() && runs.front().bSilence)
        runs.erase(runs.begin());
    return runs;
}

void CProgramTest::SaveAs(const QString& strDialog, const QString& strPath) {
    ASSERT_NO_FATAL_FAILURE(Type(strDialog, strPath));
    ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
    // Saved means all three: the dialog is gone, the file exists and the temporary file is no
    // longer there. A file that was at strPath beforehand would already meet the second, so pass a
    // new path.
    const auto saved = [&] {
        return Windows("^" + m_strSaveTitle + "$").isEmpty() && QFileInfo::exists(strPath) &&
               TempFiles().isEmpty();
    };
    // The file chooser completes names while they are typed, from a directory listing it
    // reads in the background; when its list of completions shows up late, the first
    // Return picks a completion (the chooser moves into the folder the path names, the
    // name stays in the field) instead of saving. A user presses Return again; so does
    // this test, once, if the dialog is still open and nothing was saved.
    bool bSaved = WaitFor(saved, kSecondReturnMs);
    // Return is pressed again only while this same dialog is open and no file exists; otherwise
    // the key could answer some other window or disturb a save under way.
    if (!bSaved && Windows("^" + m_strSaveTitle + "$").contains(strDialog) &&
        !QFileInfo::exists(strPath)) {
        RecordProperty("save_needed_a_second_return", "1");
        ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
        bSaved = WaitFor(saved, kSaveTimeoutMs);
    }
    if (!bSaved)
        Screenshot("not-saved");
    ASSERT_TRUE(bSaved) << "not saved as " << strPath.toStdString()
                        << "; windows: " << WindowTitles().join(", ").toStdString()
                        << "; temporary files: " << TempFiles().join(", ").toStdString();
}

void CProgramTest::StopAndSave(const QString& strPath) {
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    const QString strDialog = WaitForWindow("^" + m_strSaveTitle + "$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "Stop opened no save dialog";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strPath));
}

// The player starts first, so the signal is already playing when recording begins. LaunchProgram
// returns once the capture is steady, and only then does Return start the recording.
void CProgramTest::LaunchAndRecord(uint32_t nWindowSecs, double dSecs) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(nWindowSecs));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(dSecs));
}

void CProgramTest::SaveTheCounterAs(const QString& strDialog, const QString& strName,
                                    double dMinSecs, const std::string& strWhat) {
    const QString strSaved = m_strSavedDir + "/" + strName;
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
    ExpectCounterWav(InspectWav(strSaved), dMinSecs, strWhat);
}

void CProgramTest::StopAndSaveTheCounter(const QString& strName, double dMinSecs,
                                         const std::string& strWhat) {
    const QString strSaved = m_strSavedDir + "/" + strName;
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));
    ExpectCounterWav(InspectWav(strSaved), dMinSecs, strWhat);
}

void CProgramTest::SaveATakeAcrossAnOutage(const QString& strName, double dAfterSecs,
                                           double dPlayedSecs, double dMinBeforeSecs, CRun& before,
                                           CRun& after, std::string& strRuns) {
    WaitForMusicPlayedAnew(dAfterSecs);
    const QString strSaved = m_strSavedDir + "/" + strName;
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));
    const std::vector<CRun> runs = SignalRuns(strSaved, strRuns);
    // With fewer than two runs, `before` and `after` would be the same run or would not exist. The
    // accepted shapes are signal, signal or signal, silence, signal.
    ASSERT_GE(runs.size(), 2u) << strRuns;
    before = runs.front();
    after = runs.back();
    EXPECT_FALSE(before.bSilence) << strRuns;
    EXPECT_FALSE(after.bSilence) << strRuns;
    EXPECT_LE(runs.size(), 3u) << strRuns;
    if (runs.size() == 3) {
        EXPECT_TRUE(runs[1].bSilence) << strRuns;
    }
    EXPECT_GE(before.Secs(), dMinBeforeSecs) << strRuns;
    // LastIndex() + 1 over the rate is how far into the signal the first run got. With dPlayedSecs
    // 8.0, a run that got to 7.4 s lacks 0.6 s and passes; one that got to 6.9 s lacks 1.1 s and
    // fails.
    EXPECT_LT(dPlayedSecs - double(before.LastIndex() + 1) / kSampleRate, 1.0) << strRuns;
    EXPECT_GE(after.Secs(), dAfterSecs) << strRuns;
}

// Here the timeout is the good outcome: the wait ends early only when a window with another title
// appears. It looks about every 200 ms, so a window shown for less can go unnoticed, and a program
// that has ended counts as showing none.
void CProgramTest::ExpectNoOtherWindowFor(int nMs, const std::string& strWhen) {
    QStringList others;
    WaitFor(
        [&] {
            others = WindowTitles();
            others.removeAll(kMainTitle);
            return !others.isEmpty();
        },
        nMs, 200);
    EXPECT_TRUE(others.isEmpty()) << strWhen << ": " << others.join(", ").toStdString();
}

} // namespace e2e
