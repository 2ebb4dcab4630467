// The level analysis of one quarter-second block (22050 values, 44100 bytes) beside a copy of
// the same 44100 bytes, both on a block that stays in cache: the analysis reads each byte once,
// so a plain copy of the block is the yardstick. Target: no more than 1.5 times the copy.

#include "meter/LevelAnalysis.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kBlockValues = 22050;
constexpr size_t kBlockBytes = kBlockValues * sizeof(int16_t);

std::vector<int16_t> MusicLikeBlock() {
    std::vector<int16_t> block(kBlockValues);
    std::mt19937 random(44100);
    std::uniform_int_distribution<int> value(-20000, 20000);
    for (auto& nSample : block)
        nSample = static_cast<int16_t>(value(random));
    return block;
}

class CNoAdvice : public IAdviceWindow {
public:
    void SetAdviceText(const char* pszText) override { benchmark::DoNotOptimize(pszText); }
};

void BM_CopyBlock(benchmark::State& state) {
    const std::vector<int16_t> source = MusicLikeBlock();
    std::vector<int16_t> target(kBlockValues);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.data());
        std::memcpy(target.data(), source.data(), kBlockBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_CopyBlock);

void BM_AnalyseBlock(benchmark::State& state) {
    const std::vector<int16_t> block = MusicLikeBlock();
    CLevelAnalysis analysis;
    CNoAdvice advice;
    analysis.SetAdviceWindow(&advice);
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        analysis.AnalyseBlock(block.data(), kBlockValues);
        benchmark::DoNotOptimize(analysis.m_nLevel);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_AnalyseBlock);

} // namespace
