/*
 * Plays the counter signal into a sound server's sink through pacat, in two ways. WriteCounterFile
 * puts part of the counter into a file, and CSignalPlayer runs pacat on a file as a QProcess.
 * CCounterStream forks two children joined by a pipe: one fills it with the counter, the other
 * becomes the pacat that reads it. The stream's Start does not end earlier children, so Stop comes
 * between two Starts.
 */
#include "tests/support/e2e/Signal.h"

#include "tests/support/e2e/Process.h"
#include "tests/support/e2e/Wait.h"

#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace e2e {

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerFrame = 4;

// Refills the buffer only once all of it is written; i runs on across refills, so the counter has
// no seam between chunks. A full pipe blocks write, which holds the loop to the reader's pace.
[[noreturn]] void WriteCounterForever(int fd, int16_t* pBuffer, uint32_t nFrames) {
    uint32_t i = 0;
    for (;;) {
        for (uint32_t k = 0; k < nFrames; ++k, ++i) {
            const auto f = CodeFrame(i);
            pBuffer[2 * k] = f[0];
            pBuffer[2 * k + 1] = f[1];
        }
        const char* p = reinterpret_cast<const char*>(pBuffer);
        size_t n = size_t(nFrames) * kBytesPerFrame;
        while (n > 0) {
            // write may take part of a chunk: of 16384 bytes, 10000 taken leave 6384 to go.
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                _exit(0);
            p += w;
            n -= size_t(w);
        }
    }
}

} // namespace

bool WriteCounterFile(const QString& strPath, uint32_t nFrames, uint32_t nFirst) {
    std::vector<int16_t> samples(size_t(nFrames) * kChannels);
    for (uint32_t i = 0; i < nFrames; ++i) {
        const auto frame = CodeFrame(nFirst + i);
        samples[2 * size_t(i)] = frame[0];
        samples[2 * size_t(i) + 1] = frame[1];
    }
    QFile file(strPath);
    const qint64 nBytes = qint64(samples.size()) * qint64(sizeof(int16_t));
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(samples.data()), nBytes) == nBytes;
}

bool CSignalPlayer::Start(const QString& strFile, const QString& strSink,
                          const QProcessEnvironment& env) {
    Stop();
    m_pPlayer = std::make_unique<QProcess>();
    m_pPlayer->setProcessEnvironment(env);
    m_pPlayer->setStandardOutputFile(QProcess::nullDevice());
    m_pPlayer->setStandardErrorFile(QProcess::nullDevice());
    EndWithThisProcess(*m_pPlayer);
    m_pPlayer->start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=44100",
                               "--channels=2", "--device=" + strSink, "--volume=65536", strFile});
    if (!m_pPlayer->waitForStarted(5000))
        return false;
    // Started only once pacat runs, so ElapsedMs leaves out the time spent launching it; Stop does
    // not touch the clock.
    m_clock.start();
    return true;
}

void CSignalPlayer::Stop() {
    if (m_pPlayer && m_pPlayer->state() != QProcess::NotRunning) {
        m_pPlayer->kill();
        m_pPlayer->waitForFinished(3000);
    }
    m_pPlayer.reset();
}

// Everything the children need is made before fork: after it they only close, duplicate, write
// and exec.
bool CCounterStream::Start(const QString& strSink, int nToolNice, std::string& strError) {
    const QString pacat = QStandardPaths::findExecutable("pacat");
    if (pacat.isEmpty()) {
        strError = "pacat is not installed";
        return false;
    }
    std::vector<std::string> args = {
        pacat.toStdString(), "--playback",        "--raw",
        "--format=s16le",    "--rate=44100",      "--channels=2",
        "--volume=65536",    "--latency-msec=40", "--device=" + strSink.toStdString()};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    constexpr uint32_t kChunkFrames = 4096;
    std::vector<int16_t> buffer(size_t(kChunkFrames) * kChannels);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        strError = "pipe2 failed";
        return false;
    }
    // Taken before the fork, so no frame can have been played earlier than StartTime.
    m_tStart = Now();
    m_pidPlayer = ::fork();
    if (m_pidPlayer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpriority(PRIO_PROCESS, 0, nToolNice);
        ::dup2(fds[0], 0);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails; the parent is not told, so true from Start means that
        // both forks worked.
        _exit(127);
    }
    m_pidWriter = m_pidPlayer > 0 ? ::fork() : -1;
    if (m_pidWriter == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpriority(PRIO_PROCESS, 0, nToolNice);
        // From descriptor 3 up, the calls below spare only fd: with fd 4 they close 3 and 5
        // upward. A read end kept here would stop write from failing once the player is gone.
        const int fd = fds[1];
        ::close_range(3, unsigned(fd) - 1, 0);
        ::close_range(unsigned(fd) + 1, ~0U, 0);
        WriteCounterForever(fd, buffer.data(), kChunkFrames);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    if (m_pidPlayer < 0 || m_pidWriter < 0) {
        strError = "fork failed";
        Stop();
        return false;
    }
    return true;
}

void CCounterStream::Stop() {
    for (pid_t* pPid : {&m_pidWriter, &m_pidPlayer}) {
        // kill on pid -1 would signal every process this one may signal, hence the check. Setting
        // -1 after waitpid makes a second Stop do nothing.
        if (*pPid > 0) {
            ::kill(*pPid, SIGKILL);
            ::waitpid(*pPid, nullptr, 0);
            *pPid = -1;
        }
    }
}

} // namespace e2e
