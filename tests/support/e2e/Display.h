#pragma once

// The X display of the test services (Xvfb, no window manager): the program's windows found by
// title through xdotool, real key presses (XTEST events, as a user types them) and screenshots.

#include <QString>
#include <QStringList>

namespace e2e {

// The visible top-level windows of process nPid whose title matches strRegex, as window ids.
QStringList Windows(qint64 nPid, const QString& strRegex);
// The first such window once there is one, or empty after nTimeoutMs.
QString WaitForWindow(qint64 nPid, const QString& strRegex, int nTimeoutMs);
// The titles of the visible windows of process nPid.
QStringList WindowTitles(qint64 nPid);
// Pid and title of every visible window on the display, whoever shows it.
QStringList AllWindowTitles();

// Focuses the window (there is no window manager), then presses the keys (xdotool's names:
// "Return", "alt+n") or types the text. Failures are fatal gtest failures: call them inside
// ASSERT_NO_FATAL_FAILURE.
void Press(const QString& strWindow, const QString& strKeys);
void Type(const QString& strWindow, const QString& strText);

// A picture of a window (or of the whole screen with "root") into strPath; whether it was taken.
bool Screenshot(const QString& strWindow, const QString& strPath);

} // namespace e2e
