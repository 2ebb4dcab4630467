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
    uint64_t nFirstBad = UINT64_MAX;
    uint32_t nFirstBadIndex = 0;
    QByteArray data; // the sample bytes

    double SignalSecs() const { return double(nSignalFrames) / kSampleRate; }
    // The counter in the last frame: how far into the signal the recording reached.
    uint32_t LastIndex() const { return nFirstIndex + uint32_t(nSignalFrames) - 1; }
};

CWavReport InspectWav(const QString& strPath);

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

} // namespace e2e
