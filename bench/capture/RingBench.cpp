// One block's arrival and advance (the ring's whole per-block cost) beside a plain memset of the
// bytes the arrival clears, measured in the same run.

#include "capture/CaptureRing.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Arg: the bytes recorded in the arriving block (44100 for a full block).
void BM_BlockArrivalAndAdvance(benchmark::State& state) {
    const auto nRecorded = uint32_t(state.range(0));
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    for (auto _ : state) {
        uint8_t* pBlock = ring.BlockArrived(nRecorded);
        benchmark::DoNotOptimize(pBlock);
        benchmark::DoNotOptimize(ring.Advance());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (kBlockBytes - nRecorded));
}
BENCHMARK(BM_BlockArrivalAndAdvance)->Arg(kBlockBytes)->Arg(1000)->Arg(0);

// Baseline: memset of the same bytes, walking the same ring memory block by block.
void BM_MemsetBaseline(benchmark::State& state) {
    const auto nRecorded = uint32_t(state.range(0));
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    uint32_t nBlock = 0;
    for (auto _ : state) {
        uint8_t* pBlock = ring.Block(nBlock);
        std::memset(pBlock + nRecorded, 0, kBlockBytes - nRecorded);
        benchmark::DoNotOptimize(pBlock);
        benchmark::ClobberMemory();
        nBlock = (nBlock + 1) % ring.m_nRingBlocks;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (kBlockBytes - nRecorded));
}
BENCHMARK(BM_MemsetBaseline)->Arg(kBlockBytes)->Arg(1000)->Arg(0);

} // namespace
