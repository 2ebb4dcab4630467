#pragma once

// The signals with which a session ends a program politely: SIGTERM (logout, shutdown, kill),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away). Their default action ends
// the process at once; while a CTermSignals exists they are caught instead and reported as
// Received on the thread that created it, from its event loop (nested modal loops included),
// so the program can finish what it writes before it ends.
//
// The handler only writes the signal's number into a pipe (a self-pipe, async-signal-safe);
// the read end is watched by the event loop. One instance at a time; destroying it restores
// the dispositions that were there before. The pipe is the process's and stays open, so that a
// handler still running on another thread never writes into a descriptor that was closed.

#include <QObject>

#include <csignal>

class QSocketNotifier;

class CTermSignals : public QObject {
    Q_OBJECT
public:
    explicit CTermSignals(QObject* pParent = nullptr);
    ~CTermSignals() override;
    CTermSignals(const CTermSignals&) = delete;
    CTermSignals& operator=(const CTermSignals&) = delete;

    // False when the pipe could not be made: the signals keep their default action.
    bool IsInstalled() const noexcept { return m_pNotifier != nullptr; }

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

signals:
    // One of kSignals arrived. Several that arrive before the loop comes round are reported
    // once, with the first.
    void Received(int nSignal);

private:
    void OnReadable();

    int m_fdRead = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    struct sigaction m_old[std::size(kSignals)]{};
};
