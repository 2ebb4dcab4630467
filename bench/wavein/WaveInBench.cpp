// What the audio thread does per PortAudio callback of 1024 frames, beside a memcpy of the same
// 4096 bytes in the same run, and the cost of the eventfd write that wakes the other side.
//
// CallbackCompletesHeader: the worst case, every callback fills a header (1024 frames long):
// copy into the block, pop it from the queued queue, push it to the filled queue and write the
// eventfd. The user-interface side's take-back and re-queue (two queue operations, no syscall)
// keep a header available and are inside the timing.
// CallbackIntoBlock: the common case, a callback that only copies into a long header (a block
// of 11025 frames takes about eleven such callbacks), with a hand-over whenever it fills.

#include "platform/UniqueFd.h"
#include "platform/WaveInPortAudio.h"

#include <benchmark/benchmark.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrames = 1024;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kBytes = kFrames * kFrameBytes;

std::vector<uint8_t> Source() {
    std::vector<uint8_t> v(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i)
        v[i] = static_cast<uint8_t>(i * 7);
    return v;
}

void BM_Memcpy1024Frames(benchmark::State& state) {
    const std::vector<uint8_t> src = Source();
    std::vector<uint8_t> dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy1024Frames);

// The wake-up alone: one eventfd write, the one syscall on the audio thread's path.
void BM_EventfdWrite(benchmark::State& state) {
    CUniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    const uint64_t nOne = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd.Get(), &nOne, sizeof nOne));
}
BENCHMARK(BM_EventfdWrite);

void RunCallback(benchmark::State& state, uint32_t nHeaderBytes) {
    const std::vector<uint8_t> src = Source();
    CWaveInHandOver ho(kFrameBytes);
    std::vector<uint8_t> mem(size_t(8) * nHeaderBytes);
    std::vector<WAVEHDR> hdr(8);
    for (size_t k = 0; k < hdr.size(); ++k) {
        hdr[k].lpData = mem.data() + k * nHeaderBytes;
        hdr[k].dwBufferLength = nHeaderBytes;
        ho.Queue(&hdr[k]);
    }
    uint64_t nHandedOver = 0;
    for (auto _ : state) {
        ho.Capture(src.data(), kFrames);
        while (WAVEHDR* p = ho.TakeFilled()) {
            ho.Queue(p);
            ++nHandedOver;
        }
        benchmark::ClobberMemory();
    }
    ho.ClearWake();
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    state.counters["handovers_per_call"] =
        benchmark::Counter(double(nHandedOver) / double(state.iterations()));
}

void BM_CallbackCompletesHeader(benchmark::State& state) {
    RunCallback(state, kBytes);
}
BENCHMARK(BM_CallbackCompletesHeader);

void BM_CallbackIntoBlock(benchmark::State& state) {
    RunCallback(state, 44100);
}
BENCHMARK(BM_CallbackIntoBlock);

} // namespace
