/*
 * Checks recorded sound against the counter signal, in which each frame names its own number.
 * InspectWav and InspectFrames both end in CheckFrames, which skips leading silence, takes the
 * first number as the start and compares the frames after it with the number due there;
 * ExpectCounterWav turns the resulting report into test expectations. FrameRuns splits a report's
 * sample bytes into runs without judging them, and CounterStretches joins those runs across cycles
 * that the server dropped.
 */
#include "tests/support/e2e/Wav.h"

#include "tests/support/e2e/CounterSignal.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

namespace e2e {

bool ServerMayDropCycles() {
    return qEnvironmentVariable("VANTOREL_TEST_SERVER") == "pipewire";
}

namespace {

// The frame fields of report, from its sample bytes.
void CheckFrames(CWavReport& report, bool bCyclesMayDrop) {
    report.nFrames = uint64_t(report.data.size()) / kBytesPerFrame;
    const auto* p = reinterpret_cast<const uint8_t*>(report.data.constData());
    uint64_t i = 0;
    while (i < report.nFrames && ReadLe32(p + i * kBytesPerFrame) == 0)
        ++i;
    report.nLeadingSilence = i;
    report.nSignalFrames = report.nFrames - i;
    if (report.nSignalFrames == 0)
        return;
    report.nFirstIndex = DecodeFrame(p + i * kBytesPerFrame);
    const auto frame = [&](uint64_t k) { return p + (i + k) * kBytesPerFrame; };
    // Silent in one channel or both: what a cycle that the server dropped leaves.
    const auto dropped = [&](uint64_t k) {
        return ReadLe16(frame(k)) == 0 || ReadLe16(frame(k) + 2) == 0;
    };
    uint64_t nCheckedUpTo = 0; // a silence that is no dropped cycle, each of its frames bad
    for (uint64_t k = 0; k < report.nSignalFrames; ++k) {
        // Dropped frames keep their place in the data, so k counts them; only frames of the
        // counter skipped besides must be added. Apart from such drops the sum never adjusts to
        // what it finds: one frame missing at 500 of 1000 makes the 499 after it bad.
        const uint32_t nWanted =
            report.nFirstIndex + uint32_t(k) + uint32_t(report.nServerSkippedFrames);
        // A silence once refused is not measured again from its later frames: of 4097 silent
        // frames the last 4096 would otherwise pass as a drop.
        if (bCyclesMayDrop && k >= nCheckedUpTo && DecodeFrame(frame(k)) != nWanted && dropped(k)) {
            uint64_t n = 0;
            while (k + n < report.nSignalFrames && dropped(k + n) &&
                   DecodeFrame(frame(k + n)) != nWanted + uint32_t(n))
                ++n;
            // At the end of the data no frame shows where the counter went on; nWanted then fails
            // the test below, as n is at least 1, and the silence counts as bad.
            const uint32_t nNext =
                k + n < report.nSignalFrames ? DecodeFrame(frame(k + n)) : nWanted;
            // Silence for 1024 frames where 72000 was due may be followed by 73024 up to 74048.
            // 74049 is refused, and so is 72000, where silence was added rather than put in place
            // of frames.
            if (n <= kServerDropFrames && nNext >= nWanted + uint32_t(n) &&
                nNext <= nWanted + uint32_t(n) + kServerCycleFrames) {
                ++report.nServerDrops;
                report.nServerDroppedFrames += n;
                report.nServerSkippedFrames += nNext - (nWanted + uint32_t(n));
                k += n - 1;
                continue;
            }
            nCheckedUpTo = k + n;
        }
        const uint32_t nIndex = DecodeFrame(frame(k));
        if (nIndex != nWanted && report.nBadFrames++ == 0) {
            report.nFirstBad = i + k;
            report.nFirstBadIndex = nIndex;
        }
    }
}

} // namespace

// Only a file that cannot be opened or is shorter than a header ends the check early; other header
// errors are collected in one string and the frames are still checked.
CWavReport InspectWav(const QString& strPath, bool bCyclesMayDrop) {
    CWavReport report;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        report.strHeaderError = "cannot open " + strPath.toStdString();
        return report;
    }
    const QByteArray bytes = file.readAll();
    report.nFileBytes = uint64_t(bytes.size());
    if (bytes.size() < qsizetype(kWavHeaderBytes)) {
        report.strHeaderError = "shorter than a header: " + std::to_string(bytes.size());
        return report;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.constData());
    CWavHeader header;
    ReadWavHeader(h, size_t(bytes.size()), header);
    report.nRiffSize = header.nRiffSize;
    report.nDataSize = header.nDataSize;
    std::string& e = report.strHeaderError;
    if (!header.bChunkIds)
        e += "not RIFF/WAVE/fmt /data; ";
    if (!header.IsCaptureFormat())
        e += "not PCM 44100 Hz 2 channels 16 bits; ";
    // Widened before the sum, since 8 added to a 32-bit size near its top would wrap.
    if (uint64_t(report.nRiffSize) + 8 != report.nFileBytes)
        e += "RIFF size " + std::to_string(report.nRiffSize) + " + 8 is not the file's " +
             std::to_string(report.nFileBytes) + " bytes; ";
    // An odd data size is followed by the RIFF pad byte. A write cut short keeps every byte
    // that reached the disk, so the data may end in part of a frame, which is not checked.
    if (uint64_t(report.nDataSize) + report.nDataSize % 2 + kWavHeaderBytes != report.nFileBytes)
        e += "data size " + std::to_string(report.nDataSize) + " + 44 is not the file's " +
             std::to_string(report.nFileBytes) + " bytes; ";

    report.data = bytes.mid(kWavHeaderBytes);
    CheckFrames(report, bCyclesMayDrop);
    return report;
}

CWavReport InspectFrames(const QByteArray& data, bool bCyclesMayDrop) {
    CWavReport report;
    report.data = data;
    CheckFrames(report, bCyclesMayDrop);
    return report;
}

void ExpectCounterWav(const CWavReport& wav, double dMinSignalSecs, const std::string& strWhat) {
    SCOPED_TRACE(strWhat);
    EXPECT_EQ(wav.strHeaderError, "");
    EXPECT_GE(wav.SignalSecs(), dMinSignalSecs)
        << wav.nLeadingSilence << " silent frames, then " << wav.nSignalFrames << " of signal";
    EXPECT_EQ(wav.nBadFrames, 0u) << "frame " << wav.nFirstBad << " of " << wav.nFrames << " names "
                                  << wav.nFirstBadIndex << ", expected "
                                  << wav.nFirstIndex + (wav.nFirstBad - wav.nLeadingSilence);
    // Drops that were let through do not fail the test; their number goes into its report, where a
    // later call in the same test replaces it.
    if (wav.nServerDrops > 0)
        ::testing::Test::RecordProperty("server_dropped_cycles", int(wav.nServerDrops));
}

std::vector<CRun> FrameRuns(const CWavReport& wav) {
    std::vector<CRun> runs;
    const auto* p = reinterpret_cast<const uint8_t*>(wav.data.constData());
    for (uint64_t i = 0; i < wav.nFrames; ++i) {
        const bool bSilence = ReadLe32(p + i * kBytesPerFrame) == 0;
        const uint32_t nIndex = bSilence ? 0 : DecodeFrame(p + i * kBytesPerFrame);
        // A signal run grows while the number is its first plus its length: after 3 frames from
        // 70000 only 70003 joins.
        if (!runs.empty() && runs.back().bSilence == bSilence &&
            (bSilence || nIndex == runs.back().nFirstIndex + uint32_t(runs.back().nFrames))) {
            ++runs.back().nFrames;
            continue;
        }
        runs.push_back(CRun{bSilence, nIndex, 1, i});
    }
    return runs;
}

std::string DescribeRuns(const std::vector<CRun>& runs) {
    std::string str;
    for (const CRun& run : runs) {
        str += "[frame " + std::to_string(run.nAtFrame) + ": " + std::to_string(run.nFrames);
        str += run.bSilence ? " silent] " : " from " + std::to_string(run.nFirstIndex) + "] ";
    }
    return str;
}

// The head stays and the tail moves to each run joined, so several drops in one source still give
// one stretch.
std::vector<CStretch> CounterStretches(const std::vector<CRun>& runs, bool bCyclesMayDrop) {
    std::vector<CStretch> stretches;
    for (const CRun& run : runs) {
        // Silence, or frames silent in one channel (the counter's right channel is never 0).
        if (run.bSilence || run.nFirstIndex >= uint32_t(kHighXor) << 16)
            continue;
        if (bCyclesMayDrop && !stretches.empty()) {
            // Only silence lies between the two (a signal run would have been the last).
            const CRun& last = stretches.back().tail;
            const uint64_t nSilence = run.nAtFrame - (last.nAtFrame + last.nFrames);
            // A run ending at 72999 and one beginning at 74024 have 1024 numbers between them. A
            // counter that stands still or goes back gets a value above the upper limit, so it
            // begins a new stretch.
            const uint64_t nSkipped = run.nFirstIndex > last.LastIndex()
                                          ? uint64_t(run.nFirstIndex - last.LastIndex() - 1)
                                          : UINT64_MAX;
            if (nSilence <= kServerDropFrames && nSkipped >= nSilence &&
                nSkipped <= nSilence + kServerCycleFrames) {
                stretches.back().tail = run;
                continue;
            }
        }
        stretches.push_back({run, run});
    }
    return stretches;
}

} // namespace e2e
