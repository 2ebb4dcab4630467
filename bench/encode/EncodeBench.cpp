// Encoding throughput of the save step's encoders beside the reference command-line encoders
// at the same settings (flac -5, opusenc --bitrate 128, oggenc -q5, lame -V2), on the same
// synthetic three-minute take in the same run, and the read-back check's time beside it. Wall
// time, one thread each; the reference tools read the WAV file and write theirs to the same
// scratch directory. Goal: the encoder at least 0.9 x the reference's speed; the check under a
// third of the encode's time.

#include "bench/encode/SyntheticTake.h"
#include "platform/AudioEncode.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

// Twelve benchmarks are registered here during static initialization, an encode, a reference and a
// verify run for each of four compressed formats. They share one scratch directory and one WAV
// take, both made on first use through Dir() and Take(), and an empty path from Take() tells a
// benchmark that the take could not be written. EncodeOnce() is the timed work of the encode runs
// and the untimed preparation of the verify runs. Each kind writes under its own file name, so
// none overwrites another's output.
extern char** environ;

namespace {

constexpr uint64_t kTakeFrames = uint64_t(kSampleRate) * 180;

// The scratch directory, removed with everything in it as the program ends.
struct CScratch {
    std::string strDir = synthetic::ScratchDir();
    CScratch() = default;
    // A copy's destructor would delete the directory while the original still points to it.
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    ~CScratch() {
        std::error_code error;
        // The overload with an error code reports a failure instead of throwing, since an
        // exception leaving a destructor would end the program.
        std::filesystem::remove_all(strDir, error);
    }
};

const std::string& Dir() {
    static const CScratch scratch;
    return scratch.strDir;
}

const std::string& Take() {
    // The lambda runs once per process, so a failed write is remembered as the empty string and
    // not tried again.
    static const std::string strTake = [] {
        std::string strPath = Dir() + "/take.wav";
        return synthetic::WriteTake(strPath, kTakeFrames) ? strPath : std::string();
    }();
    return strTake;
}

std::string OutPath(EAudioFormat eFormat, const char* pszWho) {
    return Dir() + "/" + pszWho + "." + AudioFormatExtension(eFormat);
}

bool EncodeOnce(EAudioFormat eFormat, const std::string& strOut) {
    const int fdIn = ::open(Take().c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC empties the file of the iteration before, so no old bytes remain behind a shorter
    // result.
    const int fdOut = ::open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    CCodecError error;
    // If either open failed, the encoder is not called and the result is false.
    const bool bOk = fdIn >= 0 && fdOut >= 0 &&
                     EncodeRecording(CAudioSource{fdIn, kWavHeaderBytes, kTakeFrames}, eFormat,
                                     fdOut, CAudioTags{"Take", "2026-12-24T21:05:33", "Vantorel"},
                                     CCodecControl{}, error);
    ::close(fdIn);
    ::close(fdOut);
    return bOk;
}

void SetAudioProcessed(benchmark::State& state) {
    // Counts the take's uncompressed bytes, not the encoded size, so the throughput of different
    // formats can be compared.
    state.SetBytesProcessed(int64_t(state.iterations() * kTakeFrames * kBytesPerFrame));
    // Seconds of audio handled per second of run time: 3 iterations of the 180 s take are 540 s of
    // audio, so a run of 6 s shows 90.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * double(kTakeFrames) / kSampleRate,
                           benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state, EAudioFormat eFormat) {
    // This first call may write the take, which happens before the loop and so outside the
    // measured time.
    if (Take().empty()) {
        state.SkipWithError("cannot write the take");
        return;
    }
    for (auto _ : state) {
        if (!EncodeOnce(eFormat, OutPath(eFormat, "ours"))) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    SetAudioProcessed(state);
}

void BM_Verify(benchmark::State& state, EAudioFormat eFormat) {
    const std::string strOut = OutPath(eFormat, "checked");
    // The file to check is encoded once, ahead of the timed loop, so that only the check is
    // measured.
    if (Take().empty() || !EncodeOnce(eFormat, strOut)) {
        state.SkipWithError("cannot encode the take");
        return;
    }
    const int fdIn = ::open(Take().c_str(), O_RDONLY | O_CLOEXEC);
    const int fdEncoded = ::open(strOut.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        CCodecError error;
        if (!VerifyEncoded(CAudioSource{fdIn, kWavHeaderBytes, kTakeFrames}, eFormat, fdEncoded,
                           CCodecControl{}, error)) {
            state.SkipWithError("check failed");
            break;
        }
    }
    ::close(fdIn);
    ::close(fdEncoded);
    SetAudioProcessed(state);
}

// The reference tool, started as a user would start it, to the end of its run.
void BM_Reference(benchmark::State& state, EAudioFormat eFormat) {
    if (Take().empty()) {
        state.SkipWithError("cannot write the take");
        return;
    }
    const std::string strOut = OutPath(eFormat, "reference");
    std::vector<std::string> args;
    switch (eFormat) {
    case EAudioFormat::Flac:
        args = {"flac", "-5", "-s", "-f", "-o", strOut, Take()};
        break;
    case EAudioFormat::Opus:
        args = {"opusenc", "--quiet", "--bitrate", "128", "--vbr", Take(), strOut};
        break;
    case EAudioFormat::Vorbis:
        args = {"oggenc", "-Q", "-q5", "-o", strOut, Take()};
        break;
    case EAudioFormat::Mp3:
        args = {"lame", "--quiet", "-V2", Take(), strOut};
        break;
    case EAudioFormat::Wav:
        break;
    }
    // These pointers lead into the strings of args, which must stay unchanged until the loop ends;
    // the list needs its closing null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& str : args)
        argv.push_back(str.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int nStatus = 0;
        // A tool that cannot be started, is killed by a signal or exits with a nonzero status
        // counts as failed. The measured time includes starting the process and waiting for its
        // end.
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) ||
            WEXITSTATUS(nStatus) != 0) {
            state.SkipWithError("the reference encoder failed (is it installed?)");
            break;
        }
    }
    SetAudioProcessed(state);
}

void Register() {
    const std::pair<EAudioFormat, const char*> formats[] = {{EAudioFormat::Flac, "flac"},
                                                            {EAudioFormat::Opus, "opus"},
                                                            {EAudioFormat::Vorbis, "vorbis"},
                                                            {EAudioFormat::Mp3, "mp3"}};
    for (const auto& [eFormat, pszName] : formats) {
        for (const auto& [pszKind, fn] :
             {std::pair{"Encode", &BM_Encode}, std::pair{"Reference", &BM_Reference},
              std::pair{"Verify", &BM_Verify}}) {
            // Names come out as "Encode/flac". Real time is needed because the reference encoders
            // work in child processes, whose CPU time this process's own clock would miss.
            benchmark::RegisterBenchmark((std::string(pszKind) + "/" + pszName).c_str(), fn,
                                         eFormat)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
}

// The comma expression calls Register() and yields true, so initializing this constant registers
// the benchmarks before main runs.
const bool g_bRegistered = (Register(), true);

} // namespace
