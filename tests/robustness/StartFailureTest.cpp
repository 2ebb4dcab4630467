// The real program where it cannot start: with no display to show its window on, it ends at
// once, and the terminal, quiet otherwise, says why (the graphics library's own words for the
// display it could not reach), not only that no platform could be initialized.

#include "tests/support/e2e/Process.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(StartFailure, WithoutADisplayTheProgramEndsAndSaysWhy) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const e2e::CPrivateHome home(tmp.path());
    QProcessEnvironment env = home.ProgramEnvironment();
    // No X server listens on a display number this high.
    env.insert("DISPLAY", ":65001");
    env.remove("WAYLAND_DISPLAY");

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(e2e::ProgramPath(), {});
    ASSERT_TRUE(program.waitForStarted(5000)) << qPrintable(program.errorString());
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program went on without a display";

    EXPECT_FALSE(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0)
        << "a start that failed ended as a success";
    const QString strErr = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(strErr.contains("could not connect to display :65001")) << qPrintable(strErr);
    EXPECT_TRUE(strErr.contains("no Qt platform plugin could be initialized"))
        << qPrintable(strErr);
    EXPECT_LT(strErr.indexOf("could not connect"), strErr.indexOf("no Qt platform plugin"))
        << "the reason comes before the verdict: " << qPrintable(strErr);
    EXPECT_FALSE(QFileInfo::exists(home.SettingsPath()))
        << "settings were written by a program that never started";
}

} // namespace
