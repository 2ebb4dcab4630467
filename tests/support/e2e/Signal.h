#pragma once

// Playing the counter-coded signal (CounterSignal.h) into the test sink.

#include "tests/support/e2e/CounterSignal.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace e2e {

// Writes nFrames frames of the signal from frame nFirst on as raw s16le stereo, the form pacat
// plays (a later nFirst tells one player's counter from another's started with it).
bool WriteCounterFile(const QString& strPath, uint32_t nFrames, uint32_t nFirst = 0);

// pacat playing a signal file at 0 dB into a sink, in the sink's own format, with pacat's
// default latency; it ends with this process. env names the sound server.
class CSignalPlayer {
public:
    CSignalPlayer() = default;
    CSignalPlayer(const CSignalPlayer&) = delete;
    CSignalPlayer& operator=(const CSignalPlayer&) = delete;
    ~CSignalPlayer() { Stop(); }

    bool Start(const QString& strFile, const QString& strSink, const QProcessEnvironment& env);
    void Stop();
    // Milliseconds since Start: how far the player's clock has got into the file.
    qint64 ElapsedMs() const { return m_clock.elapsed(); }

private:
    std::unique_ptr<QProcess> m_pPlayer;
    QElapsedTimer m_clock;
};

// The counter without end, written by a child into a pipe that pacat plays into a sink at 0 dB in
// the sink's own format, with a short latency (40 ms): PulseAudio's null sink renders, and its
// monitor delivers, in pieces as long as the shortest latency its clients ask for, and with
// pacat's default of 2 s those pieces reach a whole block, so a block's arrival would say little
// about when its frames were played. (PipeWire's graph runs in cycles of 1024 frames whatever
// the clients ask for: scripts/test-services.) Both children die with this process and run at
// niceness nToolNice where that is allowed, so that the short buffer survives a loaded machine.
// Plays to the sound server of this process's environment.
class CCounterStream {
public:
    CCounterStream() = default;
    CCounterStream(const CCounterStream&) = delete;
    CCounterStream& operator=(const CCounterStream&) = delete;
    ~CCounterStream() { Stop(); }

    bool Start(const QString& strSink, int nToolNice, std::string& strError);
    void Stop();
    // When the player was started, on Now()'s clock.
    double StartTime() const { return m_tStart; }

private:
    pid_t m_pidPlayer = -1;
    pid_t m_pidWriter = -1;
    double m_tStart = 0;
};

} // namespace e2e
