// The window's answer while a take is converted: a three-minute synthetic take saved as each
// type through the save job with its progress dialog (RunSaveJobWithProgress, the program's
// own path), while a 5 ms timer on the user-interface thread records the longest gap between
// its ticks. Beside it, in the same run, the same timer with nothing else to do. Goal: the
// longest stall under 50 ms. Whole-process figures, printed; run offscreen or under Xvfb.
//
// Usage: bench_save_stall [DIR]

#include "bench/encode/SyntheticTake.h"
#include "platform/SaveProgress.h"
#include "recording/SaveConversion.h"
#include "recording/SaveFormats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>

namespace {

// Runs fnWork inside the event loop and returns the longest gap between ticks of a 5 ms timer
// meanwhile, in milliseconds.
double LongestStallMs(const std::function<void()>& fnWork) {
    QElapsedTimer clock;
    qint64 nLast = 0;
    qint64 nLongest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 nNow = clock.nsecsElapsed();
        nLongest = std::max(nLongest, nNow - nLast);
        nLast = nNow;
    });
    clock.start();
    tick.start(5);
    fnWork();
    tick.stop();
    return double(nLongest) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetAudioEncodeModuleDirForTest(VANTOREL_ENCODE_MODULE_DIR);
    const std::string strDir = argc > 1 ? std::string(argv[1]) : synthetic::ScratchDir();
    const std::string strTake = strDir + "/take.wav";
    const uint64_t nFrames = uint64_t(kSampleRate) * 180;
    if (!synthetic::WriteTake(strTake, nFrames)) {
        std::printf("cannot write %s\n", strTake.c_str());
        return 1;
    }
    QWidget owner;
    owner.show();

    const double dIdle = LongestStallMs([] {
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    std::printf("idle             longest stall %6.1f ms (3 s)\n", dIdle);
    for (EAudioFormat eFormat :
         {EAudioFormat::Flac, EAudioFormat::Opus, EAudioFormat::Vorbis, EAudioFormat::Mp3}) {
        const std::string strTarget = strDir + "/out." + AudioFormatExtension(eFormat);
        // The job removes the recording once it is saved: each save gets a copy of its own.
        const std::string strCopy = strDir + "/kvt-take.wav";
        std::filesystem::copy_file(strTake, strCopy,
                                   std::filesystem::copy_options::overwrite_existing);
        const int fd = ::open(strCopy.c_str(), O_RDONLY | O_CLOEXEC);
        CSaveRequest request;
        request.nSourceFd = fd;
        request.strSourcePath = strCopy;
        request.strTarget = strTarget;
        request.fnContent = EncodeSaveStep(eFormat, CAudioTags{"Take", "2026-12-24", "Vantorel"});
        request.fnVerify = VerifySaveStep(eFormat);
        QElapsedTimer clock;
        clock.start();
        bool bSaved = false;
        const double dStall = LongestStallMs([&] {
            bSaved = RunSaveJobWithProgress(&owner, request, QStringLiteral("Saving")).bSaved;
        });
        std::printf("%-5s save+check longest stall %6.1f ms (%.1f s)  %s\n",
                    AudioFormatExtension(eFormat), dStall, double(clock.elapsed()) / 1000,
                    bSaved ? "saved" : "FAILED");
        ::close(fd);
        ::unlink(strTarget.c_str());
        ::unlink(strCopy.c_str());
    }
    ::unlink(strTake.c_str());
    if (argc <= 1)
        ::rmdir(strDir.c_str());
    return 0;
}
