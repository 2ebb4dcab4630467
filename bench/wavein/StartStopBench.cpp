// How long the program waits on the wave-input layer when a capture starts and stops, on the
// libpulse device and, as the baseline in the same run, on the PortAudio one, both against the
// same sound server (run it under scripts/test-services exec DIR, PulseAudio or PipeWire).
//
// Each iteration is a whole capture as the main dialog makes one: a fresh layer, waveInOpen,
// eight quarter-second headers queued, waveInStart; then, once the first block has come back,
// waveInStop, waveInReset and waveInClose. The iteration's time is open and start (what the
// program waits for before its window is up); the counters are the stop (stop, reset, close),
// the wait for the first block, and the same three for the first iteration alone (the layer's
// first use in the process: PortAudio initialises, probes ALSA and JACK, and its stream's first
// stop is the slow one).

#include "capture/WaveFormat.h"
#include "platform/WaveInPortAudio.h"
#include "platform/WaveInPulse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kBlockBytes = 44100;
constexpr uint32_t kHeaders = 8;

class CFirstBlock : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == MM_WIM_DATA || e->type() == MM_WIM_STOPPED) {
            ++m_nEvents;
            return true;
        }
        return QObject::event(e);
    }
    int m_nEvents = 0;
};

double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

template <typename Make> void RunCapture(benchmark::State& state, Make makeLayer) {
    WAVEFORMATEX wfx = g_waveFormat;
    std::vector<uint8_t> ring(size_t(kHeaders) * kBlockBytes);
    double stopSum = 0, firstBlockSum = 0;
    double firstStart = -1, firstStop = -1, firstFirstBlock = -1;
    int64_t n = 0;
    for (auto _ : state) {
        std::unique_ptr<IWaveIn> pLayer = makeLayer();
        CFirstBlock receiver;
        std::array<WAVEHDR, kHeaders> hdr{};
        QElapsedTimer clock;
        clock.start();
        HWAVEIN hwi = nullptr;
        if (pLayer->waveInOpen(&hwi, &wfx, &receiver) != MMSYSERR_NOERROR) {
            state.SkipWithError("no device opens");
            return;
        }
        for (uint32_t k = 0; k < kHeaders; ++k) {
            hdr[k].lpData = ring.data() + size_t(k) * kBlockBytes;
            hdr[k].dwBufferLength = kBlockBytes;
            hdr[k].dwUser = k;
            pLayer->waveInPrepareHeader(hwi, &hdr[k]);
            pLayer->waveInAddBuffer(hwi, &hdr[k]);
        }
        const MMRESULT started = pLayer->waveInStart(hwi);
        const double startMs = Ms(clock);
        state.SetIterationTime(startMs / 1000);
        if (started != MMSYSERR_NOERROR) {
            state.SkipWithError("the device does not start");
            return;
        }
        clock.start();
        while (receiver.m_nEvents == 0 && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double firstBlockMs = Ms(clock);
        clock.start();
        pLayer->waveInStop(hwi);
        pLayer->waveInReset(hwi);
        pLayer->waveInClose(hwi);
        const double stopMs = Ms(clock);
        QCoreApplication::processEvents();
        if (n == 0) {
            firstStart = startMs;
            firstStop = stopMs;
            firstFirstBlock = firstBlockMs;
        }
        stopSum += stopMs;
        firstBlockSum += firstBlockMs;
        ++n;
    }
    state.counters["stop_ms"] = stopSum / double(n);
    state.counters["first_block_ms"] = firstBlockSum / double(n);
    state.counters["1st_start_ms"] = firstStart;
    state.counters["1st_stop_ms"] = firstStop;
    state.counters["1st_first_block_ms"] = firstFirstBlock;
}

void BM_PortAudioCapture(benchmark::State& state) {
    RunCapture(state, [] {
        SetPortAudioModuleDirForTest(VANTOREL_PORTAUDIO_MODULE_DIR);
        return CreatePortAudioWaveIn();
    });
}
void BM_PulseCapture(benchmark::State& state) {
    RunCapture(state, [] { return CreatePulseWaveIn(); });
}
// The libpulse device first: PortAudio's first use stays its own first iteration either way.
BENCHMARK(BM_PulseCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PortAudioCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
