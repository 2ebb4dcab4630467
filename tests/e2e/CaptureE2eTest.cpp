// The real wave-input layers against a real sound server (PulseAudio, or PipeWire with its
// PulseAudio service when the services run in that mode), each test once per layer: the libpulse
// device and the PortAudio one (through ALSA's "default" device and its pulse plugin). A
// counter-coded signal played into the private null sink comes back from its monitor (the
// default source) bit for bit, with no frame dropped, repeated or reordered, through a 12-block
// ring whose eight headers are recycled the way the main dialog does it. Also: a device opens
// and runs without a word on stderr, there is no device when no server answers, and a server
// that dies or freezes stops the device by itself. The libpulse device alone: its identity in
// the server, a stall of this thread ridden out by the server's buffer, a stream killed or its
// source suspended stopping the device, a stream moved to another source going on.

#include "capture/CaptureRing.h"
#include "capture/WaveFormat.h"
#include "platform/WaveInPortAudio.h"
#include "platform/WaveInPulse.h"
#include "tests/support/EventLoop.h"
#include "tests/support/e2e/Signal.h"
#include "tests/support/e2e/Wav.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main dialog's capture in small: a ring of 12 blocks, eight headers in flight, and on each
// returned header the block taken and the header queued again for the block eight ahead.
// Headers that come back once the device is closed are ignored, as the dialog ignores them.
class CCapture : public QObject {
public:
    explicit CCapture(IWaveIn& waveIn) : m_waveIn(waveIn) {
        m_ring.SetWindowSecs(3);
        m_ring.m_pRing = CCaptureRing::AllocateRing(3);
    }

    MMRESULT Start() {
        m_ring.ResetForCaptureStart();
        m_headers = {};
        const MMRESULT result = m_waveIn.waveInOpen(&m_hWaveIn, &g_waveFormat, this);
        if (result != MMSYSERR_NOERROR)
            return result;
        for (uint32_t k = 0; k < kHeadersInFlight; ++k)
            Queue(m_headers[k], k);
        return m_waveIn.waveInStart(m_hWaveIn);
    }

    // Stop, reset and close, as the dialog's StopCapture does; returns the close's result.
    MMRESULT Stop() {
        m_nLostFrames = m_waveIn.waveInGetLostFrames(m_hWaveIn);
        m_waveIn.waveInStop(m_hWaveIn);
        m_waveIn.waveInReset(m_hWaveIn);
        const MMRESULT result = m_waveIn.waveInClose(m_hWaveIn);
        m_hWaveIn = nullptr;
        return result;
    }

    bool event(QEvent* e) override {
        if (e->type() == MM_WIM_STOPPED) {
            ++m_nStopped;
            m_nDataAfterStopped = 0;
            return true;
        }
        if (e->type() != MM_WIM_DATA)
            return QObject::event(e);
        auto* pData = static_cast<CWimDataEvent*>(e);
        WAVEHDR* pHdr = pData->pHdr;
        if (!m_hWaveIn) {
            ++m_nIgnored;
            return true;
        }
        if (pData->hwi != m_hWaveIn || pHdr->dwUser != m_ring.m_nNext)
            m_bOutOfOrder = true;
        if (m_nStopped > 0)
            ++m_nDataAfterStopped;
        const uint32_t nBytes = pHdr->dwBytesRecorded;
        if (nBytes != kBlockBytes)
            ++m_nShortBlocks;
        const uint8_t* pBlock = m_ring.BlockArrived(nBytes);
        m_captured.insert(m_captured.end(), pBlock, pBlock + nBytes);
        ++m_nBlocks;
        const uint32_t t = m_ring.Advance();
        m_waveIn.waveInUnprepareHeader(m_hWaveIn, pHdr);
        Queue(*pHdr, t);
        return true;
    }

    size_t CapturedFrames() const { return m_captured.size() / kBytesPerFrame; }
    const int16_t* Frame(size_t i) const {
        return reinterpret_cast<const int16_t*>(m_captured.data() + i * kBytesPerFrame);
    }

    IWaveIn& m_waveIn;
    CCaptureRing m_ring;
    std::array<WAVEHDR, kHeadersInFlight> m_headers{};
    HWAVEIN m_hWaveIn = nullptr;
    std::vector<uint8_t> m_captured;
    uint32_t m_nBlocks = 0;
    uint32_t m_nShortBlocks = 0;
    uint32_t m_nIgnored = 0;
    uint32_t m_nStopped = 0;
    uint32_t m_nDataAfterStopped = 0;
    uint64_t m_nLostFrames = 0;
    bool m_bOutOfOrder = false;

private:
    void Queue(WAVEHDR& hdr, uint32_t nBlock) {
        hdr.lpData = m_ring.Block(nBlock);
        hdr.dwBufferLength = kBlockBytes;
        hdr.dwUser = nBlock;
        m_waveIn.waveInPrepareHeader(m_hWaveIn, &hdr);
        m_waveIn.waveInAddBuffer(m_hWaveIn, &hdr);
    }
};

// Sends this process's stderr to a file while it lives, so a test can see what was printed.
class CStderrCapture {
public:
    explicit CStderrCapture(const QString& path) : m_path(path) {
        fflush(stderr);
        m_nSaved = ::dup(2);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CStderrCapture() { Restore(); }
    QByteArray Restore() {
        if (m_nSaved >= 0) {
            fflush(stderr);
            ::dup2(m_nSaved, 2);
            ::close(m_nSaved);
            m_nSaved = -1;
        }
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }

private:
    QString m_path;
    int m_nSaved = -1;
};

// The test services' mode: "pulseaudio" or "pipewire".
QString ServerKind() {
    const QString kind = qEnvironmentVariable("VANTOREL_TEST_SERVER");
    return kind.isEmpty() ? QStringLiteral("pulseaudio") : kind;
}

// What pactl prints, or an empty text.
QString Pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The index of the only record stream of the server, or -1.
int OnlySourceOutput() {
    const QStringList lines =
        Pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts);
    return lines.size() == 1 ? lines[0].section('\t', 0, 0).toInt() : -1;
}

// The index of the named source, or -1.
int SourceIndex(const QString& name) {
    for (const QString& line :
         Pactl({"list", "short", "sources"}).split('\n', Qt::SkipEmptyParts)) {
        if (line.section('\t', 1, 1) == name)
            return line.section('\t', 0, 0).toInt();
    }
    return -1;
}

// The source that the only record stream captures from, or -1.
int SourceOfOnlyOutput() {
    const QStringList lines =
        Pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts);
    return lines.size() == 1 ? lines[0].section('\t', 1, 1).toInt() : -1;
}

class CaptureE2e : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const char* pDir = std::getenv("VANTOREL_TEST_SERVICES");
        const char* pServer = std::getenv("PULSE_SERVER");
        ASSERT_TRUE(pDir && pServer) << "run through CTest: the e2e_services fixture is missing";
        ASSERT_EQ(std::string(pServer), "unix:" + std::string(pDir) + "/run/pulse/native")
            << "the private sound server is not in the environment";
        ASSERT_TRUE(m_tmp.isValid());
        m_savedServer = qgetenv("PULSE_SERVER");
        m_savedCookie = qgetenv("PULSE_COOKIE");
    }

    void TearDown() override {
        qputenv("PULSE_SERVER", m_savedServer);
        qputenv("PULSE_COOKIE", m_savedCookie);
        if (!m_strOwnServer.isEmpty()) {
            QProcess::execute("bash", {VANTOREL_TEST_SERVICES_SCRIPT, "stop", m_strOwnServer});
        }
    }

    std::unique_ptr<IWaveIn> MakeWaveIn() const {
        if (GetParam() == "pulse")
            return CreatePulseWaveIn();
        SetPortAudioModuleDirForTest(VANTOREL_PORTAUDIO_MODULE_DIR);
        return CreatePortAudioWaveIn();
    }

    // A server of the services' kind for this test alone, which it may kill or freeze; made
    // the default for this process before PortAudio first looks for devices. Its pid file names
    // the process that speaks the PulseAudio protocol.
    void StartOwnServer() {
        m_strOwnServer = m_tmp.filePath("own-server");
        QStringList args = {VANTOREL_TEST_SERVICES_SCRIPT, "start", m_strOwnServer, "--pulse-only"};
        if (ServerKind() == "pipewire")
            args << "--pipewire";
        ASSERT_EQ(QProcess::execute("bash", args), 0);
        const QByteArray dir = m_strOwnServer.toLocal8Bit();
        setenv("PULSE_SERVER", ("unix:" + dir + "/run/pulse/native").constData(), 1);
        setenv("PULSE_COOKIE", (dir + "/cookie").constData(), 1);
    }
    pid_t OwnServerPid() const {
        QFile f(m_strOwnServer + "/run/pulse/pid");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }

    void CheckCounterSignal(int nStallMs);

    QTemporaryDir m_tmp;
    QString m_strOwnServer;
    QByteArray m_savedServer;
    QByteArray m_savedCookie;
};

// Plays the counter signal into the sink and checks what comes back, bit for bit; nStallMs
// after the signal is first seen this thread sleeps that long, handling nothing.
void CaptureE2e::CheckCounterSignal(int nStallMs) {
    constexpr uint32_t kSignalFrames = kSampleRate * 9;
    constexpr size_t kCheckFrames = kSampleRate * 6; // at least 5 s after the first signal frame
    // The signal as a raw s16le file for pacat.
    const QString signal = m_tmp.filePath("counter.raw");
    ASSERT_TRUE(e2e::WriteCounterFile(signal, kSignalFrames));

    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
    // Let a little silence come first, then play at 0 dB, in the sink's own format (no
    // resampling, no conversion).
    ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000));
    QProcess pacat;
    pacat.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    pacat.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                          "--device=" + qEnvironmentVariable("VANTOREL_TEST_SINK"),
                          "--volume=65536", signal});
    ASSERT_TRUE(pacat.waitForStarted(5000));

    auto firstSignalFrame = [&]() -> size_t {
        for (size_t i = 0; i < capture.CapturedFrames(); ++i) {
            const int16_t* p = capture.Frame(i);
            if (p[0] != 0 || p[1] != 0)
                return i;
        }
        return SIZE_MAX;
    };
    size_t nFirst = SIZE_MAX;
    bool bStalled = nStallMs == 0;
    const bool bEnough = WaitFor(
        [&] {
            if (nFirst == SIZE_MAX)
                nFirst = firstSignalFrame();
            if (nFirst != SIZE_MAX && !bStalled) {
                bStalled = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(nStallMs));
            }
            return nFirst != SIZE_MAX && capture.CapturedFrames() - nFirst >= kCheckFrames;
        },
        20000);
    EXPECT_EQ(capture.Stop(), MMSYSERR_NOERROR);
    pacat.kill();
    pacat.waitForFinished(5000);
    // Every header comes back once (stop's partial head and reset's queued ones), and is ignored.
    EXPECT_TRUE(WaitFor([&] { return capture.m_nIgnored == kHeadersInFlight; }, 2000))
        << capture.m_nIgnored << " headers came back after the stop";

    ASSERT_TRUE(bEnough) << "captured " << capture.CapturedFrames() << " frames, signal from "
                         << nFirst;
    EXPECT_FALSE(capture.m_bOutOfOrder);
    EXPECT_EQ(capture.m_nShortBlocks, 0u);
    EXPECT_EQ(capture.m_nLostFrames, 0u);
    EXPECT_EQ(capture.m_nStopped, 0u);

    const uint32_t nStart = DecodeFrame(capture.Frame(nFirst));
    RecordProperty("first_signal_frame_captured", std::to_string(nFirst));
    RecordProperty("first_signal_frame_index", std::to_string(nStart));
    RecordProperty("captured_frames", std::to_string(capture.CapturedFrames()));
    EXPECT_LT(nStart, kSampleRate) << "the signal's first second did not arrive";
    const size_t nEnd = std::min(capture.CapturedFrames(), nFirst + (kSignalFrames - nStart));
    // Bit for bit the counter from its first frame on (but for the cycles that PipeWire drops
    // under load, which never reached the layer; see e2e::InspectWav).
    const e2e::CWavReport frames =
        e2e::InspectFrames(QByteArray(reinterpret_cast<const char*>(capture.Frame(nFirst)),
                                      qsizetype((nEnd - nFirst) * kBytesPerFrame)));
    RecordProperty("server_dropped_cycles", std::to_string(frames.nServerDrops));
    EXPECT_EQ(frames.nBadFrames, 0u)
        << "first wrong frame at " << nFirst + frames.nFirstBad << " of " << nEnd
        << ": it names frame " << frames.nFirstBadIndex << "; the counter began at " << nStart;
    EXPECT_GE(nEnd - nFirst, kCheckFrames);
}

TEST_P(CaptureE2e, CounterSignalComesBackBitExactAndContiguous) {
    CheckCounterSignal(0);
}

// The server keeps what arrives while this thread takes no header back: nothing is lost.
TEST_P(CaptureE2e, StallOfThreeSecondsOfThisThreadLosesNothing) {
    if (GetParam() != "pulse")
        GTEST_SKIP() << "PortAudio keeps no backlog: eight headers ride out two seconds";
    CheckCounterSignal(3000);
}

// The layer's start (for PortAudio: ALSA and JACK probing their devices), a capture and its
// end, all silent.
TEST_P(CaptureE2e, OpeningCapturingAndClosingPrintNothing) {
    CStderrCapture err(m_tmp.filePath("stderr.txt"));
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    const MMRESULT started = capture.Start();
    const bool bArrived = WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000);
    const MMRESULT closed = capture.Stop();
    const QByteArray printed = err.Restore();
    ASSERT_EQ(started, MMSYSERR_NOERROR);
    EXPECT_TRUE(bArrived);
    EXPECT_EQ(closed, MMSYSERR_NOERROR);
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

TEST_P(CaptureE2e, NoServerMeansNoDeviceQuietly) {
    setenv("PULSE_SERVER", ("unix:" + m_tmp.filePath("nobody-here")).toLocal8Bit().constData(), 1);
    CStderrCapture err(m_tmp.filePath("stderr.txt"));
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture receiver(*pWaveIn);
    HWAVEIN hwi = reinterpret_cast<HWAVEIN>(&receiver);
    const MMRESULT result = pWaveIn->waveInOpen(&hwi, &g_waveFormat, &receiver);
    const QByteArray printed = err.Restore();
    EXPECT_NE(result, MMSYSERR_NOERROR);
    EXPECT_EQ(hwi, nullptr);
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

TEST_P(CaptureE2e, ServerThatDiesStopsTheDeviceByItself) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000));
    ASSERT_EQ(::kill(OwnServerPid(), SIGKILL), 0);
    EXPECT_TRUE(WaitFor([&] { return capture.m_nStopped == 1; }, 5000));
    Drain(500);
    EXPECT_EQ(capture.m_nStopped, 1u);
    EXPECT_EQ(capture.m_nDataAfterStopped, 0u);
    EXPECT_NE(pWaveIn->waveInStart(capture.m_hWaveIn), MMSYSERR_NOERROR);
    QElapsedTimer clock;
    clock.start();
    capture.Stop();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(WaitFor([&] { return capture.m_nIgnored == kHeadersInFlight; }, 2000));
}

TEST_P(CaptureE2e, ServerThatFreezesStopsTheDeviceAfterTheStallTimeout) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000));
    const pid_t pid = OwnServerPid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    const bool bStopped = WaitFor([&] { return capture.m_nStopped == 1; },
                                  CWaveInDevice::kDefaultStallTimeoutMs + 3000);
    const qint64 nAfterMs = clock.elapsed();
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(bStopped);
    EXPECT_GE(nAfterMs, CWaveInDevice::kDefaultStallTimeoutMs - 1000);
    Drain(500); // the server thaws and frames flow again: still no data after the stop
    EXPECT_EQ(capture.m_nStopped, 1u);
    EXPECT_EQ(capture.m_nDataAfterStopped, 0u);
    capture.Stop();
    EXPECT_TRUE(WaitFor([&] { return capture.m_nIgnored == kHeadersInFlight; }, 2000));
}

// How the server shows the stream to the desktop's sound settings: one record stream, under the
// program's name and icon, with its role and a name of its own.
TEST_P(CaptureE2e, ServerShowsOneRecordStreamUnderTheProgramsNameAndIcon) {
    if (GetParam() != "pulse")
        GTEST_SKIP() << "the ALSA plugin names the stream itself";
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 1; }, 5000));
    const QString listed = Pactl({"list", "source-outputs"});
    const QString client = Pactl({"list", "clients"});
    capture.Stop();
    EXPECT_EQ(listed.count("Source Output #"), 1) << listed.toStdString();
    for (const char* pLine :
         {"application.name = \"Vantorel\"", "application.icon_name = \"vantorel\"",
          "application.id = \"vantorel\"", "application.version = \"1.0.0.1\"",
          "media.role = \"production\"", "media.name = \"Pre-roll buffer\""}) {
        EXPECT_TRUE(listed.contains(pLine)) << pLine << " not in\n" << listed.toStdString();
        EXPECT_TRUE(QString(pLine).startsWith("media.name") || client.contains(pLine))
            << pLine << " not on the client:\n"
            << client.toStdString();
    }
    EXPECT_TRUE(listed.contains("s16le 2ch 44100Hz")) << listed.toStdString();
}

// What the server does to the stream, and what the device makes of it: moved to another source
// by the user, it goes on capturing there; its source suspended, or the stream killed because
// its source went with nowhere to move it, the device stops by itself, told at once by the
// server (well before the stall timeout).
TEST_P(CaptureE2e, StreamMovedGoesOnSuspendedOrKilledStopsTheDevice) {
    if (GetParam() != "pulse")
        GTEST_SKIP() << "PortAudio sees these only as a stall";
    // PipeWire's sink is an object of the graph's own configuration, which no pactl command
    // removes, and its PulseAudio service goes on feeding a record stream from a sink it was
    // asked to suspend: neither event can be made there.
    if (ServerKind() != "pulseaudio")
        GTEST_SKIP() << "the server cannot be made to suspend or kill the stream";
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_FALSE(Pactl({"load-module", "module-null-sink", "sink_name=other", "rate=44100",
                        "channels=2", "format=s16le"})
                     .isEmpty());
    const QString sink = qEnvironmentVariable("VANTOREL_TEST_SINK");
    auto unloadNullSinks = [] {
        for (const QString& line : Pactl({"list", "short", "modules"}).split('\n')) {
            if (line.section('\t', 1, 1) == "module-null-sink")
                Pactl({"unload-module", line.section('\t', 0, 0)});
        }
    };
    struct Case {
        const char* pName;
        std::function<void(int)> act;
        bool bStops;
    };
    const Case kCases[] = {
        {"moved",
         [](int n) {
             Pactl({"move-source-output", QString::number(n), "other.monitor"});
         },
         false},
        {"suspended",
         [&](int) {
             Pactl({"suspend-sink", sink, "1"});
             Pactl({"suspend-sink", "other", "1"});
         },
         true},
        {"killed", [&](int) { unloadNullSinks(); }, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pName);
        std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
        CCapture capture(*pWaveIn);
        ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000));
        const int nOutput = OnlySourceOutput();
        ASSERT_GE(nOutput, 0);
        QElapsedTimer clock;
        clock.start();
        c.act(nOutput);
        if (c.bStops) {
            EXPECT_TRUE(WaitFor([&] { return capture.m_nStopped == 1; }, kWaveInStallTimeoutMs));
            EXPECT_LT(clock.elapsed(), kWaveInStallTimeoutMs);
        } else {
            const uint32_t nBefore = capture.m_nBlocks;
            Drain(kWaveInStallTimeoutMs + 1000);
            EXPECT_EQ(capture.m_nStopped, 0u);
            // The new source takes a moment (seen: a second and a half) before it sends.
            EXPECT_GE(capture.m_nBlocks, nBefore + 8);
            EXPECT_EQ(SourceOfOnlyOutput(), SourceIndex("other.monitor"));
        }
        EXPECT_FALSE(capture.m_bOutOfOrder);
        capture.Stop();
        EXPECT_TRUE(WaitFor([&] { return capture.m_nIgnored == kHeadersInFlight; }, 2000));
        Pactl({"suspend-sink", sink, "0"});
        Pactl({"suspend-sink", "other", "0"});
    }
}

// The source that the user picked for the program (here: the stream moved to another one, as
// the desktop's sound settings do) is where the next capture starts; the server remembers it
// for this program, not for every program of its media role.
TEST_P(CaptureE2e, SourcePickedForTheProgramIsWhereTheNextCaptureStarts) {
    if (GetParam() != "pulse")
        GTEST_SKIP() << "the ALSA plugin's stream is not the program's own";
    // PipeWire's session manager keeps its own record of stream targets, by rules of its own,
    // and reports a moved record stream's source by another index than the source list's.
    if (ServerKind() != "pulseaudio")
        GTEST_SKIP() << "the session manager's restore rules are its own";
    ASSERT_NO_FATAL_FAILURE(StartOwnServer());
    ASSERT_FALSE(Pactl({"load-module", "module-stream-restore"}).isEmpty());
    ASSERT_FALSE(Pactl({"load-module", "module-null-sink", "sink_name=other", "rate=44100",
                        "channels=2", "format=s16le"})
                     .isEmpty());
    const int nOther = SourceIndex("other.monitor");
    ASSERT_GE(nOther, 0);
    {
        std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
        CCapture capture(*pWaveIn);
        ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 1; }, 5000));
        EXPECT_NE(SourceOfOnlyOutput(), nOther);
        Pactl({"move-source-output", QString::number(OnlySourceOutput()), "other.monitor"});
        EXPECT_TRUE(WaitFor([&] { return SourceOfOnlyOutput() == nOther; }, 2000));
        Drain(500);
        capture.Stop();
    }
    // Another program of the same media role does not get the choice.
    {
        QProcess other;
        other.start("parecord", {"--raw", "--client-name=Another recorder",
                                 "--property=media.role=production", "/dev/null"});
        ASSERT_TRUE(other.waitForStarted(5000));
        EXPECT_TRUE(WaitFor([&] { return SourceOfOnlyOutput() >= 0; }, 5000));
        EXPECT_NE(SourceOfOnlyOutput(), nOther);
        other.kill();
        other.waitForFinished(5000);
        EXPECT_TRUE(WaitFor([&] { return OnlySourceOutput() < 0; }, 5000));
    }
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    CCapture capture(*pWaveIn);
    ASSERT_EQ(capture.Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return capture.m_nBlocks >= 1; }, 5000));
    EXPECT_EQ(SourceOfOnlyOutput(), nOther);
    capture.Stop();
}

// PortAudio's input devices (here ALSA's plugin devices) are offered by the names it gives
// them, with no monitor and no server; a device opened by its name captures, and a name that
// no device has is a missing device (never another one), quietly.
TEST_P(CaptureE2e, PortAudioDeviceListedByItsNameIsOpenedByThatNameOnly) {
    if (GetParam() != "portaudio")
        GTEST_SKIP() << "the server's sources are listed by the server's own list";
    std::unique_ptr<IWaveIn> pWaveIn = MakeWaveIn();
    const CSourceSnapshot snapshot = PortAudioSources();
    EXPECT_FALSE(snapshot.bServer);
    ASSERT_NE(snapshot.Find("pulse"), nullptr);
    EXPECT_EQ(snapshot.Find("pulse")->strDescription, "pulse");
    EXPECT_NE(snapshot.Find(snapshot.strDefaultSource), nullptr) << snapshot.strDefaultSource;
    for (const CSourceInfo& info : snapshot.sources)
        EXPECT_FALSE(info.bMonitor) << info.strName;

    CStderrCapture err(m_tmp.filePath("stderr.txt"));
    pWaveIn->waveInSetInput("pulse");
    CCapture capture(*pWaveIn);
    const MMRESULT started = capture.Start();
    const bool bArrived = WaitFor([&] { return capture.m_nBlocks >= 2; }, 5000);
    const MMRESULT closed = capture.Stop();
    MMRESULT missing[2] = {};
    HWAVEIN hwi[2] = {};
    const std::string kMissing[2] = {"no such device", kWaveInDefaultMonitor};
    for (int i = 0; i < 2; ++i) {
        pWaveIn->waveInSetInput(kMissing[i]);
        hwi[i] = reinterpret_cast<HWAVEIN>(&capture);
        missing[i] = pWaveIn->waveInOpen(&hwi[i], &g_waveFormat, &capture);
    }
    const QByteArray printed = err.Restore();
    ASSERT_EQ(started, MMSYSERR_NOERROR);
    EXPECT_TRUE(bArrived);
    EXPECT_EQ(closed, MMSYSERR_NOERROR);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kMissing[i]);
        EXPECT_EQ(missing[i], MMSYSERR_BADDEVICEID);
        EXPECT_EQ(hwi[i], nullptr);
    }
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layers, CaptureE2e, ::testing::Values("pulse", "portaudio"),
                         [](const auto& info) { return info.param; });

} // namespace
