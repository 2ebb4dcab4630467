#include "tests/support/e2e/Display.h"

#include "tests/support/e2e/Process.h"
#include "tests/support/e2e/Wait.h"

#include <gtest/gtest.h>

namespace e2e {

QStringList Windows(qint64 nPid, const QString& strRegex) {
    const CRunResult run = RunCommand(
        "xdotool",
        {"search", "--all", "--onlyvisible", "--pid", QString::number(nPid), "--name", strRegex},
        QProcessEnvironment::systemEnvironment(), 5000);
    return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
}

QString WaitForWindow(qint64 nPid, const QString& strRegex, int nTimeoutMs) {
    QString strId;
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
    const CRunResult run = RunCommand(
        "xdotool",
        {"search", "--onlyvisible", "--name", ".*", "getwindowpid", "%@", "getwindowname", "%@"},
        QProcessEnvironment::systemEnvironment(), 5000);
    return QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
}

void Press(const QString& strWindow, const QString& strKeys) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

} // namespace e2e
