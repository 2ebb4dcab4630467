// The disk writer (recording/DiskWriter.h) against its baselines, in the same run:
//   BM_ArrivalStep/frozen: the user-interface thread's work for each arriving block during a
//     take (the block taken into the ring, handed to the writer, the writer's news read, the
//     headers queued) while the disk takes no writes, over 100 blocks (25 s of music, inside a
//     30-second ring's slack); max_us is the longest single step, the longest stall of that
//     thread the disk causes. The disk is an ext4 file system in a file, loop-mounted in this
//     process's own mount namespace and frozen with FIFREEZE where root and a loop device allow
//     it (frozen_fs=1), else writes that wait until released (frozen_fs=0).
//   BM_ArrivalStep/keeping_up: the same steps on the same disk, not frozen.
//   BM_BlockThroughWriter: one block at a time handed over and written (pwrite, the header's
//     sizes) by the writer, paced as arriving blocks are, the writer woken once per two blocks
//     as while a disk keeps up; the CPU time of the whole process (both threads) per block;
//   BM_BlockWrittenHere: the same block written by CRecordingFile on this thread;
//   BM_PlainPwriteBlock: one pwrite of the same 44100 bytes, the baseline.

#include "platform/Mmio.h"
#include "recording/DiskWriter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::string MakeDir(const std::string& strParent) {
    std::string strDir = strParent + "/vantorel-bench-XXXXXX";
    return ::mkdtemp(strDir.data()) ? strDir : std::string();
}

std::string TmpRoot() {
    const char* pszTmp = std::getenv("TMPDIR");
    return pszTmp && *pszTmp ? pszTmp : "/tmp";
}

// The disk under test: a loop-mounted ext4 where that can be made, else a plain directory.
struct CDisk {
    std::string strDir;
    std::string strImage;
    int nDirFd = -1;
    bool bLoop = false;

    CDisk() {
        const std::string strRoot = MakeDir(TmpRoot());
        if (strRoot.empty())
            return;
        strDir = strRoot + "/disk";
        ::mkdir(strDir.c_str(), 0755);
        strImage = strRoot + "/disk.ext4";
        const std::string strMake =
            "truncate -s 256M '" + strImage + "' && mkfs.ext4 -q -F '" + strImage + "' 2>/dev/null";
        if (::geteuid() == 0 && std::system(strMake.c_str()) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            const std::string strMount =
                "mount -o loop '" + strImage + "' '" + strDir + "' 2>/dev/null";
            bLoop = std::system(strMount.c_str()) == 0;
        }
        nDirFd = ::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~CDisk() {
        if (nDirFd >= 0)
            ::close(nDirFd);
        if (bLoop)
            ::umount2(strDir.c_str(), MNT_DETACH);
        ::rmdir(strDir.c_str());
        ::unlink(strImage.c_str());
        ::rmdir(strDir.substr(0, strDir.rfind('/')).c_str());
    }
    CDisk(const CDisk&) = delete;
    CDisk& operator=(const CDisk&) = delete;
};

CDisk& Disk() {
    static CDisk disk;
    return disk;
}

// Writes that wait while `bFrozen`, where no file system can be frozen.
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_bFrozen = false;
ssize_t WaitingPwrite(int nFd, const void* pData, size_t cb, off_t nPos) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [] { return !g_bFrozen; });
    lock.unlock();
    return ::pwrite(nFd, pData, cb, nPos);
}

void Freeze(bool bFrozen) {
    CDisk& disk = Disk();
    if (disk.bLoop) {
        ::ioctl(disk.nDirFd, bFrozen ? FIFREEZE : FITHAW, 0);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bFrozen = bFrozen;
    }
    g_cv.notify_all();
    mmioSetPwriteForTest(bFrozen ? &WaitingPwrite : nullptr);
}

void BM_ArrivalStep(benchmark::State& state) {
    const bool bFrozen = state.range(0) != 0;
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    for (uint32_t i = 0; i < 20; ++i) {
        ring.BlockArrived(kBlockBytes);
        ring.Advance();
    }
    CRecordingFile file;
    CDiskWriter writer;
    if (Disk().strDir.empty() || !file.BeginRecordingFile(Disk().strDir, ring) ||
        !writer.Start(file, ring.m_pRing.get(), ring.m_nRingBlocks, ring.m_nFileNext)) {
        state.SkipWithError("cannot begin the recording");
        return;
    }
    uint64_t nHanded = ring.PendingCount();
    uint64_t nLetGo = 0;
    writer.Submit(nHanded);
    writer.WaitFor(std::chrono::seconds(10));
    if (bFrozen)
        Freeze(true);

    double dMaxSecs = 0;
    for (auto _ : state) {
        const auto tStart = std::chrono::steady_clock::now();
        ring.BlockArrived(kBlockBytes);
        ring.BlockTaken();
        writer.Submit(++nHanded);
        writer.Drain();
        for (const uint64_t nWritten = writer.Written(); nLetGo < nWritten; ++nLetGo)
            ring.FileBlockTaken();
        while (ring.CanQueue())
            benchmark::DoNotOptimize(ring.QueueNext());
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - tStart;
        dMaxSecs = std::max(dMaxSecs, d.count());
        // Between arrivals, a disk that keeps up has written the block (outside the timing).
        if (!bFrozen) {
            state.PauseTiming();
            writer.WaitFor(std::chrono::seconds(10));
            state.ResumeTiming();
        }
    }
    state.counters["max_us"] = dMaxSecs * 1e6;
    state.counters["frozen_fs"] = Disk().bLoop ? 1 : 0;
    state.counters["pending_at_end"] = ring.PendingCount();
    if (bFrozen)
        Freeze(false);
    writer.Finish();
    writer.WaitFor(std::chrono::seconds(30));
    writer.Join();
    file.CloseFinished();
    ::unlink(file.m_strTempFile.c_str());
}
BENCHMARK(BM_ArrivalStep)
    ->ArgName("frozen")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

constexpr int kRestartEvery = 256;

// The time between two blocks, shortened to a millisecond: a disk that keeps up has written one
// block before the next comes. Sleeping costs no CPU time; the same pause is in the baselines.
void Pace() {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

void BM_BlockThroughWriter(benchmark::State& state) {
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    CRecordingFile file;
    CDiskWriter writer;
    const auto begin = [&] {
        return file.BeginRecordingFile(Disk().strDir, ring) &&
               writer.Start(file, ring.m_pRing.get(), ring.m_nRingBlocks, 0);
    };
    if (Disk().strDir.empty() || !begin()) {
        state.SkipWithError("cannot begin the recording");
        return;
    }
    uint64_t nHanded = 0;
    int nSinceStart = 0;
    for (auto _ : state) {
        // One block at a time, as blocks arrive, read as the dialog reads it at the next
        // block (no news while the disk keeps up): the writer, woken once per two blocks, has
        // written all but the newest.
        writer.Submit(++nHanded);
        Pace();
        while (writer.Written() + 1 < nHanded && writer.Result() == FlushResult::Ok)
            writer.WaitFor(std::chrono::seconds(10));
        if (++nSinceStart == kRestartEvery) {
            state.PauseTiming();
            writer.Finish();
            writer.WaitFor(std::chrono::seconds(30));
            writer.Join();
            file.CloseFinished();
            ::unlink(file.m_strTempFile.c_str());
            file.ReleaseTempFile();
            ring.EndFile();
            if (!begin())
                state.SkipWithError("cannot begin the recording again");
            nHanded = 0;
            nSinceStart = 0;
            state.ResumeTiming();
        }
    }
    writer.Finish();
    writer.WaitFor(std::chrono::seconds(30));
    writer.Join();
    file.CloseFinished();
    ::unlink(file.m_strTempFile.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_BlockThroughWriter)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same block written by CRecordingFile::WriteBlocks on this thread (the write before the disk
// writer): what the hand-over to the thread adds is the difference to BM_BlockThroughWriter.
void BM_BlockWrittenHere(benchmark::State& state) {
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    CRecordingFile file;
    if (Disk().strDir.empty() || !file.BeginRecordingFile(Disk().strDir, ring)) {
        state.SkipWithError("cannot begin the recording");
        return;
    }
    uint32_t nBlock = 0;
    int nSinceStart = 0;
    for (auto _ : state) {
        uint32_t nWritten = 0;
        file.WriteBlocks(ring.m_pRing.get(), ring.m_nRingBlocks, nBlock++, 1, nWritten);
        Pace();
        if (++nSinceStart == kRestartEvery) {
            state.PauseTiming();
            file.FinishRecordingFile(ring);
            ::unlink(file.m_strTempFile.c_str());
            file.ReleaseTempFile();
            ring.EndFile();
            if (!file.BeginRecordingFile(Disk().strDir, ring))
                state.SkipWithError("cannot begin the recording again");
            nSinceStart = 0;
            state.ResumeTiming();
        }
    }
    file.FinishRecordingFile(ring);
    ::unlink(file.m_strTempFile.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_BlockWrittenHere)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_PlainPwriteBlock(benchmark::State& state) {
    const std::string strPath = Disk().strDir + "/plain.bin";
    const int nFd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(30), 30);
    ring.ResetForCaptureStart();
    uint64_t nPos = 0;
    int nSinceStart = 0;
    for (auto _ : state) {
        if (::pwrite(nFd, ring.Block(uint32_t(nPos / kBlockBytes % ring.m_nRingBlocks)),
                     kBlockBytes, off_t(nPos)) != ssize_t(kBlockBytes)) {
            state.SkipWithError("write failed");
            break;
        }
        nPos += kBlockBytes;
        Pace();
        if (++nSinceStart == kRestartEvery) {
            state.PauseTiming();
            if (::ftruncate(nFd, 0) != 0)
                state.SkipWithError("cannot start the file over");
            nPos = 0;
            nSinceStart = 0;
            state.ResumeTiming();
        }
    }
    ::close(nFd);
    ::unlink(strPath.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_PlainPwriteBlock)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
