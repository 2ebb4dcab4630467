// The memory that saving a long take costs: a synthetic take of MINUTES minutes (default 400)
// is written once, then each format is encoded and checked in a child process of its own,
// which reports its resident memory before (idle, the libraries loaded) and its peak after.
// Goal: under 20 MB above idle, however long the take (nothing is held whole).
//
// Usage: bench_encode_memory [MINUTES] [DIR]   (DIR: where the take goes, default $TMPDIR)

#include "bench/encode/SyntheticTake.h"
#include "platform/AudioEncode.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* pszField) {
    std::ifstream status("/proc/self/status");
    std::string strLine;
    const std::string strPrefix = std::string(pszField) + ":";
    while (std::getline(status, strLine)) {
        if (strLine.rfind(strPrefix, 0) == 0)
            return std::stol(strLine.substr(strPrefix.size()));
    }
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t nMinutes = argc > 1 ? std::stoull(argv[1]) : 400;
    const std::string strDir = argc > 2 ? std::string(argv[2]) : synthetic::ScratchDir();
    const std::string strTake = strDir + "/take.wav";
    const uint64_t nFrames = nMinutes * 60 * kSampleRate;
    std::printf("writing a synthetic take of %llu minutes (%.2f GB)...\n",
                static_cast<unsigned long long>(nMinutes), double(nFrames) * 4 / 1e9);
    std::fflush(stdout);
    if (!synthetic::WriteTake(strTake, nFrames)) {
        std::printf("cannot write %s\n", strTake.c_str());
        return 1;
    }
    for (EAudioFormat eFormat :
         {EAudioFormat::Flac, EAudioFormat::Opus, EAudioFormat::Vorbis, EAudioFormat::Mp3}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const long nIdleKb = StatusKb("VmRSS");
            const std::string strOut = strDir + "/out." + AudioFormatExtension(eFormat);
            const int fdIn = ::open(strTake.c_str(), O_RDONLY | O_CLOEXEC);
            const int fdOut = ::open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const CAudioSource source{fdIn, kWavHeaderBytes, nFrames};
            CCodecError error;
            const auto t0 = std::chrono::steady_clock::now();
            const bool bEncoded = EncodeRecording(source, eFormat, fdOut,
                                                  CAudioTags{"Take", "2026-12-24", "Vantorel"},
                                                  CCodecControl{}, error);
            const double dEncode = Seconds(t0);
            const long nAfterEncodeKb = StatusKb("VmHWM");
            const auto t1 = std::chrono::steady_clock::now();
            const bool bChecked =
                bEncoded && VerifyEncoded(source, eFormat, fdOut, CCodecControl{}, error);
            const double dVerify = Seconds(t1);
            const long nPeakKb = StatusKb("VmHWM");
            std::printf("%-5s idle %6.1f MB  peak %6.1f MB  above idle %5.1f MB (encode %5.1f MB)"
                        "  encode %7.1f s  check %6.1f s  %s\n",
                        AudioFormatExtension(eFormat), double(nIdleKb) / 1024,
                        double(nPeakKb) / 1024, double(nPeakKb - nIdleKb) / 1024,
                        double(nAfterEncodeKb - nIdleKb) / 1024, dEncode, dVerify,
                        bChecked ? "checked" : "FAILED");
            std::fflush(stdout);
            ::unlink(strOut.c_str());
            ::_exit(bChecked ? 0 : 1);
        }
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
    }
    ::unlink(strTake.c_str());
    if (argc <= 2)
        ::rmdir(strDir.c_str());
    return 0;
}
