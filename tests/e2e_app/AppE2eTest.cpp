// The built program end to end, as a user meets it: a counter-coded signal (every frame names its
// own index) plays into the private null sink; the program starts on the Xvfb display with a
// private home and a 3-second window (a ring of 12 blocks, so a full ring holds 4 blocks of
// pre-roll); real key presses (XTEST events from xdotool) record, stop, fill in the save dialog
// and close the program. Each saved file must be a well-formed WAV whose frames follow the
// counter without a gap, a repeat or a swap, that begins exactly 4 blocks before the block that
// was being filled when Record was handled, and that ends with the last block completed before
// Stop was handled.
//
// When a key was handled is taken from the recording directory (inotify): the temporary file is
// created by the handler of Record, and closed by the handler of Stop, with no block arrival in
// between in either handler. Which block was then being filled is found on the signal's own
// clock: this test captures the same monitor through the program's wave-input layer, and every
// block arrival there gives the offset O between this test's clock (in frames) and the signal's
// index just after the block. The program's own arrivals, seen through the data size that the
// temporary file's header states after each of its writes, give the same offsets; the checks use
// the range of both, widened by a slack. With that, a key handled at time t falls in the block
// that holds the signal's frame 44100 x t - O, so the file must begin between 4 and 5 blocks
// before that frame (and Stop's block must begin where the file ends). The first take is made as
// a user makes one; the later ones time their keys for the middle of a block, where an answer
// one block off cannot hide in the tolerance.
//
// An attempt whose sound path was itself disturbed (seen on this test's own capture: the signal
// broke off, or the arrivals' offset wandered) is set aside and the scenario runs again, up to
// three times; see the test itself.

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"
#include "platform/WaveInPortAudio.h"
#include "tests/support/e2e/E2e.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::Now;

constexpr double kRate = kSampleRate;    // frames per second
constexpr int64_t kBlock = kBlockFrames; // 11025 frames, 0.25 s
constexpr uint32_t kWindowSecs = 3;      // N = 12 blocks
constexpr int64_t kPreRollBlocks = int64_t(kWindowSecs * kBlocksPerSec) - kHeadersInFlight; // 4

// The tolerance on the offsets, beyond the range measured on this test's and the program's
// arrivals: at the moment a key is handled the program's dialog may be taking its blocks later
// than it did at the moments that were measured (it also paints its meter, and a loaded machine
// may schedule it late). Measured, the two processes agree within a few milliseconds; 30 ms is
// an eighth of a block, so a key in the middle of a block still decides the block alone.
constexpr double kArrivalSlackFrames = 0.030 * kRate;

// Undisturbed, this test's block arrivals keep their offset within a few milliseconds; beyond
// 50 ms the sound path itself was late (a stalled sound server or player), not the program.
constexpr double kDisturbedSpreadFrames = 0.050 * kRate;

// The helpers (the player, its feeder and the tools) run at this niceness where that is allowed.
constexpr int kToolNice = -10;

double Ms(double frames) {
    return frames * 1000.0 / kRate;
}

// ------------------------------------------------------------------------------------------
// The signal: the harness's endless counter (e2e::CCounterStream) with a short latency, its
// player and feeder at kToolNice.

// ------------------------------------------------------------------------------------------
// This test's own capture of the sink's monitor, through the program's wave-input layer with
// eight blocks in flight, timed on this thread when each block arrives as the program's dialog
// is when it takes its own. For each whole block of signal it keeps the offset
// O = rate x arrival time - (the signal's index just after the block's last frame), in frames.

class CArrivalClock : public QObject {
public:
    explicit CArrivalClock(IWaveIn& waveIn)
        : m_waveIn(waveIn), m_memory(size_t(kHeadersInFlight) * kBlockBytes) {}
    ~CArrivalClock() override { Stop(); }

    MMRESULT Start() {
        const MMRESULT result = m_waveIn.waveInOpen(&m_hWaveIn, &g_waveFormat, this);
        if (result != MMSYSERR_NOERROR)
            return result;
        for (uint32_t k = 0; k < kHeadersInFlight; ++k) {
            m_headers[k].lpData = m_memory.data() + size_t(k) * kBlockBytes;
            m_headers[k].dwBufferLength = kBlockBytes;
            Queue(m_headers[k]);
        }
        return m_waveIn.waveInStart(m_hWaveIn);
    }

    void Stop() {
        if (!m_hWaveIn)
            return;
        m_waveIn.waveInStop(m_hWaveIn);
        m_waveIn.waveInReset(m_hWaveIn);
        m_waveIn.waveInClose(m_hWaveIn);
        m_hWaveIn = nullptr;
    }

    bool event(QEvent* e) override {
        if (e->type() == MM_WIM_STOPPED) {
            m_bDeviceStopped = true;
            return true;
        }
        if (e->type() != MM_WIM_DATA)
            return QObject::event(e);
        const double t = Now();
        WAVEHDR* pHdr = static_cast<CWimDataEvent*>(e)->pHdr;
        if (!m_hWaveIn)
            return true; // given back after the stop
        Take(*pHdr, t);
        m_waveIn.waveInUnprepareHeader(m_hWaveIn, pHdr);
        Queue(*pHdr);
        return true;
    }

    size_t SignalBlocks() const { return m_arrivals.size(); }

    // The offsets of the blocks that arrived from tFrom to tTo, lowest and highest.
    std::optional<std::pair<double, double>> OffsetRange(double tFrom, double tTo) const {
        std::optional<std::pair<double, double>> range;
        for (const auto& [t, nEnd] : m_arrivals) {
            if (t < tFrom || t > tTo)
                continue;
            const double o = kRate * t - double(nEnd);
            if (!range)
                range = std::pair{o, o};
            range->first = std::min(range->first, o);
            range->second = std::max(range->second, o);
        }
        return range;
    }

    // Whether this capture broke off near the signal's frame n too (the signal itself was
    // interrupted then, not only the program's capture).
    bool BrokeNear(uint32_t n) const {
        return std::any_of(m_breaks.begin(), m_breaks.end(), [n](uint32_t b) {
            return std::abs(int64_t(b) - int64_t(n)) <= 2 * kBlock;
        });
    }

    uint32_t m_nBreaks = 0; // blocks of signal that did not follow on from the one before
    std::string m_strFirstBreak;
    bool m_bDeviceStopped = false;

private:
    void Queue(WAVEHDR& hdr) {
        m_waveIn.waveInPrepareHeader(m_hWaveIn, &hdr);
        m_waveIn.waveInAddBuffer(m_hWaveIn, &hdr);
    }

    void Take(const WAVEHDR& hdr, double t) {
        const auto* p = reinterpret_cast<const int16_t*>(hdr.lpData);
        const uint32_t nFrames = hdr.dwBytesRecorded / kBytesPerFrame;
        const bool bWhole = nFrames == kBlockFrames;
        // Silence comes before the signal; the block in which the signal begins starts silent.
        if (!m_nNextIndex && (!bWhole || (p[0] == 0 && p[1] == 0)))
            return;
        const uint32_t nFirst = DecodeFrame(p);
        bool bFollows = bWhole && (!m_nNextIndex || *m_nNextIndex == nFirst);
        for (uint32_t i = 1; bFollows && i < nFrames; ++i)
            bFollows = DecodeFrame(p + 2 * size_t(i)) == nFirst + i;
        if (!bFollows) {
            m_breaks.push_back(m_nNextIndex.value_or(nFirst));
            if (m_nBreaks++ == 0)
                m_strFirstBreak = "a block of " + std::to_string(nFrames) + " frames from frame " +
                                  std::to_string(nFirst) + " where frame " +
                                  std::to_string(m_nNextIndex ? *m_nNextIndex : 0) + " was due";
            m_nNextIndex = nFrames ? DecodeFrame(p + 2 * size_t(nFrames - 1)) + 1 : nFirst;
            return;
        }
        m_nNextIndex = nFirst + nFrames;
        m_arrivals.push_back({t, int64_t(nFirst) + nFrames});
    }

    IWaveIn& m_waveIn;
    std::vector<uint8_t> m_memory;
    std::array<WAVEHDR, kHeadersInFlight> m_headers{};
    HWAVEIN m_hWaveIn = nullptr;
    std::optional<uint32_t> m_nNextIndex;
    std::vector<std::pair<double, int64_t>> m_arrivals; // arrival time, index after the block
    std::vector<uint32_t> m_breaks;                     // the frame due where it broke off
};

// ------------------------------------------------------------------------------------------
// What happens in the recording directory, each event with the stretch of this test's clock in
// which it happened: after the last look that found nothing, no later than the look that found
// it.

class CDirWatch {
public:
    struct Event {
        uint32_t nMask;
        std::string strName;
        double tAfter;
        double tBy;
    };

    explicit CDirWatch(const QString& dir) {
        m_nFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_nFd >= 0 &&
            ::inotify_add_watch(m_nFd, dir.toLocal8Bit().constData(),
                                IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_DELETE) < 0) {
            ::close(m_nFd);
            m_nFd = -1;
        }
        m_tLastEmpty = Now();
    }
    CDirWatch(const CDirWatch&) = delete;
    CDirWatch& operator=(const CDirWatch&) = delete;
    ~CDirWatch() {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }

    bool IsValid() const { return m_nFd >= 0; }
    const std::vector<Event>& Events() const { return m_events; }

    void Poll() {
        const double tAfter = m_tLastEmpty;
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            const double tBefore = Now();
            const ssize_t n = ::read(m_nFd, buffer, sizeof buffer);
            const double tRead = Now();
            if (n <= 0) {
                m_tLastEmpty = tBefore;
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + off);
                m_events.push_back({pEvent->mask,
                                    pEvent->len ? std::string(pEvent->name) : std::string(), tAfter,
                                    tRead});
                off += ssize_t(sizeof(inotify_event) + pEvent->len);
            }
        }
    }

    // The first event of that kind on that name (any temporary file when empty) seen no
    // earlier than t.
    std::optional<Event> First(uint32_t nMask, const std::string& strName, double t) const {
        for (const Event& e : m_events) {
            const bool bName = strName.empty()
                                   ? e.strName.rfind("kvt", 0) == 0 && e.strName.size() > 4 &&
                                         e.strName.ends_with(".tmp")
                                   : e.strName == strName;
            if ((e.nMask & nMask) && bName && e.tBy >= t)
                return e;
        }
        return std::nullopt;
    }

private:
    int m_nFd = -1;
    double m_tLastEmpty = 0;
    std::vector<Event> m_events;
};

// ------------------------------------------------------------------------------------------

// The offsets that the program's arrivals may have, in frames: the range measured on this test's
// and the program's arrivals, widened by the slack.
struct COffsets {
    double lo = 0;
    double hi = 0;
    double Mid() const { return (lo + hi) / 2; }
};

// When the program handled a key: after tAfter, no later than tBy.
struct CHandled {
    double tAfter = 0;
    double tBy = 0;
    double Mid() const { return (tAfter + tBy) / 2; }
};

// One recording through the program, and what its saved file holds.
struct CTake {
    std::string strLabel;
    double tRecordKey = 0; // xdotool started
    double tStopKey = 0;
    CHandled record;
    CHandled stop;
    int64_t nFirst = -1; // the signal's index of the file's first frame
    int64_t nFrames = 0;
    std::vector<int64_t> blockFirst; // the signal's index of each block's first frame
};

// The blocks of the program's capture that may have been filled when a key was handled, as
// block numbers counted from the file's first frame. The block being filled at time t is the one
// after the last block that the dialog had taken by t, so its first frame s satisfies
// rate x t - O_hi - block < s <= rate x t - O_lo.
struct CCandidates {
    int64_t nMin = 0;
    int64_t nMax = 0;
    bool Holds(int64_t n) const { return nMin <= n && n <= nMax; }
    bool IsDecisive() const { return nMin == nMax; }
};
CCandidates Candidates(const CHandled& h, const COffsets& o, int64_t nFirst) {
    const double low = kRate * h.tAfter - o.hi - double(kBlock); // exclusive
    const double high = kRate * h.tBy - o.lo;                    // inclusive
    return {int64_t(std::floor((low - double(nFirst)) / double(kBlock))) + 1,
            int64_t(std::floor((high - double(nFirst)) / double(kBlock)))};
}

// How far into block n (from the file's first frame) the key was handled, in ms, by the middle
// of the measured offsets and of the handling stretch.
double PositionMs(const CHandled& h, const COffsets& o, int64_t nFirst, int64_t n) {
    return Ms(kRate * h.Mid() - o.Mid() - double(nFirst + n * kBlock));
}

// The time at or after tEarliest at which a key handled then falls in the middle of a block of
// the program's capture, whose blocks begin at the signal's indices nGrid + k x block.
double MiddleOfBlock(double tEarliest, const COffsets& o, int64_t nGrid) {
    const double x = kRate * tEarliest - o.Mid() - double(nGrid) - double(kBlock) / 2;
    const double r = x - std::floor(x / double(kBlock)) * double(kBlock);
    return tEarliest + (double(kBlock) - r) / kRate;
}

class AppE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::HasServices()) << e2e::kNoServicesMessage;
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(m_strScreenshotDir));
    }

    void TearDown() override { EndAttempt(); }

    // A fresh start for an attempt: its own home, settings, recording directory (no temporary
    // file left from an attempt before it) and saved directory.
    void BeginAttempt(int nAttempt) {
        const QString base = m_tmp.filePath("attempt-" + QString::number(nAttempt));
        m_home = e2e::CPrivateHome(base);
        m_strRecordingDir = base + "/recordings";
        m_strSavedDir = base + "/saved";
        ASSERT_TRUE(m_home.Make());
        for (const QString& dir : {m_strRecordingDir, m_strSavedDir})
            ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(m_home.WriteSettings({m_strRecordingDir, 10, kWindowSecs}));
        m_pWatch = std::make_unique<CDirWatch>(m_strRecordingDir);
        ASSERT_TRUE(m_pWatch->IsValid());
        m_programOffsets.reset();
        m_nProgramArrivals = 0;
        m_timeline.clear();
    }

    void EndAttempt() {
        m_strMainWindow.clear();
        m_flushFile.Reset();
        m_pClock.reset();
        m_pWaveIn.reset();
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        m_pSignal.reset();
    }

    // One run of the program with its takes; failures are reported as they happen.
    void RunAttempt(std::string& strReport);

    // What, if anything, disturbed the sound path during the attempt, as this test's own capture
    // saw it: then a failure of the program may be the machine's.
    std::string Disturbance() const {
        if (!m_pClock)
            return "the capture of the monitor did not start";
        if (m_pClock->m_nBreaks)
            return "the monitored signal broke off: " + m_pClock->m_strFirstBreak;
        if (m_pClock->m_bDeviceStopped)
            return "the capture of the monitor stopped by itself";
        const auto range = m_pClock->OffsetRange(m_tLaunch, Now());
        if (range && range->second - range->first > kDisturbedSpreadFrames)
            return "block arrivals spread over " +
                   std::to_string(Ms(range->second - range->first)) + " ms";
        return {};
    }

    // A line of the attempt's timeline.
    void Note(const std::string& strWhat, double t) { m_timeline.emplace_back(t, strWhat); }

    // The timeline in order, in seconds from the program's start, with what happened in the
    // recording directory.
    std::string Timeline() const {
        auto lines = m_timeline;
        if (m_pWatch) {
            for (const CDirWatch::Event& e : m_pWatch->Events()) {
                const char* pWhat = e.nMask & IN_CREATE        ? "created "
                                    : e.nMask & IN_CLOSE_WRITE ? "closed "
                                    : e.nMask & IN_MOVED_FROM  ? "moved away "
                                                               : "deleted ";
                lines.emplace_back(e.tBy, pWhat + e.strName);
            }
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string str = "timeline (s from the program's start):\n";
        for (const auto& [t, strWhat] : lines) {
            char line[200];
            std::snprintf(line, sizeof line, "  %8.3f s  %s\n", t - m_tLaunch, strWhat.c_str());
            str += line;
        }
        return str;
    }

    void Pump() {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_pWatch->Poll();
        PollFlushes();
        ::usleep(1000);
    }

    // The temporary file while a recording runs: the disk writer writes the pending blocks as
    // they are handed over (the pre-roll in batches, then one block an arrival) and then the
    // data size that the header provisionally states. A new size in the header is a flush done.
    void PollFlushes() {
        if (!m_flushFile.Valid())
            return;
        const double tBefore = Now();
        uint8_t size[4];
        if (::pread(m_flushFile.Get(), size, sizeof size, 40) != ssize_t(sizeof size))
            return;
        const uint32_t nBytes = e2e::ReadLe32(size);
        if (nBytes % kBlockBytes != 0)
            return;
        const int64_t nBlocks = nBytes / kBlockBytes;
        if (nBlocks > m_nFlushedBlocks)
            m_flushes.push_back({m_tFlushLook, Now(), nBlocks, nBlocks - m_nFlushedBlocks});
        m_nFlushedBlocks = nBlocks;
        m_tFlushLook = tBefore;
    }
    bool WaitFor(const std::function<bool()>& pred, double secs) {
        const double tEnd = Now() + secs;
        while (!pred()) {
            if (Now() > tEnd)
                return false;
            Pump();
        }
        return true;
    }
    void WaitUntil(double t) {
        while (Now() < t)
            Pump();
    }

    // The tools (xdotool, import) run through the harness while this thread goes on taking its
    // blocks and watching the directory.
    using CRun = e2e::CPumpedTools::CRun;
    CRun Xdo(const QStringList& args) { return m_tools.Xdo(args); }
    QString FindWindow(const QString& title, double timeoutSecs) {
        return m_tools.FindWindow(m_app.processId(), title, timeoutSecs);
    }
    bool IsShown(const QString& window) { return m_tools.IsShown(m_app.processId(), window); }
    void Focus(const QString& window) { m_tools.Focus(window); }
    double Key(const QString& key) { return m_tools.Key(key); }
    void Screenshot(const QString& window, const QString& name) {
        m_tools.Screenshot(window, m_strScreenshotDir + "/" + name);
    }

    // The middle of this test's own offsets since the program started: where a key is aimed.
    COffsets AimOffsets() const {
        const auto range = m_pClock->OffsetRange(m_tLaunch, Now());
        return range ? COffsets{range->first, range->second} : COffsets{};
    }

    // The offsets of this test's arrivals since the program started, joined with those of the
    // program's own arrivals seen so far, and the slack.
    COffsets Offsets() const {
        auto range = m_pClock->OffsetRange(m_tLaunch, Now());
        if (!range)
            return {};
        if (m_programOffsets) {
            range->first = std::min(range->first, m_programOffsets->first);
            range->second = std::max(range->second, m_programOffsets->second);
        }
        return {range->first - kArrivalSlackFrames, range->second + kArrivalSlackFrames};
    }

    // The program's own arrival offsets during a take: a flush of exactly one block is an
    // arrival whose block the disk writer wrote at once, so the file then ends with the block
    // that has just arrived. Flushes seen merged, and the final flush of Stop, are left out.
    void TakeProgramOffsets(const CTake& take) {
        for (const CFlush& g : m_flushes) {
            if (g.nWritten != 1 || g.tBy >= take.tStopKey || g.nBlocks < 1 ||
                g.nBlocks > int64_t(take.blockFirst.size()))
                continue;
            const double nEnd = double(take.blockFirst[size_t(g.nBlocks - 1)] + kBlock);
            const double lo = kRate * g.tAfter - nEnd;
            const double hi = kRate * g.tBy - nEnd;
            if (!m_programOffsets)
                m_programOffsets = std::pair{lo, hi};
            m_programOffsets->first = std::min(m_programOffsets->first, lo);
            m_programOffsets->second = std::max(m_programOffsets->second, hi);
            ++m_nProgramArrivals;
        }
    }

    // Record at the time whenRecord gives, hold, Stop at the time whenStop gives, save to the
    // typed path; then check the saved file. With bScreenshots, pictures of the main dialog while
    // recording and of the save dialog.
    void Take(CTake& take, const std::function<double()>& whenRecord, double holdSecs,
              const std::function<double()>& whenStop, const QString& typed, const QString& saved,
              bool bScreenshots);

    void CheckSavedFile(const QString& path, CTake& take);

    QTemporaryDir m_tmp;
    QString m_strScreenshotDir = e2e::ScreenshotRoot();
    e2e::CPrivateHome m_home;
    QString m_strRecordingDir;
    QString m_strSavedDir;
    std::unique_ptr<CDirWatch> m_pWatch;
    std::unique_ptr<e2e::CCounterStream> m_pSignal;
    std::unique_ptr<IWaveIn> m_pWaveIn; // outlives the clock that captures through it
    std::unique_ptr<CArrivalClock> m_pClock;
    QProcess m_app;
    const e2e::CPumpedTools m_tools{[this] { Pump(); }, kToolNice};
    QString m_strMainWindow;
    double m_tLaunch = 0;

    struct CFlush {
        double tAfter;
        double tBy;
        int64_t nBlocks; // blocks in the file after the flush
        int64_t nWritten;
    };
    CUniqueFd m_flushFile;
    int64_t m_nFlushedBlocks = 0;
    double m_tFlushLook = 0;
    std::vector<CFlush> m_flushes;
    std::optional<std::pair<double, double>> m_programOffsets;
    uint32_t m_nProgramArrivals = 0;
    std::vector<std::pair<double, std::string>> m_timeline;
};

void AppE2e::Take(CTake& take, const std::function<double()>& whenRecord, double holdSecs,
                  const std::function<double()>& whenStop, const QString& typed,
                  const QString& saved, bool bScreenshots) {
    ASSERT_NO_FATAL_FAILURE(Focus(m_strMainWindow));
    WaitUntil(whenRecord());
    take.tRecordKey = Key("Return");
    std::optional<CDirWatch::Event> created;
    ASSERT_TRUE(WaitFor(
        [&] { return (created = m_pWatch->First(IN_CREATE, "", take.tRecordKey)).has_value(); },
        20))
        << take.strLabel << ": Record made no temporary file in "
        << m_strRecordingDir.toStdString();
    take.record = {std::max(created->tAfter, take.tRecordKey), created->tBy};
    Note(take.strLabel + ": Record sent", take.tRecordKey);
    Note(take.strLabel + ": Record handled", take.record.Mid());
    const QString temp = m_strRecordingDir + "/" + QString::fromStdString(created->strName);
    m_flushFile.Reset(::open(temp.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    m_nFlushedBlocks = 0;
    m_tFlushLook = Now();
    m_flushes.clear();

    WaitUntil(take.record.tBy + holdSecs);
    if (bScreenshots)
        Screenshot(m_strMainWindow, "main-recording.png");

    ASSERT_NO_FATAL_FAILURE(Focus(m_strMainWindow));
    WaitUntil(whenStop());
    take.tStopKey = Key("Return");
    std::optional<CDirWatch::Event> closed;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (closed = m_pWatch->First(IN_CLOSE_WRITE, created->strName, take.tStopKey))
                .has_value();
        },
        20))
        << take.strLabel << ": Stop did not finish " << created->strName;
    take.stop = {std::max(closed->tAfter, take.tStopKey), closed->tBy};
    m_flushFile.Reset();
    Note(take.strLabel + ": Stop sent", take.tStopKey);
    Note(take.strLabel + ": Stop handled", take.stop.Mid());

    const QString dialog = FindWindow("Save As", 30);
    ASSERT_FALSE(dialog.isEmpty()) << take.strLabel << ": no save dialog";
    Note(take.strLabel + ": save dialog found", Now());
    if (bScreenshots)
        Screenshot(dialog, "save-as.png");
    ASSERT_NO_FATAL_FAILURE(Focus(dialog));
    const CRun typedRun = Xdo({"type", "--delay", "15", typed});
    ASSERT_TRUE(typedRun.bOk) << typedRun.strErr.toStdString();
    Note(take.strLabel + ": name typed, Return sent", Key("Return"));
    const auto inPlace = [&] { return QFileInfo::exists(saved) && !QFileInfo::exists(temp); };
    bool bSaved = WaitFor(inPlace, 4);
    // The file chooser completes names while they are typed, from a directory listing it reads
    // in the background; when its list of completions shows up late, the first Return picks a
    // completion instead of saving. A user presses Return again; so does this test, once.
    if (!bSaved && !QFileInfo::exists(saved) && IsShown(dialog)) {
        ASSERT_NO_FATAL_FAILURE(Focus(dialog));
        Note(take.strLabel + ": dialog still open, Return sent again", Key("Return"));
        bSaved = WaitFor(inPlace, 30);
    }
    Note(take.strLabel + ": file saved", Now());
    if (!bSaved)
        Screenshot(dialog, "save-as-failed.png");
    ASSERT_TRUE(bSaved) << take.strLabel << ": " << saved.toStdString()
                        << " did not appear in place of " << temp.toStdString();
    ASSERT_NO_FATAL_FAILURE(CheckSavedFile(saved, take));
    TakeProgramOffsets(take);
}

void AppE2e::CheckSavedFile(const QString& path, CTake& take) {
    // The header against the file's length and the capture format, by the harness.
    const e2e::CWavReport wav = e2e::InspectWav(path);
    ASSERT_EQ(wav.strHeaderError, "") << path.toStdString();
    const uint32_t nDataBytes = wav.nDataSize;
    ASSERT_GT(nDataBytes, 0u);
    ASSERT_EQ(nDataBytes % kBlockBytes, 0u) << "the file does not hold whole blocks";
    ASSERT_EQ(wav.nLeadingSilence, 0u) << "the file begins with silence";

    const auto* pFrames = reinterpret_cast<const int16_t*>(wav.data.constData());
    const int64_t nFrames = nDataBytes / kBytesPerFrame;
    const uint32_t nFirst = DecodeFrame(pFrames);
    // Every frame must be the one after the frame before it (but for the cycles that PipeWire
    // drops under load, which never reached the program: the harness's check tells them apart).
    // Where one is not, say which signal frames went missing and when they were played, by this
    // test's clock.
    std::string strBreaks;
    uint32_t nBreaks = 0;
    const COffsets o = Offsets();
    for (int64_t i = 1; wav.nBadFrames > 0 && i < nFrames; ++i) {
        const uint32_t nWant = DecodeFrame(pFrames + 2 * (i - 1)) + 1;
        const uint32_t nGot = DecodeFrame(pFrames + 2 * i);
        if (nGot == nWant || nBreaks++ >= 5)
            continue;
        char line[300];
        std::snprintf(line, sizeof line,
                      "\n  frame %lld (block %lld + %lld) is signal frame %u, not %u: the signal "
                      "from %.3f s to %.3f s is missing%s",
                      (long long)i, (long long)(i / kBlock), (long long)(i % kBlock), nGot, nWant,
                      (double(nWant) + o.Mid()) / kRate - m_tLaunch,
                      (double(nGot) + o.Mid()) / kRate - m_tLaunch,
                      m_pClock->BrokeNear(nWant)
                          ? " (this test's capture broke off there too: the signal was interrupted)"
                          : "");
        strBreaks += line;
    }
    EXPECT_EQ(nBreaks, 0u) << take.strLabel << ": " << nFrames << " frames from signal frame "
                           << nFirst << " break off " << nBreaks << " times:" << strBreaks << "\n"
                           << Timeline();
    take.nFirst = nFirst;
    take.nFrames = nFrames;
    // A block that begins inside a dropped cycle (silence in a channel) begins where the one
    // before it ended.
    for (int64_t i = 0; i < nFrames; i += kBlock) {
        const int16_t* p = pFrames + 2 * i;
        const bool bDropped = i > 0 && (p[0] == 0 || p[1] == 0);
        take.blockFirst.push_back(bDropped ? take.blockFirst.back() + kBlock : DecodeFrame(p));
    }
}

// Checks when a recording began and ended against the program's block grid, and says how the
// keys fell. Returns whether both keys fell clearly inside one block each.
bool CheckTakeTiming(const CTake& take, const COffsets& o, std::string& strReport) {
    const int64_t nBlocks = take.nFrames / kBlock;
    const CCandidates record = Candidates(take.record, o, take.nFirst);
    const CCandidates stop = Candidates(take.stop, o, take.nFirst);
    EXPECT_TRUE(record.Holds(kPreRollBlocks))
        << take.strLabel << ": the file begins " << record.nMin << " to " << record.nMax
        << " blocks before the block that was being filled when Record was handled, not "
        << kPreRollBlocks;
    EXPECT_TRUE(stop.Holds(nBlocks))
        << take.strLabel << ": the block being filled when Stop was handled is block " << stop.nMin
        << " to " << stop.nMax << " of the recording, but the file holds " << nBlocks << " blocks";
    char line[400];
    std::snprintf(
        line, sizeof line,
        "%s: %lld blocks from signal frame %lld; Record handled "
        "within %.1f ms, %.0f ms after the key was sent, %.0f ms into the block after "
        "the pre-roll (pre-roll %lld..%lld blocks by the clock); Stop handled within "
        "%.1f ms, %.0f ms after the key, %.0f ms into the block after the file's last "
        "(blocks %lld..%lld)\n",
        take.strLabel.c_str(), (long long)nBlocks, (long long)take.nFirst,
        (take.record.tBy - take.record.tAfter) * 1e3, (take.record.Mid() - take.tRecordKey) * 1e3,
        PositionMs(take.record, o, take.nFirst, kPreRollBlocks), (long long)record.nMin,
        (long long)record.nMax, (take.stop.tBy - take.stop.tAfter) * 1e3,
        (take.stop.Mid() - take.tStopKey) * 1e3, PositionMs(take.stop, o, take.nFirst, nBlocks),
        (long long)stop.nMin, (long long)stop.nMax);
    strReport += line;
    return record.IsDecisive() && stop.IsDecisive();
}

void AppE2e::RunAttempt(std::string& strReport) {
    m_pSignal = std::make_unique<e2e::CCounterStream>();
    std::string strError;
    ASSERT_TRUE(m_pSignal->Start(e2e::TestSink(), kToolNice, strError)) << strError;
    SetPortAudioModuleDirForTest(VANTOREL_PORTAUDIO_MODULE_DIR);
    m_pWaveIn = CreatePortAudioWaveIn();
    m_pClock = std::make_unique<CArrivalClock>(*m_pWaveIn);
    ASSERT_EQ(m_pClock->Start(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return m_pClock->SignalBlocks() >= 8; }, 30))
        << "the signal does not come back from the sink's monitor";

    m_app.setProcessEnvironment(m_home.ProgramEnvironment());
    m_app.setWorkingDirectory(m_tmp.path());
    m_tLaunch = Now();
    m_app.start(e2e::ProgramPath(), {});
    ASSERT_TRUE(WaitFor([&] { return m_app.state() == QProcess::Running; }, 30))
        << e2e::ProgramPath().toStdString() << " did not start";
    m_strMainWindow = FindWindow("Quenbrook Vantorel", 60);
    ASSERT_FALSE(m_strMainWindow.isEmpty()) << "the main dialog did not appear";
    // The capture starts before the dialog shows; 4 s fill the ring of 12 blocks (8 of them in
    // flight) with room to spare.
    WaitUntil(Now() + 4);
    ASSERT_EQ(m_app.state(), QProcess::Running);

    // A take as a user makes one: Record, about 20 blocks (the elapsed time shows 00:05), Stop,
    // and a name typed without its extension.
    CTake first;
    first.strLabel = "take 1";
    ASSERT_NO_FATAL_FAILURE(Take(
        first, [] { return Now(); }, 4.6, [] { return Now(); }, m_strSavedDir + "/first-take",
        m_strSavedDir + "/first-take.wav", true));
    CheckTakeTiming(first, Offsets(), strReport);

    // Takes whose keys are timed to land in the middle of a block of the program's capture,
    // whose grid the first take shows, so that a pre-roll or an end one block off cannot hide
    // behind the clock's uncertainty. A machine too busy to land a key inside one block gets up
    // to three tries.
    const double dRecordDelay = first.record.Mid() - first.tRecordKey;
    const double dStopDelay = first.stop.Mid() - first.tStopKey;
    int64_t nGrid = first.nFirst;
    bool bDecisive = false;
    std::vector<CTake> timed;
    for (int nTry = 2; nTry <= 4 && !bDecisive; ++nTry) {
        CTake& take = timed.emplace_back();
        take.strLabel = "take " + std::to_string(nTry);
        const QString name = m_strSavedDir + "/timed-take-" + QString::number(nTry) + ".wav";
        ASSERT_NO_FATAL_FAILURE(Take(
            take, [&] { return MiddleOfBlock(Now() + 0.3, AimOffsets(), nGrid) - dRecordDelay; },
            1.5, [&] { return MiddleOfBlock(Now() + 0.3, AimOffsets(), nGrid) - dStopDelay; }, name,
            name, false));
        // Blocks that moved off the earlier take's grid mean the capture lost frames or started
        // again between the takes; that is no fault in a file, but the aim missed.
        if (const int64_t nShift = ((take.nFirst - nGrid) % kBlock + kBlock) % kBlock)
            strReport += take.strLabel + ": the program's blocks moved by " +
                         std::to_string(nShift) + " frames since the take before\n";
        nGrid = take.nFirst;
        bDecisive = CheckTakeTiming(take, Offsets(), strReport);
    }
    EXPECT_TRUE(bDecisive) << "no timed key landed clearly inside one block";

    ASSERT_NO_FATAL_FAILURE(Focus(m_strMainWindow));
    Key("Escape");
    ASSERT_TRUE(WaitFor([&] { return m_app.state() == QProcess::NotRunning; }, 30))
        << "Escape did not close the program";
    EXPECT_EQ(m_app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_app.exitCode(), 0);
    EXPECT_EQ(m_app.readAllStandardError().toStdString(), "");
    EXPECT_EQ(m_app.readAllStandardOutput().toStdString(), "");
    EXPECT_TRUE(QDir(m_strRecordingDir).entryList({"kvt*.tmp"}, QDir::Files).isEmpty());

    // The offsets as delays: a block whose last frame is frame i reached the dialog's loop
    // that long after pacat's start + i / 44100 s (pacat's own start-up and buffer included).
    const auto range = m_pClock->OffsetRange(m_tLaunch, Now());
    ASSERT_TRUE(range);
    const auto delayMs = [&](double o) { return Ms(o) - m_pSignal->StartTime() * 1e3; };
    const auto program = m_programOffsets.value_or(std::pair{0.0, 0.0});
    char line[400];
    std::snprintf(line, sizeof line,
                  "block arrivals after pacat's start + i / 44100 s: this test's %.0f to %.0f ms "
                  "(over %.1f ms); the program's, %u seen through its writes, %.0f to %.0f ms; "
                  "the checks add %.0f ms each side; %u breaks in the monitored signal\n",
                  delayMs(range->first), delayMs(range->second), Ms(range->second - range->first),
                  m_nProgramArrivals, delayMs(program.first), delayMs(program.second),
                  Ms(kArrivalSlackFrames), m_pClock->m_nBreaks);
    strReport += line;
}

// The scenario runs in attempts: when this test's own capture of the monitor shows that the
// sound path itself was disturbed (the sound server or the signal stalled on a loaded machine),
// the failures of that attempt are not the program's to answer for, and a fresh attempt runs,
// up to three while time is left. Failures of an undisturbed attempt, or of the last one, stand.
TEST_F(AppE2e, RecordingsBeginWithFourBlocksOfPreRollAndEndWithTheLastWholeBlock) {
    constexpr int kMaxAttempts = 3;
    constexpr double kLastStartSecs = 150; // no new attempt after this much of the test
    const double tStart = Now();
    std::string strReport;
    for (int nAttempt = 1;; ++nAttempt) {
        ::testing::TestPartResultArray results;
        std::string strAttempt;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &results);
            // The fake reporter keeps HasFatalFailure() from seeing this attempt's failures.
            [&] {
                ASSERT_NO_FATAL_FAILURE(BeginAttempt(nAttempt));
                RunAttempt(strAttempt);
            }();
        }
        strAttempt += Timeline();
        const std::string strDisturbance = Disturbance();
        bool bFailed = false;
        for (int i = 0; i < results.size(); ++i)
            bFailed = bFailed || results.GetTestPartResult(i).failed();
        // What the program showed when the attempt failed (its status line says why it stopped).
        if (bFailed && m_app.state() == QProcess::Running && !m_strMainWindow.isEmpty())
            Screenshot(m_strMainWindow,
                       "main-failed-attempt-" + QString::number(nAttempt) + ".png");
        EndAttempt();
        strReport += "attempt " + std::to_string(nAttempt) + ":\n" + strAttempt;
        if (bFailed && !strDisturbance.empty() && nAttempt < kMaxAttempts &&
            Now() - tStart < kLastStartSecs) {
            strReport += "attempt " + std::to_string(nAttempt) +
                         " failed and is set aside: " + strDisturbance + "\n";
            continue;
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& r = results.GetTestPartResult(i);
            if (r.failed())
                ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number())
                    << "attempt " << nAttempt << ": " << r.message();
        }
        if (!strDisturbance.empty())
            strReport += "the sound path was disturbed: " + strDisturbance + "\n";
        break;
    }
    RecordProperty("timing", strReport);
    std::fputs(strReport.c_str(), stdout);
}

} // namespace
