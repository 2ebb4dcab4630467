#include "recording/UnsavedRecordings.h"

#include "capture/WaveFormat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kHeaderBytes = 44;
constexpr char kPrefix[] = "kvt";

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The 44-byte header that the recorder writes: RIFF/WAVE, a 16-byte PCM "fmt " chunk of the
// capture format, then "data".
bool IsRecorderHeader(const uint8_t* h) {
    return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
           ReadU32(h + 16) == 16 && ReadU16(h + 20) == WAVE_FORMAT_PCM &&
           ReadU16(h + 22) == kChannels && ReadU32(h + 24) == kSampleRate &&
           ReadU32(h + 28) == kBytesPerSec && ReadU16(h + 32) == kBytesPerFrame &&
           ReadU16(h + 34) == 16 && std::memcmp(h + 36, "data", 4) == 0;
}

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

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
    uint8_t header[kHeaderBytes];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < kHeaderBytes)
        return false;
    if (::pread(fd, header, kHeaderBytes, 0) != ssize_t(kHeaderBytes) || !IsRecorderHeader(header))
        return false;
    const uint64_t nMax = 0xFFFFFFFFull - 36;
    nDataBytes = std::min<uint64_t>(uint64_t(st.st_size) - kHeaderBytes, nMax);
    nDataBytes -= nDataBytes % kBytesPerFrame;
    return true;
}
}  // namespace

std::vector<CUnsavedRecording> FindUnsavedRecordings(const std::string& strDirectory) {
    std::vector<CUnsavedRecording> found;
    DIR* pDir = ::opendir(strDirectory.c_str());
    if (!pDir)
        return found;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (std::strncmp(pEntry->d_name, kPrefix, sizeof(kPrefix) - 1) != 0)
            continue;
        CUnsavedRecording recording;
        recording.strPath = strDirectory + "/" + pEntry->d_name;
        CFd fd(OpenUnlocked(recording.strPath, O_RDONLY));
        if (fd.get() >= 0 && InspectRecording(fd.get(), recording.nDataBytes))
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
    WriteU32(size, uint32_t(36 + nDataBytes));
    if (::pwrite(fd, size, 4, 4) != 4)
        return false;
    WriteU32(size, uint32_t(nDataBytes));
    if (::pwrite(fd, size, 4, 40) != 4)
        return false;
    return ::ftruncate(fd, off_t(kHeaderBytes + nDataBytes)) == 0 && ::fsync(fd) == 0;
}
}  // namespace

bool RepairRecordingFile(const CUnsavedRecording& recording) {
    CFd fd(OpenUnlocked(recording.strPath, O_RDWR));
    return Repair(fd.get());
}

bool RepairRecordingFile(const CHeldRecording& held) {
    return Repair(held.Fd());
}

CHeldRecording::~CHeldRecording() {
    if (m_nFd >= 0)
        ::close(m_nFd);
}

bool CHeldRecording::Hold(const std::string& strPath) {
    if (m_nFd >= 0)
        ::close(m_nFd);
    m_nFd = OpenUnlocked(strPath, O_RDWR);
    return m_nFd >= 0;
}
