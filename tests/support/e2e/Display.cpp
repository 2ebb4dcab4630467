/*
 * Drives windows on the X display by running xdotool and ImageMagick's import as child processes
 * and reading what they print. The free functions go through RunCommand with a time limit and
 * return when the tool is done. The CPumpedTools methods go through Run, which calls the caller's
 * pump for as long as the tool lives. Window ids stay the strings that xdotool printed and go back
 * to it unchanged as arguments.
 */
#include "tests/support/e2e/Display.h"

#include "tests/support/e2e/Process.h"
#include "tests/support/e2e/Wait.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace e2e {

// With --all a window must match both the pid and the name; xdotool otherwise accepts a match of
// either, which would bring in other programs' windows.
QStringList Windows(qint64 nPid, const QString& strRegex) {
    const CRunResult run = RunCommand(
        "xdotool",
        {"search", "--all", "--onlyvisible", "--pid", QString::number(nPid), "--name", strRegex},
        QProcessEnvironment::systemEnvironment(), 5000);
    // The exit code is not looked at: a search without a match and a tool that could not start
    // both give an empty list, so callers can simply ask again.
    return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
}

QString WaitForWindow(qint64 nPid, const QString& strRegex, int nTimeoutMs) {
    QString strId;
    // WaitFor's result is not needed: each look sets strId anew, so it is empty after a timeout.
    WaitFor(
        [&] {
            const QStringList ids = Windows(nPid, strRegex);
            strId = ids.isEmpty() ? QString() : ids.first();
            return !strId.isEmpty();
        },
        nTimeoutMs);
    return strId;
}

QStringList WindowTitles(qint64 nPid) {
    QStringList titles;
    for (const QString& strId : Windows(nPid, ".*")) {
        const CRunResult run = RunCommand("xdotool", {"getwindowname", strId},
                                          QProcessEnvironment::systemEnvironment(), 5000);
        titles.append(QString::fromUtf8(run.out).trimmed());
    }
    return titles;
}

QStringList AllWindowTitles() {
    // One xdotool run does it all: the search leaves its matches on xdotool's window stack, and %@
    // hands the whole stack to each command after it.
    const CRunResult run = RunCommand(
        "xdotool",
        {"search", "--onlyvisible", "--name", ".*", "getwindowpid", "%@", "getwindowname", "%@"},
        QProcessEnvironment::systemEnvironment(), 5000);
    return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
}

void Press(const QString& strWindow, const QString& strKeys) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The --sync option waits for the focus to arrive. The key command below names no window, so
    // its events go to whichever window has the focus.
    ASSERT_EQ(RunCommand("xdotool", {"windowfocus", "--sync", strWindow}, env, 5000).nExit, 0);
    ASSERT_EQ(RunCommand("xdotool", {"key", strKeys}, env, 5000).nExit, 0);
}

void Type(const QString& strWindow, const QString& strText) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ASSERT_EQ(RunCommand("xdotool", {"windowfocus", "--sync", strWindow}, env, 5000).nExit, 0);
    ASSERT_EQ(RunCommand("xdotool", {"type", "--delay", "20", strText}, env, 15000).nExit, 0);
}

bool Screenshot(const QString& strWindow, const QString& strPath) {
    return RunCommand("import", {"-window", strWindow, strPath},
                      QProcessEnvironment::systemEnvironment(), 10000)
               .nExit == 0;
}

CPumpedTools::CRun CPumpedTools::Run(const QString& strProgram, const QStringList& args,
                                     double timeoutSecs) const {
    QProcess p;
    p.setProgram(strProgram);
    p.setArguments(args);
    const int nNice = m_nNice;
    // Runs in the child between fork and exec, so process 0 is the tool itself and not the test.
    // The result is ignored: where the niceness is refused, the tool runs at the one it inherited.
    p.setChildProcessModifier([nNice] { ::setpriority(PRIO_PROCESS, 0, nNice); });
    CRun run;
    run.tStart = Now();
    p.start();
    const double tEnd = Now() + timeoutSecs;
    bool bDone = true;
    // QProcess learns of the tool's end through Qt's event loop, so m_fnPump has to process
    // events; otherwise even a quick tool is seen as running until the timeout.
    while (p.state() != QProcess::NotRunning) {
        if (Now() > tEnd) {
            bDone = false;
            break;
        }
        m_fnPump();
    }
    if (!bDone) {
        p.kill();
        p.waitForFinished(5000);
    }
    // UnknownError is the value QProcess holds when no error occurred. A tool that could not be
    // started leaves the loop at once with bDone true, and this test is what catches it.
    run.bOk = bDone && p.error() == QProcess::UnknownError &&
              p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    run.strOut = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    run.strErr = strProgram + " " + args.join(' ') + (bDone ? "" : " (timed out)") + ": " +
                 QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return run;
}

CPumpedTools::CRun CPumpedTools::Xdo(const QStringList& args, double timeoutSecs) const {
    return Run("xdotool", args, timeoutSecs);
}

QString CPumpedTools::FindWindow(qint64 nPid, const QString& strTitle, double timeoutSecs) const {
    // Only a window on the screen: a dialog's window is kept between its showings, and before it
    // is mapped again the X server refuses it the focus (BadMatch).
    const CRun run = Xdo({"search", "--sync", "--all", "--onlyvisible", "--pid",
                          QString::number(nPid), "--name", "^" + strTitle + "$"},
                         timeoutSecs);
    EXPECT_TRUE(run.bOk) << run.strErr.toStdString();
    return run.strOut.section('\n', 0, 0);
}

bool CPumpedTools::IsShown(qint64 nPid, const QString& strWindow) const {
    const CRun run =
        Xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(nPid), "--name", ".*"});
    return run.strOut.split('\n').contains(strWindow);
}

void CPumpedTools::Focus(const QString& strWindow) const {
    const CRun run = Xdo({"windowfocus", "--sync", strWindow});
    ASSERT_TRUE(run.bOk) << run.strErr.toStdString();
}

// The time returned is taken just before the process starts, so a delay measured from it includes
// xdotool's own start.
double CPumpedTools::Key(const QString& strKey) const {
    const CRun run = Xdo({"key", strKey});
    EXPECT_TRUE(run.bOk) << run.strErr.toStdString();
    return run.tStart;
}

void CPumpedTools::Screenshot(const QString& strWindow, const QString& strPath) const {
    const CRun run = Run("import", {"-window", strWindow, strPath}, 30);
    EXPECT_TRUE(run.bOk) << run.strErr.toStdString();
}

} // namespace e2e
