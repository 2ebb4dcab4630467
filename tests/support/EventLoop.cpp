/*
 * Lets a test wait while Qt events keep being handled, in short processEvents turns measured
 * against an elapsed timer.
 */
#include "tests/support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // pred is asked before the clock, so a condition that already holds succeeds even with a
    // timeout of 0.
    while (!pred()) {
        if (clock.elapsed() > nTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void Drain(int nMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
