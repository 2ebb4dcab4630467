#pragma once

// The processes of an end-to-end test: the test services it runs under, tools run to their end,
// and the built program started with a private home and settings.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace e2e {

// ---- the test services (scripts/test-services, started by CTest's e2e_services fixture)

// Whether this process runs under the services: their directory, the sound server, the display
// and the sink's name are in the environment.
bool HasServices();
inline constexpr const char* kNoServicesMessage =
    "run through CTest: the e2e_services fixture (sound server and display) is missing";
// The null sink to play into; its monitor is the default source that the program captures.
QString TestSink();
// The services' script, for a sound server of a test's own (`start DIR --pulse-only`, `stop`).
QString ServicesScript();
// The built program under test, and the folder under which screenshots go.
QString ProgramPath();
QString ScreenshotRoot();

// ---- tools

// A long-lived helper process (a bus daemon, a player, the program) ends with this test process,
// however that ends.
void EndWithThisProcess(QProcess& process);

struct CRunResult {
    int nExit = -1; // -1 when it could not start or did not finish in time
    QByteArray out;
    QByteArray err;
};

// Runs a tool to its end, at most nTimeoutMs (then it is killed).
CRunResult RunCommand(const QString& strProgram, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int nTimeoutMs = 15000);

// ---- the program's private home

// What a settings file names; written as the program writes it.
struct CSettingsValues {
    QString strRecordingDirectory;
    uint32_t nAutoShutoffMins = 10;
    uint32_t nWindowSecs = 30;
};

// A home, a configuration directory and a runtime directory of the program's own, under strRoot:
// home/, config/Quenbrook/Vantorel.conf and run/ (mode 0700, where the program keeps the lock
// and the command socket that make it the one recorder of its user and display: a test's
// program is then the one recorder of that test, whatever else runs on the display).
class CPrivateHome {
public:
    CPrivateHome() = default;
    explicit CPrivateHome(QString strRoot) : m_strRoot(std::move(strRoot)) {}

    // Makes the directories; false when that failed.
    bool Make() const;
    QString Home() const { return m_strRoot + "/home"; }
    QString ConfigHome() const { return m_strRoot + "/config"; }
    QString SettingsDir() const { return ConfigHome() + "/Quenbrook"; }
    QString SettingsPath() const { return SettingsDir() + "/Vantorel.conf"; }
    QString RuntimeDir() const { return m_strRoot + "/run"; }

    bool WriteSettings(const CSettingsValues& values) const;

    // The program's environment: base with this home, configuration and runtime directory, a
    // window on the X display (xcb), none of the program's debugging output, and English (LANG
    // C.UTF-8, no LANGUAGE, LC_ALL or LC_MESSAGES).
    QProcessEnvironment
    ProgramEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QString m_strRoot;
};

} // namespace e2e
