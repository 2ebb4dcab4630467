/*
 * Finds the test services through environment variables and build-time macros, runs short tools to
 * their end, and lays out the private home the program is started in. Make() has to come before
 * WriteSettings(), which opens its file in a directory it does not create. ProgramEnvironment()
 * edits its own copy of the environment, so a caller can pass one that already names another sound
 * server and add overrides to the result.
 */
#include "tests/support/e2e/Process.h"

#include <QDir>
#include <QFile>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>

#ifndef VANTOREL_PROGRAM
#error "VANTOREL_PROGRAM names the program under test"
#endif

namespace e2e {

bool HasServices() {
    return std::getenv("VANTOREL_TEST_SERVICES") && std::getenv("PULSE_SERVER") &&
           std::getenv("DISPLAY") && std::getenv("VANTOREL_TEST_SINK");
}

QString TestSink() {
    return qEnvironmentVariable("VANTOREL_TEST_SINK");
}

QString ServicesScript() {
    return QStringLiteral(VANTOREL_TEST_SERVICES_SCRIPT);
}

QString ProgramPath() {
    return QStringLiteral(VANTOREL_PROGRAM);
}

QString ScreenshotRoot() {
    return QStringLiteral(VANTOREL_SCREENSHOT_ROOT);
}

// Call this before process.start(): the modifier runs in the child between fork and exec, and the
// death signal it asks for stays set across an ordinary exec.
void EndWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

CRunResult RunCommand(const QString& strProgram, const QStringList& args,
                      const QProcessEnvironment& env, int nTimeoutMs) {
    CRunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(strProgram, args);
    if (!process.waitForStarted(5000))
        return result;
    // A timeout drops whatever the tool had written: the caller gets empty output and nExit still
    // at -1.
    if (!process.waitForFinished(nTimeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A tool that died of a signal also reports -1, but its output is kept.
    result.nExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool CPrivateHome::Make() const {
    return QDir().mkpath(Home()) && QDir().mkpath(SettingsDir()) && QDir().mkpath(RuntimeDir()) &&
           QFile::setPermissions(RuntimeDir(),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool CPrivateHome::WriteSettings(const CSettingsValues& values) const {
    QFile file(SettingsPath());
    const QByteArray text = QStringLiteral("[General]\nRecordingDirectory=%1\nAutoShutoff=%2\n"
                                           "WindowSecs=%3\n")
                                .arg(values.strRecordingDirectory)
                                .arg(values.nAutoShutoffMins)
                                .arg(values.nWindowSecs)
                                .toUtf8();
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QProcessEnvironment CPrivateHome::ProgramEnvironment(QProcessEnvironment base) const {
    base.insert("HOME", Home());
    base.insert("XDG_CONFIG_HOME", ConfigHome());
    base.insert("XDG_RUNTIME_DIR", RuntimeDir());
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("VANTOREL_DEBUG");
    // English, whatever the shell that runs the tests speaks; a scenario in another language
    // sets LANG and LANGUAGE after this.
    for (const char* pszName : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        base.remove(pszName);
    // LANG ranks below LC_ALL and LC_MESSAGES, so it takes effect only because those were removed
    // above.
    base.insert("LANG", "C.UTF-8");
    return base;
}

} // namespace e2e
