#pragma once

// Recordings left behind by a crash or a power cut: temporary files ("kvt" prefix) in the
// recording directory that are WAV files of the capture format and that no running recorder is
// writing. Their sizes were kept current while they were recorded, so each is a playable WAV of
// what reached the disk; RepairRecordingFile makes the two size fields match the file exactly.

#include "capture/WaveFormat.h"

#include <cstdint>
#include <string>
#include <vector>

struct CUnsavedRecording {
    std::string strPath;
    uint64_t nDataBytes = 0;  // sample bytes in the file
    uint32_t Seconds() const noexcept { return uint32_t(nDataBytes / kBytesPerSec); }
};

// Every unsaved recording in the directory, oldest name first. Files that are not WAV files
// of the capture format, or that another recorder holds open, are left out.
std::vector<CUnsavedRecording> FindUnsavedRecordings(const std::string& strDirectory);

// Sets the RIFF and data sizes from the file's length (whole frames; a torn last frame is cut
// off). False when the file cannot be opened or is not a recording of the capture format.
bool RepairRecordingFile(const CUnsavedRecording& recording);
