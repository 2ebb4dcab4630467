/*
 * Gives the tests one clock and two ways to wait, both of which keep Qt's events being processed
 * on the calling thread.
 */
#include "tests/support/e2e/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

namespace e2e {

double Now() {
    static const auto tEpoch = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tEpoch).count();
}

void Pump(int nMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs, int nPollMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Looked at before the time, so a timeout of 0 still gets one look.
        if (pred())
            return true;
        if (clock.elapsed() > nTimeoutMs)
            return false;
        Pump(nPollMs);
    }
}

} // namespace e2e
