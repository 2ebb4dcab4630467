#pragma once

// Recordings left behind by a crash or a power cut: temporary files ("kvt1A2F.tmp") in the
// recording directory that are WAV files of the capture format and that no running recorder is
// writing. Their sizes were kept current while they were recorded, so each is a playable WAV of
// what reached the disk; RepairRecordingFile makes the two size fields match the file exactly.

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

struct CUnsavedRecording {
    std::string strPath;
    uint64_t nDataBytes = 0; // sample bytes in the file
    uint32_t Seconds() const noexcept { return uint32_t(nDataBytes / kBytesPerSec); }
};

// Every unsaved recording in the directory, oldest name first: files under the recorder's own
// temporary names ("kvt", four hex digits, ".tmp") that this user owns. Files that are not WAV
// files of the capture format, or that another recorder holds open, are left out.
std::vector<CUnsavedRecording> FindUnsavedRecordings(const std::string& strDirectory);

// A found recording taken up by this recorder while it is offered: its lock is held, so that
// another recorder's search passes it over until it has been saved or deleted, as with the
// recorder's own take (recording/RecordingFile.h).
class CHeldRecording {
public:
    // Opens the file for repair and takes its lock. False when another recorder holds it (it
    // may have taken it up since the search), or it cannot be opened.
    bool Hold(const std::string& strPath);
    int Fd() const noexcept { return m_fd.Get(); }

private:
    CUniqueFd m_fd;
};

// Sets the RIFF and data sizes of a held recording from the file's length (whole frames; a torn
// last frame is cut off). False when the file is not a recording of the capture format.
bool RepairRecordingFile(const CHeldRecording& held);
