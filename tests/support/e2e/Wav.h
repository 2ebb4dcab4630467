#pragma once

// Reading the recordings the program saves and checking them frame by frame against the
// counter-coded signal.

#include "capture/WaveFormat.h"
#include "platform/LittleEndian.h"
#include "recording/WavHeader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// The format, the header layout and the little-endian fields are the program's own
// (capture/WaveFormat.h, recording/WavHeader.h, platform/LittleEndian.h).
using ::ReadLe16;
using ::ReadLe32;

// What a recording holds: its header checked against its length and the capture format, then
// the frames: leading silence, then the counter, which must run on without a gap to the end.
struct CWavReport {
    std::string strHeaderError; // empty when the header is right
    uint64_t nFileBytes = 0;
    uint32_t nRiffSize = 0;
    uint32_t nDataSize = 0;
    uint64_t nFrames = 0;
    uint64_t nLeadingSilence = 0;
    uint64_t nSignalFrames = 0; // from the first non-silent frame to the end
    uint32_t nFirstIndex = 0;   // the counter in the first signal frame
    uint64_t nBadFrames = 0;    // signal frames that do not continue the counter
    // Cycles that the server dropped (below): how many, their frames in all, and how many
    // frames of the counter it skipped besides.
    uint32_t nServerDrops = 0;
    uint64_t nServerDroppedFrames = 0;
    uint64_t nServerSkippedFrames = 0;
    uint64_t nFirstBad = UINT64_MAX;
    uint32_t nFirstBadIndex = 0;
    QByteArray data; // the sample bytes

    double SignalSecs() const { return double(nSignalFrames) / kSampleRate; }
    // The counter in the last frame: how far into the signal the recording reached.
    uint32_t LastIndex() const {
        return nFirstIndex + uint32_t(nSignalFrames + nServerSkippedFrames) - 1;
    }
};

// PipeWire, on a loaded machine, can drop cycles of the graph: the capture gets silence, in one
// channel or both, in place of the monitor's frames for a cycle or two (1024 frames each on the
// test's server), and the counter goes on after it as if they had been there, or at most one
// cycle further on (seen: one and two cycles; one channel; one cycle skipped besides). The music
// of those cycles never reached the program. With bCyclesMayDrop such a stretch of at most
// kServerDropFrames is counted in nServerDrops, not as bad frames; any other silence or gap
// stays bad. By default true on the PipeWire services (VANTOREL_TEST_SERVER=pipewire).
inline constexpr uint32_t kServerCycleFrames = 1024;
inline constexpr uint32_t kServerDropFrames = 4 * 1024;
bool ServerMayDropCycles();
CWavReport InspectWav(const QString& strPath, bool bCyclesMayDrop = ServerMayDropCycles());
// The same check of sample bytes alone (whole frames, as a capture hands them), from their first
// frame; the header fields stay empty.
CWavReport InspectFrames(const QByteArray& data, bool bCyclesMayDrop = ServerMayDropCycles());

// A valid WAV of the signal: the right header, then silence, then at least dMinSignalSecs of
// the counter, contiguous and bit-exact to the last frame. Failures are gtest expectations.
void ExpectCounterWav(const CWavReport& wav, double dMinSignalSecs, const std::string& strWhat);

// The frames of a recording as runs: each run either silence or the counter running on by one
// from frame to frame. Music lost shows as a run that begins further on in the counter; music
// overwritten by later music, as a run that begins at or before the end of an earlier one.
struct CRun {
    bool bSilence = false;
    uint32_t nFirstIndex = 0; // the counter in its first frame (signal runs)
    uint64_t nFrames = 0;
    uint64_t nAtFrame = 0; // where it begins in the file

    uint32_t LastIndex() const { return nFirstIndex + uint32_t(nFrames) - 1; }
    double Secs() const { return double(nFrames) / kSampleRate; }
};

std::vector<CRun> FrameRuns(const CWavReport& wav);
// "[frame 0: 88200 from 130536] [frame 88200: 4410 silent] ...", for messages.
std::string DescribeRuns(const std::vector<CRun>& runs);

// One source's counter in a take: where it begins (head) and where it ends (tail), the same run
// unless the server dropped cycles inside it.
struct CStretch {
    CRun head;
    CRun tail;
    uint64_t EndFrame() const { return tail.nAtFrame + tail.nFrames; }
    double Secs() const { return double(EndFrame() - head.nAtFrame) / kSampleRate; }
};

// The runs of the counter as stretches, silence left out. With bCyclesMayDrop (see InspectWav),
// two runs with at most kServerDropFrames of silence (in one channel or both) between them, the
// counter going on by what that silence covers or up to a cycle more, are one stretch. Sources
// that play the same range of the counter can meet in such a seam: a take of several gives
// each its own range.
std::vector<CStretch> CounterStretches(const std::vector<CRun>& runs,
                                       bool bCyclesMayDrop = ServerMayDropCycles());

} // namespace e2e
