#include "recording/UnsavedRecordings.h"

#include "capture/WaveFormat.h"
#include "platform/LittleEndian.h"
#include "platform/TempFile.h"
#include "platform/UniqueFd.h"
#include "recording/WavHeader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// Opens a candidate without following links and takes its lock; a file that a running
// recorder writes holds that lock.
int OpenUnlocked(const std::string& strPath, int nFlags) {
    const int fd = ::open(strPath.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sample bytes of a recording: whole frames after the header.
bool InspectRecording(int fd, uint64_t& nDataBytes) {
    struct stat st {};
    uint8_t bytes[kWavHeaderBytes];
    CWavHeader header;
    // Another user's file in a shared directory is theirs, whatever its name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        uint64_t(st.st_size) < kWavHeaderBytes)
        return false;
    if (::pread(fd, bytes, kWavHeaderBytes, 0) != ssize_t(kWavHeaderBytes) ||
        !ReadWavHeader(bytes, sizeof bytes, header) || !header.IsRecorderHeader())
        return false;
    nDataBytes = std::min<uint64_t>(uint64_t(st.st_size) - kWavHeaderBytes, kWavMaxDataBytes);
    nDataBytes -= nDataBytes % kBytesPerFrame;
    return true;
}
} // namespace

std::vector<CUnsavedRecording> FindUnsavedRecordings(const std::string& strDirectory) {
    std::vector<CUnsavedRecording> found;
    DIR* pDir = ::opendir(strDirectory.c_str());
    if (!pDir)
        return found;
    while (const dirent* pEntry = ::readdir(pDir)) {
        // Only names the recorder itself makes: a saved take or another program's file whose
        // name merely begins with the prefix is the user's.
        if (!IsTempFileName(pEntry->d_name, kTempFilePrefix))
            continue;
        CUnsavedRecording recording;
        recording.strPath = strDirectory + "/" + pEntry->d_name;
        CUniqueFd fd(OpenUnlocked(recording.strPath, O_RDONLY));
        if (fd.Get() >= 0 && InspectRecording(fd.Get(), recording.nDataBytes))
            found.push_back(recording);
    }
    ::closedir(pDir);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.strPath < b.strPath; });
    return found;
}

namespace {
bool Repair(int fd) {
    uint64_t nDataBytes = 0;
    if (fd < 0 || !InspectRecording(fd, nDataBytes))
        return false;
    uint8_t size[4];
    WriteLe32(size, uint32_t(kWavRiffSizeOfEmpty + nDataBytes));
    if (::pwrite(fd, size, 4, kWavRiffSizeOffset) != 4)
        return false;
    WriteLe32(size, uint32_t(nDataBytes));
    if (::pwrite(fd, size, 4, kWavDataSizeOffset) != 4)
        return false;
    return ::ftruncate(fd, off_t(kWavHeaderBytes + nDataBytes)) == 0 && ::fsync(fd) == 0;
}
} // namespace

bool RepairRecordingFile(const CHeldRecording& held) {
    return Repair(held.Fd());
}

bool CHeldRecording::Hold(const std::string& strPath) {
    m_fd.Reset(OpenUnlocked(strPath, O_RDWR));
    return m_fd.Valid();
}
