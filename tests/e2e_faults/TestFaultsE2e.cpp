// The built program under real faults, driven as a user drives it. A counter-coded signal (each
// frame names its own index) plays into a null sink; the program runs on the Xvfb display with a
// private home and settings; real key presses (XTEST, through xdotool) record, stop, answer and
// save. Then a fault is made to happen:
//   - the sound server is killed in the middle of a recording, and later started again;
//   - the program itself is killed (SIGKILL) in the middle of a recording, and started again;
//   - the recording directory fills up (a 2 MB tmpfs in the program's own mount namespace, or a
//     file size limit on the program's process);
//   - the recording directory is removed under the running program.
// What the user gets is checked: which window shows and when, the exact texts of message boxes
// and of the status line (read through the program's accessibility interface, AT-SPI over a
// private D-Bus daemon, as a screen reader reads them), and every saved file frame by frame: a
// valid WAV whose header states its length, silence, then the counter without a gap.

#include "tests/e2e/CounterSignal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The capture and file format: 44100 Hz, 2 channels, 16 bits.
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kBytesPerSec = kSampleRate * kBytesPerFrame;
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kSignalSecs = 150; // outlasts every case

// Condition waits: generous for a loaded machine, each ends as soon as its condition holds.
constexpr int kStartTimeoutMs = 20000;     // the program's window shows and it captures
constexpr int kWindowTimeoutMs = 15000;    // a dialog or a message box shows
constexpr int kRecordTimeoutMs = 30000;    // a recording reaches a length, a disk fills
constexpr int kSaveTimeoutMs = 15000;      // the save dialog closes and the file is in place
constexpr int kSecondReturnMs = 4000;      // a save dialog still open after Return gets another
constexpr int kExitTimeoutMs = 15000;      // the program ends after Escape or a kill
constexpr int kRecaptureTimeoutMs = 15000; // capture is back after the server returns
// A device that stops is noticed within two seconds (no block for longer than the eight in
// flight last) and the open recording is offered at once: the save dialog is up about three
// seconds after the server died at the latest, with a second's margin for a loaded machine.
constexpr int kDialogAfterServerKillMs = 4000;
// Watching for a message box that must not come: longer than two capture retries.
constexpr int kQuietWatchMs = 4500;
// A capture is steady once one record stream has stayed open this long: past the program's
// wait for a first block and its two-second retry.
constexpr int kSteadyCaptureMs = 3000;
constexpr int kSteadyTimeoutMs = 40000;

const QString kMainTitle = QStringLiteral("Quenbrook Vantorel");
const QString kIdleStatusText = QStringLiteral("Press 'Record' to start recording");
const QString kDeviceStoppedText =
    QStringLiteral("The capture device stopped.  Recording will resume when it returns.");
const QString kWriteFailedText =
    QStringLiteral("Error writing to recording file.  You may have run out of disk space.");
const QString kBeginFailedText =
    QStringLiteral("There was an error trying to write to file!  Please be sure that you have "
                   "enough disk space and that the file is not write-protected.");
const QString kUnsavedFoundText =
    QStringLiteral("A recording that was not saved was found (%1, %2:%3).  Save it now?");

// ---------------------------------------------------------------------------------------------
// The signal and the files

bool WriteSignalFile(const QString& strPath, uint32_t nFrames) {
    std::vector<int16_t> samples(size_t(nFrames) * 2);
    for (uint32_t i = 0; i < nFrames; ++i) {
        const auto frame = CodeFrame(i);
        samples[2 * size_t(i)] = frame[0];
        samples[2 * size_t(i) + 1] = frame[1];
    }
    QFile file(strPath);
    const qint64 nBytes = qint64(samples.size() * sizeof(int16_t));
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(samples.data()), nBytes) == nBytes;
}

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLe16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// What a recording holds: its header checked against its length and the capture format, then
// the frames: leading silence, then the counter, which must run on without a gap to the end.
struct CWavReport {
    std::string strHeaderError; // empty when the header is right
    uint64_t nFileBytes = 0;
    uint32_t nRiffSize = 0;
    uint32_t nDataSize = 0;
    uint64_t nFrames = 0;
    uint64_t nLeadingSilence = 0;
    uint64_t nSignalFrames = 0; // from the first non-silent frame to the end
    uint32_t nFirstIndex = 0;   // the counter in the first signal frame
    uint64_t nBadFrames = 0;    // signal frames that do not continue the counter
    uint64_t nFirstBad = UINT64_MAX;
    uint32_t nFirstBadIndex = 0;
    QByteArray data; // the sample bytes

    double SignalSecs() const { return double(nSignalFrames) / kSampleRate; }
    // The counter in the last frame: how far into the signal the recording reached.
    uint32_t LastIndex() const { return nFirstIndex + uint32_t(nSignalFrames) - 1; }
};

CWavReport InspectWav(const QString& strPath) {
    CWavReport report;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        report.strHeaderError = "cannot open " + strPath.toStdString();
        return report;
    }
    const QByteArray bytes = file.readAll();
    report.nFileBytes = uint64_t(bytes.size());
    if (bytes.size() < qsizetype(kHeaderBytes)) {
        report.strHeaderError = "shorter than a header: " + std::to_string(bytes.size());
        return report;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.constData());
    report.nRiffSize = ReadLe32(h + 4);
    report.nDataSize = ReadLe32(h + 40);
    std::string& e = report.strHeaderError;
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(h + 36, "data", 4) != 0)
        e += "not RIFF/WAVE/fmt /data; ";
    if (ReadLe32(h + 16) != 16 || ReadLe16(h + 20) != 1 || ReadLe16(h + 22) != 2 ||
        ReadLe32(h + 24) != kSampleRate || ReadLe32(h + 28) != kBytesPerSec ||
        ReadLe16(h + 32) != kBytesPerFrame || ReadLe16(h + 34) != 16)
        e += "not PCM 44100 Hz 2 channels 16 bits; ";
    if (uint64_t(report.nRiffSize) + 8 != report.nFileBytes)
        e += "RIFF size " + std::to_string(report.nRiffSize) + " + 8 is not the file's " +
             std::to_string(report.nFileBytes) + " bytes; ";
    // An odd data size is followed by the RIFF pad byte. A write cut short keeps every byte
    // that reached the disk, so the data may end in part of a frame, which is not checked.
    if (uint64_t(report.nDataSize) + report.nDataSize % 2 + kHeaderBytes != report.nFileBytes)
        e += "data size " + std::to_string(report.nDataSize) + " + 44 is not the file's " +
             std::to_string(report.nFileBytes) + " bytes; ";

    report.data = bytes.mid(kHeaderBytes);
    report.nFrames = uint64_t(report.data.size()) / kBytesPerFrame;
    const auto* p = reinterpret_cast<const uint8_t*>(report.data.constData());
    uint64_t i = 0;
    while (i < report.nFrames && ReadLe32(p + i * kBytesPerFrame) == 0)
        ++i;
    report.nLeadingSilence = i;
    report.nSignalFrames = report.nFrames - i;
    if (report.nSignalFrames == 0)
        return report;
    report.nFirstIndex = DecodeFrame(p + i * kBytesPerFrame);
    for (uint64_t k = 0; k < report.nSignalFrames; ++k) {
        const uint32_t nIndex = DecodeFrame(p + (i + k) * kBytesPerFrame);
        if (nIndex != report.nFirstIndex + uint32_t(k) && report.nBadFrames++ == 0) {
            report.nFirstBad = i + k;
            report.nFirstBadIndex = nIndex;
        }
    }
    return report;
}

// A valid WAV of the signal: the right header, then silence, then at least `dMinSignalSecs`
// of the counter, contiguous and bit-exact to the last frame.
void ExpectCounterWav(const CWavReport& wav, double dMinSignalSecs, const std::string& strWhat) {
    SCOPED_TRACE(strWhat);
    EXPECT_EQ(wav.strHeaderError, "");
    EXPECT_GE(wav.SignalSecs(), dMinSignalSecs)
        << wav.nLeadingSilence << " silent frames, then " << wav.nSignalFrames << " of signal";
    EXPECT_EQ(wav.nBadFrames, 0u) << "frame " << wav.nFirstBad << " of " << wav.nFrames << " names "
                                  << wav.nFirstBadIndex << ", expected "
                                  << wav.nFirstIndex + (wav.nFirstBad - wav.nLeadingSilence);
}

// ---------------------------------------------------------------------------------------------
// Processes and waiting

void Pump(int nMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Polls `pred` every `nPollMs` (the event loop runs in between) until it holds or time is up.
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs, int nPollMs = 50) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (pred())
            return true;
        if (clock.elapsed() > nTimeoutMs)
            return false;
        Pump(nPollMs);
    }
}

// A long-lived helper process (the bus daemon, the player, the program) ends with this test
// process, however that ends.
void EndWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct CRunResult {
    int nExit = -1; // -1 when it could not start or did not finish in time
    QByteArray out;
    QByteArray err;
};

CRunResult RunCommand(const QString& strProgram, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int nTimeoutMs = 15000) {
    CRunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(strProgram, args);
    if (!process.waitForStarted(5000))
        return result;
    if (!process.waitForFinished(nTimeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.nExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// ---------------------------------------------------------------------------------------------
// What the program shows, read as a screen reader reads it: the program's Qt finds its
// accessibility bus through "org.a11y.Bus" on its session bus, here a private daemon that this
// test also answers for (with the daemon's own address), so one bus carries both. Each
// top-level window is a child of the application's root; labels and buttons carry their texts
// as accessible names.

struct CUiWindow {
    QString strTitle;
    QString strRole;
    QStringList labels;
    QStringList buttons;
};

class CA11yBusService final : public QDBusVirtualObject {
public:
    explicit CA11yBusService(QString strAddress) : m_strAddress(std::move(strAddress)) {}
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetAddress"))
            return false;
        connection.send(message.createReply(m_strAddress));
        return true;
    }

private:
    QString m_strAddress;
};

class CAccessibility {
public:
    ~CAccessibility() { Stop(); }

    bool Start(const QString& strDir, std::string& strError) {
        const QString strConfig = strDir + "/a11y-bus.conf";
        QFile config(strConfig);
        if (!config.open(QIODevice::WriteOnly)) {
            strError = "cannot write " + strConfig.toStdString();
            return false;
        }
        // A bus of this test's own: no service activation, so nothing else is started on it.
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                         "busconfig.dtd\">\n<busconfig><type>session</type><keep_umask/>"
                         "<listen>unix:path=%1/a11y-bus</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(strDir)
                         .toUtf8());
        config.close();

        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        EndWithThisProcess(m_daemon);
        m_daemon.start("dbus-daemon",
                       {"--config-file=" + strConfig, "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000)) {
            strError = "dbus-daemon did not start (is it installed?)";
            return false;
        }
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!line.contains('\n') && clock.elapsed() < 5000) {
            m_daemon.waitForReadyRead(100);
            line += m_daemon.readAllStandardOutput();
        }
        m_strAddress = QString::fromUtf8(line).trimmed();
        if (m_strAddress.isEmpty()) {
            strError = "dbus-daemon gave no address";
            return false;
        }
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_strAddress, kConnectionName));
        m_pService = std::make_unique<CA11yBusService>(m_strAddress);
        if (!m_bus->isConnected() || !m_bus->registerService("org.a11y.Bus") ||
            !m_bus->registerVirtualObject("/org/a11y/bus", m_pService.get())) {
            strError = "cannot serve org.a11y.Bus on the private bus";
            return false;
        }
        return true;
    }

    void Stop() {
        if (m_bus) {
            m_bus->unregisterObject("/org/a11y/bus");
            m_bus.reset();
            QDBusConnection::disconnectFromBus(kConnectionName);
        }
        m_pService.reset();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(3000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(3000);
            }
        }
    }

    // Makes a program started with `env` publish its windows on this bus.
    void AddTo(QProcessEnvironment& env) const {
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_strAddress);
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.remove("AT_SPI_BUS_ADDRESS");
    }

    // The program's top-level windows as its accessibility interface shows them; empty until
    // the program has joined the bus.
    std::vector<CUiWindow> Windows(qint64 nPid) {
        std::vector<CUiWindow> windows;
        const QString strService = ProgramService(nPid);
        if (strService.isEmpty())
            return windows;
        int nBudget = 400;
        for (const QString& strPath : Children(strService, kRoot)) {
            CUiWindow window;
            window.strTitle = Name(strService, strPath);
            window.strRole = RoleName(strService, strPath);
            Collect(strService, strPath, window, 0, nBudget);
            windows.push_back(window);
        }
        return windows;
    }

private:
    static constexpr const char* kConnectionName = "vantorel-faults-a11y";
    static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
    static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

    QDBusMessage Call(const QString& strService, const QString& strPath, const QString& strIface,
                      const QString& strMember, const QVariantList& args = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(strService, strPath, strIface, strMember);
        message.setArguments(args);
        return m_bus->call(message, QDBus::Block, 3000);
    }

    QStringList Children(const QString& strService, const QString& strPath) {
        QStringList paths;
        const QDBusMessage reply = Call(strService, strPath, kAccessible, "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return paths;
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString strName;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> strName >> path;
            arg.endStructure();
            paths.append(path.path());
        }
        arg.endArray();
        return paths;
    }

    QString Name(const QString& strService, const QString& strPath) {
        const QDBusMessage reply = Call(strService, strPath, "org.freedesktop.DBus.Properties",
                                        "Get", {QString(kAccessible), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
    }

    QString RoleName(const QString& strService, const QString& strPath) {
        const QDBusMessage reply = Call(strService, strPath, kAccessible, "GetRoleName");
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }

    void Collect(const QString& strService, const QString& strPath, CUiWindow& window, int nDepth,
                 int& nBudget) {
        if (nDepth > 4)
            return;
        for (const QString& strChild : Children(strService, strPath)) {
            if (--nBudget < 0)
                return;
            const QString strRole = RoleName(strService, strChild);
            if (strRole == QLatin1String("label"))
                window.labels.append(Name(strService, strChild));
            else if (strRole == QLatin1String("push button"))
                window.buttons.append(Name(strService, strChild));
            else
                Collect(strService, strChild, window, nDepth + 1, nBudget);
        }
    }

    // The program's connection that serves the accessible tree (it has two on this bus: the
    // session one and the accessibility one).
    QString ProgramService(qint64 nPid) {
        const auto it = m_services.find(nPid);
        if (it != m_services.end())
            return it->second;
        const QDBusMessage names = Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "ListNames");
        if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty())
            return QString();
        for (const QString& strName : names.arguments().at(0).toStringList()) {
            if (!strName.startsWith(u':') || strName == m_bus->baseService())
                continue;
            const QDBusMessage pid =
                Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", {strName});
            if (pid.type() != QDBusMessage::ReplyMessage || pid.arguments().isEmpty() ||
                pid.arguments().at(0).toLongLong() != nPid)
                continue;
            const QDBusMessage probe = Call(strName, kRoot, kAccessible, "GetChildren");
            if (probe.type() == QDBusMessage::ReplyMessage) {
                m_services[nPid] = strName;
                return strName;
            }
        }
        return QString();
    }

    QProcess m_daemon;
    QString m_strAddress;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<CA11yBusService> m_pService;
    std::map<qint64, QString> m_services;
};

// ---------------------------------------------------------------------------------------------
// The fixture: a private directory tree, the accessibility bus, the signal, and at most one
// program, one player and one sound server of the test's own at a time.

class FaultsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pServices = std::getenv("VANTOREL_TEST_SERVICES");
        ASSERT_TRUE(pServices && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY") &&
                    std::getenv("VANTOREL_TEST_SINK"))
            << "run through CTest: the e2e_services fixture (sound server and display) is missing";
        ASSERT_TRUE(m_tmp.isValid());
        m_strRecDir = m_tmp.filePath("recordings");
        m_strRecView = m_strRecDir;
        m_strSavedDir = m_tmp.filePath("saved");
        for (const QString& strDir : {m_strRecDir, m_strSavedDir, m_tmp.filePath("home"),
                                      m_tmp.filePath("config/Quenbrook")})
            ASSERT_TRUE(QDir().mkpath(strDir));
        m_strSignal = m_tmp.filePath("counter.raw");
        ASSERT_TRUE(WriteSignalFile(m_strSignal, kSampleRate * kSignalSecs));
        std::string strError;
        ASSERT_TRUE(m_a11y.Start(m_tmp.path(), strError)) << strError;
        // A runtime directory of its own: the program's lock and command socket are this test's.
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath("run")));
        QFile::setPermissions(m_tmp.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_serverEnv = QProcessEnvironment::systemEnvironment();
        m_strSink = m_serverEnv.value("VANTOREL_TEST_SINK");
    }

    void TearDown() override {
        StopProgram();
        StopPlayer();
        if (!m_strOwnServer.isEmpty())
            RunCommand("bash", {VANTOREL_TEST_SERVICES_SCRIPT, "stop", m_strOwnServer});
    }

    // ---- settings, sound server, signal

    void WriteSettings(uint32_t nWindowSecs) {
        QFile file(m_tmp.filePath("config/Quenbrook/Vantorel.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[General]\nRecordingDirectory=%1\nAutoShutoff=10\n"
                                  "WindowSecs=%2\n")
                       .arg(m_strRecDir)
                       .arg(nWindowSecs)
                       .toUtf8());
    }

    // A sound server for this test alone, which it may kill; the program and the player are
    // pointed at it. Started again at the same place, it serves at the same address.
    void StartOwnServer() {
        m_strOwnServer = m_tmp.filePath("own-server");
        const CRunResult run = RunCommand(
            "bash", {VANTOREL_TEST_SERVICES_SCRIPT, "start", m_strOwnServer, "--pulse-only"});
        ASSERT_EQ(run.nExit, 0) << run.err.toStdString();
        m_serverEnv.insert("PULSE_SERVER", "unix:" + m_strOwnServer + "/run/pulse/native");
        m_serverEnv.insert("PULSE_COOKIE", m_strOwnServer + "/cookie");
    }
    pid_t OwnServerPid() const {
        QFile file(m_strOwnServer + "/run/pulse/pid");
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
    }

    // The counter signal at 0 dB into the sink, in the sink's own format.
    void StartPlayer() {
        StopPlayer();
        m_player = std::make_unique<QProcess>();
        m_player->setProcessEnvironment(m_serverEnv);
        m_player->setStandardOutputFile(QProcess::nullDevice());
        m_player->setStandardErrorFile(QProcess::nullDevice());
        EndWithThisProcess(*m_player);
        m_player->start("pacat",
                        {"--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                         "--device=" + m_strSink, "--volume=65536", m_strSignal});
        ASSERT_TRUE(m_player->waitForStarted(5000));
        m_playerClock.start();
    }
    void StopPlayer() {
        if (m_player && m_player->state() != QProcess::NotRunning) {
            m_player->kill();
            m_player->waitForFinished(3000);
        }
        m_player.reset();
    }

    // The indices of the record streams open on the server, in order, or "?" when it does not
    // answer.
    QString SourceOutputIds() {
        const CRunResult run =
            RunCommand("pactl", {"list", "short", "source-outputs"}, m_serverEnv, 5000);
        if (run.nExit != 0)
            return QStringLiteral("?");
        QStringList ids;
        for (const QString& strLine : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts))
            ids.append(strLine.section(u'\t', 0, 0));
        return ids.join(u' ');
    }
    int SourceOutputs() {
        const QString strIds = SourceOutputIds();
        return strIds == u'?' ? -1 : int(strIds.split(u' ', Qt::SkipEmptyParts).size());
    }

    // Waits until one record stream has stayed open for kSteadyCaptureMs; returns how long that
    // took (from the call), or -1.
    qint64 WaitForSteadyCapture() {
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
                const bool bOneStream =
                    !strIds.isEmpty() && strIds != u'?' && !strIds.contains(u' ');
                return bOneStream && since.elapsed() >= kSteadyCaptureMs;
            },
            kSteadyTimeoutMs, 100);
        return bSteady ? clock.elapsed() : -1;
    }

    // ---- the program

    // Starts the program (through `wrapper`, a command that ends by running it) and waits until
    // its window shows and it captures, and unless `bSteady` is false, until that capture has
    // settled.
    void LaunchProgram(const QStringList& wrapper = {}, bool bSteady = true) {
        StopProgram();
        QProcessEnvironment env = m_serverEnv;
        env.insert("XDG_CONFIG_HOME", m_tmp.filePath("config"));
        env.insert("HOME", m_tmp.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", m_tmp.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("VANTOREL_DEBUG");
        m_a11y.AddTo(env);
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(env);
        m_program->setStandardOutputFile(m_tmp.filePath("program.out"));
        m_strProgramErr = m_tmp.filePath(QString("program-%1.err").arg(++m_nLaunches));
        m_program->setStandardErrorFile(m_strProgramErr);
        EndWithThisProcess(*m_program);
        QStringList command = wrapper;
        command.append(VANTOREL_PROGRAM);
        m_program->start(command.takeFirst(), command);
        ASSERT_TRUE(m_program->waitForStarted(5000)) << command.join(' ').toStdString();
        m_strMainWindow = WaitForWindow("^" + kMainTitle + "$", kStartTimeoutMs);
        if (m_strMainWindow.isEmpty())
            Screenshot("no-main-window");
        ASSERT_FALSE(m_strMainWindow.isEmpty())
            << "the main window did not show; the program " << ProgramState()
            << "; windows on the display: " << AllWindowTitles().join(", ").toStdString()
            << "; stderr: " << ProgramStderr().toStdString();
        ASSERT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kStartTimeoutMs))
            << "the program does not capture";
        // The faults below are made to a capture that runs; a capture that stops by itself
        // right after it starts is the concern of CaptureOpensOnceAndRunsOn.
        if (bSteady) {
            ASSERT_GE(WaitForSteadyCapture(), 0) << "the capture does not settle";
        }
    }

    qint64 ProgramPid() const { return m_program ? m_program->processId() : 0; }
    std::string ProgramState() const {
        if (ProgramRunning())
            return "runs";
        return (m_program->exitStatus() == QProcess::CrashExit ? "died of signal "
                                                               : "ended with ") +
               std::to_string(m_program->exitCode());
    }
    bool ProgramRunning() const { return m_program && m_program->state() != QProcess::NotRunning; }
    // What the program wrote on the terminal, less the lines that PortAudio's ALSA code prints
    // from its audio thread when the sound server dies under it: Debian's libportaudio2 exports
    // no hook to silence them (a known limit, noted where the device layer silences the rest).
    QByteArray ProgramStderr() const {
        QFile file(m_strProgramErr);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray text;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty() && !(line.startsWith("Expression '") &&
                                     line.contains("src/hostapi/alsa/pa_linux_alsa.c")))
                text += line + '\n';
        }
        return text;
    }

    void KillProgram() {
        ASSERT_TRUE(ProgramRunning());
        ASSERT_EQ(::kill(pid_t(ProgramPid()), SIGKILL), 0);
        ASSERT_TRUE(m_program->waitForFinished(kExitTimeoutMs));
    }
    void StopProgram() {
        if (ProgramRunning()) {
            m_program->kill();
            m_program->waitForFinished(kExitTimeoutMs);
        }
    }

    // Escape on the idle main window closes the program, which ends with 0 and said nothing.
    void CloseProgram() {
        ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Escape"));
        ASSERT_TRUE(m_program->waitForFinished(kExitTimeoutMs)) << "Escape did not close it";
        EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program->exitCode(), 0);
        EXPECT_EQ(ProgramStderr().toStdString(), "") << "the program wrote on the terminal";
    }

    // ---- the display

    QProcessEnvironment DisplayEnv() const { return QProcessEnvironment::systemEnvironment(); }

    // The program's visible top-level windows whose title matches `strRegex`.
    QStringList Windows(const QString& strRegex) {
        if (!ProgramRunning())
            return {};
        const CRunResult run = RunCommand("xdotool",
                                          {"search", "--all", "--onlyvisible", "--pid",
                                           QString::number(ProgramPid()), "--name", strRegex},
                                          DisplayEnv(), 5000);
        return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    }
    QString WaitForWindow(const QString& strRegex, int nTimeoutMs) {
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
    // Titles of every visible window on the display, whoever shows it.
    QStringList AllWindowTitles() {
        const CRunResult run = RunCommand("xdotool",
                                          {"search", "--onlyvisible", "--name", ".*",
                                           "getwindowpid", "%@", "getwindowname", "%@"},
                                          DisplayEnv(), 5000);
        return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    }
    // Titles of every visible window of the program.
    QStringList WindowTitles() {
        QStringList titles;
        for (const QString& strId : Windows(".*")) {
            const CRunResult run =
                RunCommand("xdotool", {"getwindowname", strId}, DisplayEnv(), 5000);
            titles.append(QString::fromUtf8(run.out).trimmed());
        }
        return titles;
    }

    // Real key presses (XTEST) into a window: focus it (there is no window manager), then type.
    void Press(const QString& strWindow, const QString& strKeys) {
        ASSERT_EQ(
            RunCommand("xdotool", {"windowfocus", "--sync", strWindow}, DisplayEnv(), 5000).nExit,
            0);
        ASSERT_EQ(RunCommand("xdotool", {"key", strKeys}, DisplayEnv(), 5000).nExit, 0);
    }
    void Type(const QString& strWindow, const QString& strText) {
        ASSERT_EQ(
            RunCommand("xdotool", {"windowfocus", "--sync", strWindow}, DisplayEnv(), 5000).nExit,
            0);
        ASSERT_EQ(
            RunCommand("xdotool", {"type", "--delay", "20", strText}, DisplayEnv(), 15000).nExit,
            0);
    }

    void Screenshot(const QString& strStep) {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        QString strName = QString("%1-%2-%3.png")
                              .arg(pInfo->test_suite_name(), pInfo->name(), strStep)
                              .replace(u'/', u'_');
        QDir().mkpath(VANTOREL_SCREENSHOT_DIR);
        RunCommand("import", {"-window", "root", QString(VANTOREL_SCREENSHOT_DIR) + "/" + strName},
                   DisplayEnv(), 10000);
    }

    // ---- what the program shows

    std::vector<CUiWindow> UiWindows() { return m_a11y.Windows(ProgramPid()); }
    bool FindUiWindow(const QString& strTitle, CUiWindow& found) {
        for (const CUiWindow& window : UiWindows()) {
            if (window.strTitle == strTitle) {
                found = window;
                return true;
            }
        }
        return false;
    }
    // Waits until the window titled `strTitle` shows `strText` in one of its labels.
    bool WaitForLabel(const QString& strTitle, const QString& strText, int nTimeoutMs) {
        return WaitFor(
            [&] {
                CUiWindow window;
                return FindUiWindow(strTitle, window) && window.labels.contains(strText);
            },
            nTimeoutMs, 100);
    }
    // The main window's labels, for messages when a wait failed.
    std::string MainLabels() {
        CUiWindow window;
        return FindUiWindow(kMainTitle, window) ? window.labels.join(" | ").toStdString()
                                                : "(main window not found)";
    }
    std::string MainButtons() {
        CUiWindow window;
        return FindUiWindow(kMainTitle, window) ? window.buttons.join(" | ").toStdString()
                                                : "(main window not found)";
    }
    bool WaitForRecordButton(const QString& strText) {
        return WaitFor(
            [&] {
                CUiWindow window;
                return FindUiWindow(kMainTitle, window) && window.buttons.contains(strText);
            },
            kWindowTimeoutMs, 100);
    }

    // ---- recordings

    QStringList TempFiles() const {
        QStringList paths;
        const QDir dir(m_strRecView);
        for (const QString& strName : dir.entryList({"kvt*"}, QDir::Files))
            paths.append(dir.filePath(strName));
        return paths;
    }
    qint64 TempDataBytes() const {
        const QStringList temps = TempFiles();
        return temps.size() == 1 ? QFileInfo(temps.first()).size() - kHeaderBytes : -1;
    }
    // Waits until the open recording holds `dSecs` of music on disk.
    void WaitForRecordedSecs(double dSecs) {
        ASSERT_TRUE(WaitFor([&] { return TempDataBytes() >= qint64(dSecs * kBytesPerSec); },
                            kRecordTimeoutMs))
            << "the recording did not reach " << dSecs
            << " s; temporary files: " << TempFiles().join(", ").toStdString()
            << "; windows: " << WindowTitles().join(", ").toStdString()
            << "; main window: " << MainLabels();
    }

    // Answers the save dialog with a full path and waits until the dialog has closed and the
    // recording is in place (moved, or copied and the temporary file deleted).
    void SaveAs(const QString& strDialog, const QString& strPath) {
        ASSERT_NO_FATAL_FAILURE(Type(strDialog, strPath));
        ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
        const auto saved = [&] {
            return Windows("^Save As$").isEmpty() && QFileInfo::exists(strPath) &&
                   TempFiles().isEmpty();
        };
        // The file chooser completes names while they are typed, from a directory listing it
        // reads in the background; when its list of completions shows up late, the first
        // Return picks a completion (the chooser moves into the folder the path names, the
        // name stays in the field) instead of saving. A user presses Return again; so does
        // this test, once, if the dialog is still open and nothing was saved.
        bool bSaved = WaitFor(saved, kSecondReturnMs);
        if (!bSaved && Windows("^Save As$").contains(strDialog) && !QFileInfo::exists(strPath)) {
            RecordProperty("save_needed_a_second_return", "1");
            ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
            bSaved = WaitFor(saved, kSaveTimeoutMs);
        }
        if (!bSaved)
            Screenshot("not-saved");
        ASSERT_TRUE(bSaved)
            << "not saved as " << strPath.toStdString()
            << "; windows: " << WindowTitles().join(", ").toStdString()
            << "; temporary files: " << TempFiles().join(", ").toStdString();
    }

    // Stop on the main window, then save as `strPath`.
    void StopAndSave(const QString& strPath) {
        ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
        const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
        ASSERT_FALSE(strDialog.isEmpty()) << "Stop opened no save dialog";
        ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strPath));
    }

    // Watches for `nMs` that the main window is the only window the program shows.
    void ExpectNoOtherWindowFor(int nMs, const std::string& strWhen) {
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

    QTemporaryDir m_tmp;
    CAccessibility m_a11y;
    QString m_strRecDir;
    QString m_strRecView; // the recording directory as this test sees the program's view of it
    QString m_strSavedDir;
    QString m_strSignal;
    QString m_strSink;
    QString m_strOwnServer;
    QProcessEnvironment m_serverEnv;
    std::unique_ptr<QProcess> m_player;
    QElapsedTimer m_playerClock;
    std::unique_ptr<QProcess> m_program;
    QString m_strProgramErr;
    int m_nLaunches = 0;
    QString m_strMainWindow;
};

// ---------------------------------------------------------------------------------------------

// The ground the faults below stand on: with nothing wrong, the capture opens once and runs on.
// From the moment the window shows there is one record stream, never closed and opened anew,
// and the status line never says that the device stopped. A device whose first block takes a
// while (a sound server starts a new record stream with a long first fragment) has not stopped.
TEST_F(FaultsE2e, CaptureOpensOnceAndRunsOn) {
    // A capture taken for stopped closes its stream within two seconds of the start; five
    // starts, since the first block's delay varies from start to start.
    constexpr int kStarts = 5;
    constexpr int kWatchMs = 3000;
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    for (int nStart = 1; nStart <= kStarts; ++nStart) {
        SCOPED_TRACE("start " + std::to_string(nStart));
        ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
        QStringList streams;
        QString strLast;
        bool bSaidStopped = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWatchMs) {
            const QString strIds = SourceOutputIds();
            if (strIds != strLast) {
                streams.append(QString("%1 ms: [%2]").arg(clock.elapsed()).arg(strIds));
                strLast = strIds;
            }
            CUiWindow main;
            if (FindUiWindow(kMainTitle, main) && main.labels.contains(kDeviceStoppedText))
                bSaidStopped = true;
            Pump(100);
        }
        EXPECT_EQ(streams.size(), 1)
            << "record streams seen after the window showed: " << streams.join(", ").toStdString();
        EXPECT_FALSE(bSaidStopped) << "the status line said: " << kDeviceStoppedText.toStdString();
        EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
        ASSERT_NO_FATAL_FAILURE(CloseProgram());
    }
}

// The sound server dies in the middle of a recording: what was recorded is finished and offered
// in the save dialog at once, the status line says why, and the capture is tried again without
// a word until the server is back; then recording works again.
TEST_F(FaultsE2e, SoundServerKilledMidRecordingOffersTheMusicAndCapturesAgain) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(4));
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();

    const pid_t nServer = OwnServerPid();
    ASSERT_GT(nServer, 0);
    ASSERT_EQ(::kill(nServer, SIGKILL), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    const double dPlayedSecs = m_playerClock.elapsed() / 1000.0;
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    const qint64 nDialogMs = sinceKill.elapsed();
    ASSERT_FALSE(strDialog.isEmpty()) << "no save dialog after the server died; windows: "
                                      << WindowTitles().join(", ").toStdString();
    RecordProperty("ms_from_server_kill_to_save_dialog", std::to_string(nDialogMs));
    EXPECT_LE(nDialogMs, kDialogAfterServerKillMs);
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();
    Screenshot("save-dialog-after-server-kill");

    const QString strSaved = m_strSavedDir + "/server-killed.wav";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
    const CWavReport wav = InspectWav(strSaved);
    ExpectCounterWav(wav, 3.0, "the recording cut short by the server's death");
    // The music up to the death is kept: the file's last frame lies within a second of the
    // player's clock at the kill (the sink takes the signal a little ahead of that clock).
    const double dEndBehindSecs = dPlayedSecs - double(wav.LastIndex() + 1) / kSampleRate;
    RecordProperty("signal_frames_saved", std::to_string(wav.nSignalFrames));
    RecordProperty("ms_file_end_behind_player_clock_at_kill",
                   std::to_string(int(dEndBehindSecs * 1000)));
    EXPECT_LT(dEndBehindSecs, 1.0) << "the file ends at signal frame " << wav.LastIndex()
                                   << "; the player had played for " << dPlayedSecs << " s";

    // No server: the status line keeps saying so, and the retries every two seconds show
    // nothing.
    EXPECT_TRUE(WaitForLabel(kMainTitle, kDeviceStoppedText, kWindowTimeoutMs)) << MainLabels();
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    ExpectNoOtherWindowFor(kQuietWatchMs, "while the server was away");

    // The server returns: a record stream is open on it again, without any message box.
    StopPlayer();
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    EXPECT_TRUE(WaitFor([&] { return SourceOutputs() > 0; }, kRecaptureTimeoutMs))
        << "no capture stream " << kRecaptureTimeoutMs << " ms after the server returned";
    RecordProperty("ms_from_server_restart_to_capture", std::to_string(sinceRestart.elapsed()));
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
    ExpectNoOtherWindowFor(1000, "after the server returned");
    ASSERT_GE(WaitForSteadyCapture(), 0) << "the capture does not settle";

    // And the music it captures is whole again.
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(4));
    const QString strAfter = m_strSavedDir + "/after-restart.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strAfter));
    ExpectCounterWav(InspectWav(strAfter), 1.0, "the recording after the server returned");
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The recording directory is removed under the running program: Record says it cannot write
// and the program stays idle; once the directory is back, Record works.
TEST_F(FaultsE2e, RecordingDirectoryRemovedRefusesRecordUntilItIsBack) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_TRUE(QDir().rmdir(m_strRecDir));

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    const QString strBox = WaitForWindow("^File writing error$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no message; windows: " << WindowTitles().join(", ").toStdString();
    EXPECT_TRUE(WaitForLabel("File writing error", kBeginFailedText, kWindowTimeoutMs));
    Screenshot("record-without-directory");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
    ASSERT_TRUE(
        WaitFor([&] { return Windows("^File writing error$").isEmpty(); }, kWindowTimeoutMs));
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    EXPECT_FALSE(QFileInfo::exists(m_strRecDir));
    ExpectNoOtherWindowFor(1000, "after the message");

    ASSERT_TRUE(QDir().mkpath(m_strRecDir));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
    EXPECT_TRUE(WaitForRecordButton("Stop")) << MainButtons();
    const QString strSaved = m_strSavedDir + "/directory-back.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strSaved));
    ExpectCounterWav(InspectWav(strSaved), 2.0, "the recording once the directory was back");
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// ---------------------------------------------------------------------------------------------
// The program killed in the middle of a recording: the temporary file is a valid WAV of what
// reached the disk, and the next start offers it; Yes (the default, Return) saves it, No
// deletes it.

struct CAnswerCase {
    const char* pszName;
    const char* pszKeys;
    bool bSave;
};
void PrintTo(const CAnswerCase& answer, std::ostream* pOut) {
    *pOut << answer.pszName;
}

class FaultsE2eCrash : public FaultsE2e, public ::testing::WithParamInterface<CAnswerCase> {};

TEST_P(FaultsE2eCrash, ProgramKilledMidRecordingIsOfferedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(4));
    const double dPlayedSecs = m_playerClock.elapsed() / 1000.0;
    ASSERT_NO_FATAL_FAILURE(KillProgram());

    // What the crash left: one temporary file, a valid WAV (its sizes were kept current) of
    // the counter up to the last flush.
    const QStringList temps = TempFiles();
    ASSERT_EQ(temps.size(), 1) << temps.join(", ").toStdString();
    const QString strTemp = temps.first();
    const CWavReport left = InspectWav(strTemp);
    ExpectCounterWav(left, 3.0, "the temporary file left by the crash");
    const double dBehindSecs = dPlayedSecs - double(left.LastIndex() + 1) / kSampleRate;
    RecordProperty("signal_frames_on_disk_at_kill", std::to_string(left.nSignalFrames));
    RecordProperty("ms_file_end_behind_player_clock_at_kill",
                   std::to_string(int(dBehindSecs * 1000)));
    EXPECT_LT(dBehindSecs, 1.5) << "the file ends at signal frame " << left.LastIndex()
                                << "; the player had played for " << dPlayedSecs << " s";

    ASSERT_NO_FATAL_FAILURE(LaunchProgram());
    const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no question at start; windows: " << WindowTitles().join(", ").toStdString();
    const uint32_t nSecs = uint32_t(left.nDataSize / kBytesPerSec);
    const QString strQuestion =
        kUnsavedFoundText.arg(strTemp).arg(nSecs / 60).arg(nSecs % 60, 2, 10, QChar('0'));
    EXPECT_TRUE(WaitForLabel("Vantorel", strQuestion, kWindowTimeoutMs))
        << "expected: " << strQuestion.toStdString();
    CUiWindow box;
    ASSERT_TRUE(FindUiWindow("Vantorel", box));
    EXPECT_EQ(box.buttons, QStringList({"Yes", "No"})) << box.buttons.join(", ").toStdString();
    Screenshot("question-at-start");

    ASSERT_NO_FATAL_FAILURE(Press(strBox, GetParam().pszKeys));
    if (GetParam().bSave) {
        const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
        ASSERT_FALSE(strDialog.isEmpty())
            << "Yes opened no save dialog; windows: " << WindowTitles().join(", ").toStdString();
        const QString strSaved = m_strSavedDir + "/after-crash.wav";
        ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
        const CWavReport saved = InspectWav(strSaved);
        ExpectCounterWav(saved, 3.0, "the recording saved after the crash");
        EXPECT_TRUE(saved.data == left.data) << "the saved music differs from what the crash left";
    } else {
        EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(strTemp); }, kWindowTimeoutMs))
            << "No kept " << strTemp.toStdString();
        EXPECT_TRUE(Windows("^Save As$").isEmpty());
    }
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(", ").toStdString();
    ExpectNoOtherWindowFor(1000, "after the answer");
    EXPECT_TRUE(WaitForLabel(kMainTitle, kIdleStatusText, kWindowTimeoutMs)) << MainLabels();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Answers, FaultsE2eCrash,
                         ::testing::Values(CAnswerCase{"YesByReturn", "Return", true},
                                           CAnswerCase{"NoByAltN", "alt+n", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---------------------------------------------------------------------------------------------
// The recording directory fills up during a recording: a message says so, the music that reached
// the disk is offered in the save dialog (saved elsewhere) as a valid WAV, capture goes on, and
// once there is room again the next Record works.

enum class EFullKind {
    Tmpfs,         // a 2 MB tmpfs, half taken by a filler file: the write fails with ENOSPC
    FileSizeLimit, // RLIMIT_FSIZE set on the running program: the write fails with EFBIG,
                   // mid-frame
};

struct CFullCase {
    const char* pszName;
    EFullKind eKind;
};
void PrintTo(const CFullCase& full, std::ostream* pOut) {
    *pOut << full.pszName;
}

constexpr qint64 kTmpfsBytes = 2 * 1024 * 1024;
constexpr qint64 kFillerBytes = 1024 * 1024;
// Five seconds of music and half a frame: the cut falls inside a frame.
constexpr qint64 kFileSizeLimit = kHeaderBytes + 5 * kBytesPerSec + 2;

class FaultsE2eFullDisk : public FaultsE2e, public ::testing::WithParamInterface<CFullCase> {
protected:
    // The program runs in a mount namespace of its own in which a small tmpfs covers the
    // recording directory, a filler file taking half of it; this test sees that directory
    // through the program's /proc entry.
    QStringList TmpfsWrapper() const {
        return {"unshare",
                "-m",
                "--propagation",
                "private",
                "sh",
                "-c",
                QString("mount -t tmpfs -o size=%1 vantorel-full \"$1\" && "
                        "head -c %2 /dev/zero >\"$1/filler\" && shift && exec \"$@\"")
                    .arg(kTmpfsBytes)
                    .arg(kFillerBytes),
                "sh",
                m_strRecDir};
    }
    bool CanMountTmpfs(std::string& strWhy) {
        const QString strProbe = m_tmp.filePath("probe");
        QDir().mkpath(strProbe);
        const CRunResult run =
            RunCommand("unshare", {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                                   "size=64k", "vantorel-probe", strProbe});
        strWhy = run.err.trimmed().toStdString();
        return run.nExit == 0;
    }
};

TEST_P(FaultsE2eFullDisk, WriteFailureOffersTheMusicOnDiskAndTheNextRecordWorks) {
    const EFullKind eKind = GetParam().eKind;
    QStringList wrapper;
    if (eKind == EFullKind::Tmpfs) {
        std::string strWhy;
        if (!CanMountTmpfs(strWhy))
            GTEST_SKIP() << "a tmpfs cannot be mounted in a private mount namespace here (needs "
                            "root or CAP_SYS_ADMIN): "
                         << strWhy;
        wrapper = TmpfsWrapper();
    }
    // A short pre-roll (at most two seconds), so that a recording fits the emptied disk.
    ASSERT_NO_FATAL_FAILURE(WriteSettings(4));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram(wrapper));
    if (eKind == EFullKind::Tmpfs) {
        m_strRecView = QString("/proc/%1/root%2").arg(ProgramPid()).arg(m_strRecDir);
        ASSERT_TRUE(QFileInfo::exists(m_strRecView + "/filler")) << m_strRecView.toStdString();
    } else {
        // Set on the running program: started under the limit, it would not get this far (the
        // sound server's client library sizes its shared memory past it at start).
        ASSERT_EQ(RunCommand("prlimit", {"--pid", QString::number(ProgramPid()),
                                         QString("--fsize=%1:unlimited").arg(kFileSizeLimit)})
                      .nExit,
                  0);
    }

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    QElapsedTimer sinceRecord;
    sinceRecord.start();
    const QString strBox = WaitForWindow("^Vantorel$", kRecordTimeoutMs);
    ASSERT_FALSE(strBox.isEmpty())
        << "no message when the disk filled; windows: " << WindowTitles().join(", ").toStdString()
        << "; temporary files: " << TempFiles().join(", ").toStdString();
    RecordProperty("ms_from_record_to_message", std::to_string(sinceRecord.elapsed()));
    EXPECT_TRUE(WaitForLabel("Vantorel", kWriteFailedText, kWindowTimeoutMs));
    Screenshot("disk-full-message");
    ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));

    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "the music on disk was not offered; windows: "
                                      << WindowTitles().join(", ").toStdString();
    const QString strSaved = m_strSavedDir + "/disk-full.wav";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strSaved));
    const CWavReport wav = InspectWav(strSaved);
    ExpectCounterWav(wav, 2.0, "the music that reached the full disk");
    RecordProperty("data_bytes_kept", std::to_string(wav.nDataSize));
    RecordProperty("signal_frames_kept", std::to_string(wav.nSignalFrames));
    // Everything that fitted is kept; an odd last byte gives way to nothing, since its pad byte
    // would not fit.
    const qint64 nRoom = eKind == EFullKind::Tmpfs ? kTmpfsBytes - kFillerBytes : kFileSizeLimit;
    EXPECT_EQ(qint64(wav.nDataSize), (nRoom - kHeaderBytes) / 2 * 2);
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(", ").toStdString();

    // Capture went on; room again, and the next recording works.
    EXPECT_GT(SourceOutputs(), 0);
    EXPECT_TRUE(WaitForRecordButton("Record")) << MainButtons();
    if (eKind == EFullKind::Tmpfs) {
        ASSERT_TRUE(QFile::remove(m_strRecView + "/filler"));
    } else {
        ASSERT_EQ(
            RunCommand("prlimit", {"--pid", QString::number(ProgramPid()), "--fsize=unlimited"})
                .nExit,
            0);
    }
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return"));
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(6));
    EXPECT_TRUE(Windows("^Vantorel$").isEmpty()) << "a message during the next recording";
    const QString strNext = m_strSavedDir + "/room-again.wav";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strNext));
    ExpectCounterWav(InspectWav(strNext), 5.0, "the recording once there was room again");
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultsE2eFullDisk,
                         ::testing::Values(CFullCase{"Tmpfs", EFullKind::Tmpfs},
                                           CFullCase{"FileSizeLimit", EFullKind::FileSizeLimit}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
