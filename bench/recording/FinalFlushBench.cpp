// The longest the user-interface thread waits during a recording: Stop right after Record on a
// full 600-second ring, when the final flush writes the whole pre-roll (2392 blocks, 105,487,200
// bytes) at once. Beside it, in the same run and directory, one plain write() loop of the same
// bytes. Both go to the page cache; see the note in the recording file for what a slow disk does.

#include "recording/RecordingFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kWindowSecs = 600;

std::string ScratchDir() {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strDir =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/vantorel-bench-XXXXXX";
    return ::mkdtemp(strDir.data()) ? strDir : std::string();
}

void BM_FinalFlushOfFullPreRoll(benchmark::State& state) {
    const std::string strDir = ScratchDir();
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(kWindowSecs), kWindowSecs);
    ring.ResetForCaptureStart();
    for (uint32_t i = 0; i < ring.m_nRingBlocks; ++i) {
        ring.BlockArrived(kBlockBytes);
        ring.Advance();
    }
    for (auto _ : state) {
        state.PauseTiming();
        CRecordingFile file;
        if (strDir.empty() || !file.BeginRecordingFile(strDir, ring)) {
            state.SkipWithError("cannot create the recording file");
            break;
        }
        state.ResumeTiming();
        file.FinishRecordingFile(ring);
        state.PauseTiming();
        ::unlink(file.m_strTempFile.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (ring.m_nRingBlocks - 8) * kBlockBytes);
    ::rmdir(strDir.c_str());
}
BENCHMARK(BM_FinalFlushOfFullPreRoll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainWriteOfTheSameBytes(benchmark::State& state) {
    const std::string strDir = ScratchDir();
    const std::string strPath = strDir + "/plain";
    std::vector<uint8_t> block(kBlockBytes, 0);
    const uint32_t nBlocks = kWindowSecs * kBlocksPerSec - kHeadersInFlight;
    for (auto _ : state) {
        const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (uint32_t i = 0; i < nBlocks; ++i)
            benchmark::DoNotOptimize(::write(fd, block.data(), block.size()));
        ::close(fd);
        state.PauseTiming();
        ::unlink(strPath.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * nBlocks * kBlockBytes);
    ::rmdir(strDir.c_str());
}
BENCHMARK(BM_PlainWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
