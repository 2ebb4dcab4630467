#pragma once

// The X display of the test services (Xvfb, no window manager): the program's windows found by
// title through xdotool, real key presses (XTEST events, as a user types them) and screenshots.

#include <QString>
#include <QStringList>

#include <functional>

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

// The same tools for a test that keeps a clock of its own (taking blocks, watching a directory)
// while they run: between looks at a tool, fnPump runs, and every tool runs at niceness nNice
// where that is allowed (a key press and its release come from one run of xdotool: held back
// between them on a loaded machine, the server's key repeat would press the key again).
// Timeouts are in seconds on Now()'s clock.
class CPumpedTools {
public:
    struct CRun {
        bool bOk = false;
        QString strOut;
        QString strErr;    // the command, whether it timed out, and what it wrote on stderr
        double tStart = 0; // when it was started, on Now()'s clock
    };

    CPumpedTools(std::function<void()> fnPump, int nNice)
        : m_fnPump(std::move(fnPump)), m_nNice(nNice) {}

    // Runs a tool to its end, or kills it after the timeout.
    CRun Run(const QString& strProgram, const QStringList& args, double timeoutSecs) const;
    CRun Xdo(const QStringList& args, double timeoutSecs = 20) const;

    // A top-level window of process nPid with exactly this title, once it is on the screen (a
    // failure is a gtest expectation).
    QString FindWindow(qint64 nPid, const QString& strTitle, double timeoutSecs) const;
    // Whether this window of process nPid is still on the screen.
    bool IsShown(qint64 nPid, const QString& strWindow) const;
    // Real key presses: XTEST events to the focused window (events sent to a window directly are
    // synthetic, and the dialog's default button does not take them reliably). Focus fails
    // fatally; Key returns when xdotool was started.
    void Focus(const QString& strWindow) const;
    double Key(const QString& strKey) const;
    void Screenshot(const QString& strWindow, const QString& strPath) const;

private:
    std::function<void()> m_fnPump;
    int m_nNice;
};

} // namespace e2e
