// The largest write one arriving block causes: a non-final flush of CRecordingFile::
// kFlushBlocksPerArrival (16) blocks to a real file (sixteen 44100-byte writes and the header-size
// update), beside one plain write() of the same 705600 bytes, in the same run, in the same
// directory ($TMPDIR or /tmp). A flush of two blocks, the bound before, is run for comparison.
// The files start over every 256 iterations (at most about 180 MB), outside the timing, so the
// run never fills the disk.

#include "recording/RecordingFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRestartEvery = 256;

std::string ScratchDir() {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strDir =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/vantorel-bench-XXXXXX";
    return ::mkdtemp(strDir.data()) ? strDir : std::string();
}

void BM_FlushPerArrival(benchmark::State& state) {
    const uint32_t nBlocks = uint32_t(state.range(0));
    const std::string strDir = ScratchDir();
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    for (uint32_t i = 0; i < nBlocks + 20; ++i) {
        ring.BlockArrived(kBlockBytes);
        ring.Advance();
    }
    CRecordingFile file;
    if (strDir.empty() || !file.BeginRecordingFile(strDir, ring)) {
        state.SkipWithError("cannot create the recording file");
        return;
    }
    int nSinceStart = 0;
    for (auto _ : state) {
        ring.m_nFileNext = (ring.m_nNext + ring.m_nRingBlocks - nBlocks) % ring.m_nRingBlocks;
        ring.m_nPending = nBlocks;
        if (file.FlushBlocks(ring, false) != FlushResult::Ok) {
            state.SkipWithError("flush failed");
            break;
        }
        if (++nSinceStart == kRestartEvery) {
            state.PauseTiming();
            file.FinishRecordingFile(ring);
            ::unlink(file.m_strTempFile.c_str());
            file.BeginRecordingFile(strDir, ring);
            nSinceStart = 0;
            state.ResumeTiming();
        }
    }
    if (file.IsOpen())
        file.FinishRecordingFile(ring);
    ::unlink(file.m_strTempFile.c_str());
    ::rmdir(strDir.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * nBlocks * kBlockBytes);
}
BENCHMARK(BM_FlushPerArrival)
    ->Arg(CRecordingFile::kFlushBlocksPerArrival)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

// Baseline: one write() of the same bytes to a file in the same directory.
void BM_PlainWriteBaseline(benchmark::State& state) {
    const uint32_t nBlocks = uint32_t(state.range(0));
    const std::string strDir = ScratchDir();
    const std::string strPath = strDir + "/plain.bin";
    const int nFd =
        strDir.empty() ? -1 : ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (nFd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    int nSinceStart = 0;
    for (auto _ : state) {
        const size_t nBytes = size_t(nBlocks) * kBlockBytes;
        if (::write(nFd, ring.Block(0), nBytes) != ssize_t(nBytes)) {
            state.SkipWithError("write failed");
            break;
        }
        if (++nSinceStart == kRestartEvery) {
            state.PauseTiming();
            if (::ftruncate(nFd, 0) != 0 || ::lseek(nFd, 0, SEEK_SET) != 0)
                state.SkipWithError("cannot start the file over");
            nSinceStart = 0;
            state.ResumeTiming();
        }
    }
    ::close(nFd);
    ::unlink(strPath.c_str());
    ::rmdir(strDir.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * nBlocks * kBlockBytes);
}
BENCHMARK(BM_PlainWriteBaseline)
    ->Arg(CRecordingFile::kFlushBlocksPerArrival)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

} // namespace
