// A save across file systems: the save job (platform/SaveJob.h: a part file beside the target,
// the kernel's copy, fsync, rename, the directory flushed, the recording removed) against `cp`
// of the same file to the same place, in the same run, and against `cp` followed by `sync` of
// the copy (what the job's flush adds). The recording (256 MiB, in the page cache) lies in
// $TMPDIR or /tmp; the target directory is $VANTOREL_BENCH_SAVE_TARGET, else /dev/shm, which
// must be another file system. Each run's copy is removed outside the timing.

#include "platform/SaveJob.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kRecordingBytes = 256u << 20;

struct CPlaces {
    std::string strSourceDir;
    std::string strSource; // the recording, written once
    std::string strTargetDir;
    std::string strWhy; // why the bench cannot run, or empty
};

const CPlaces& Places() {
    static const CPlaces places = [] {
        CPlaces p;
        const char* pszTmp = std::getenv("TMPDIR");
        p.strSourceDir =
            std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/vantorel-save-bench-XXXXXX";
        const char* pszTarget = std::getenv("VANTOREL_BENCH_SAVE_TARGET");
        const std::string strTargetBase = pszTarget && *pszTarget ? pszTarget : "/dev/shm";
        p.strTargetDir = strTargetBase + "/vantorel-save-bench-XXXXXX";
        if (!::mkdtemp(p.strSourceDir.data()) || !::mkdtemp(p.strTargetDir.data())) {
            p.strWhy = "cannot create the directories";
            return p;
        }
        struct stat a {
        }, b{};
        if (::stat(p.strSourceDir.c_str(), &a) != 0 || ::stat(p.strTargetDir.c_str(), &b) != 0 ||
            a.st_dev == b.st_dev) {
            p.strWhy = "the target is not on another file system";
            return p;
        }
        p.strSource = p.strSourceDir + "/kvt0000.tmp";
        const int fd = ::open(p.strSource.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7 + i / 4093);
        bool bOk = fd >= 0;
        for (uint64_t n = 0; bOk && n < kRecordingBytes; n += chunk.size())
            bOk = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
        if (fd >= 0)
            ::close(fd);
        if (!bOk)
            p.strWhy = "cannot write the recording";
        return p;
    }();
    // Nothing of the bench stays behind (256 MiB in memory where the source is a tmpfs).
    static const struct CRemoveAtExit {
        ~CRemoveAtExit() {
            if (!places.strSource.empty())
                ::unlink(places.strSource.c_str());
            ::rmdir(places.strSourceDir.c_str());
            ::rmdir(places.strTargetDir.c_str());
        }
    } removeAtExit;
    return places;
}

bool Run(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& str : args)
            argv.push_back(const_cast<char*>(str.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int nStatus = 0;
    return pid > 0 && ::waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) &&
           WEXITSTATUS(nStatus) == 0;
}

void BM_SaveJobAcrossFileSystems(benchmark::State& state) {
    const CPlaces& p = Places();
    if (!p.strWhy.empty()) {
        state.SkipWithError(p.strWhy.c_str());
        return;
    }
    const std::string strTarget = p.strTargetDir + "/song.wav";
    const std::string strLink = p.strSourceDir + "/kvt0001.tmp";
    for (auto _ : state) {
        // The job removes the recording once the copy is in place: it gets a second name.
        state.PauseTiming();
        ::unlink(strTarget.c_str());
        ::unlink(strLink.c_str());
        const bool bLinked = ::link(p.strSource.c_str(), strLink.c_str()) == 0;
        const int fd = ::open(strLink.c_str(), O_RDONLY | O_CLOEXEC);
        state.ResumeTiming();
        CSaveRequest request;
        request.nSourceFd = fd;
        request.strSourcePath = strLink;
        request.strTarget = strTarget;
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(request, control);
        state.PauseTiming();
        if (fd >= 0)
            ::close(fd);
        if (!bLinked || !outcome.bSaved || !outcome.bRecordingRemoved) {
            state.SkipWithError("the save failed");
            break;
        }
        state.ResumeTiming();
    }
    ::unlink(strTarget.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * kRecordingBytes));
}

void BM_CpAcrossFileSystems(benchmark::State& state) {
    const CPlaces& p = Places();
    if (!p.strWhy.empty()) {
        state.SkipWithError(p.strWhy.c_str());
        return;
    }
    const std::string strTarget = p.strTargetDir + "/song.wav";
    const bool bSync = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(strTarget.c_str());
        state.ResumeTiming();
        if (!Run({"cp", p.strSource, strTarget}) || (bSync && !Run({"sync", strTarget}))) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    ::unlink(strTarget.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * kRecordingBytes));
}

BENCHMARK(BM_SaveJobAcrossFileSystems)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CpAcrossFileSystems)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

} // namespace
