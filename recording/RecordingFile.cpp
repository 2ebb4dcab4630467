#include "recording/RecordingFile.h"

#include "platform/LittleEndian.h"
#include "platform/TempFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

constexpr FOURCC kFourccWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFourccFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kFourccData = mmioFOURCC('d', 'a', 't', 'a');

// The "fmt " chunk's 16 bytes: g_waveFormat without cbSize, little-endian field by field.
void FormatRecord(uint8_t (&record)[kWavFormatBytes]) noexcept {
    WriteLe16(record, g_waveFormat.wFormatTag);
    WriteLe16(record + 2, g_waveFormat.nChannels);
    WriteLe32(record + 4, g_waveFormat.nSamplesPerSec);
    WriteLe32(record + 8, g_waveFormat.nAvgBytesPerSec);
    WriteLe16(record + 12, g_waveFormat.nBlockAlign);
    WriteLe16(record + 14, g_waveFormat.wBitsPerSample);
}

// The lock on a file just created: a recorder's search for unsaved recordings may hold it for
// the moment it takes to look at the file, so a refusal is tried again a few times.
int LockNewFile(const std::string& strPath) {
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    for (int nTry = 0; nTry < 50; ++nTry) {
        if (::flock(nFd, LOCK_EX | LOCK_NB) == 0)
            return nFd;
        if (errno == ENOLCK || errno == EOPNOTSUPP)
            return nFd; // a file system without flock: nothing to hold
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(nFd);
    return -1;
}

} // namespace

void CRecordingFile::ReleaseTempFile() noexcept {
    m_strTempFile.clear();
    m_tempLock.Reset();
}

bool CRecordingFile::BeginRecordingFile(const std::string& strDirectory, CCaptureRing& ring) {
    if (!CreateRecordingFile(strDirectory))
        return false;
    ring.StartFile();
    m_nBlocksRecorded = ring.BufferedCount();
    return true;
}

bool CRecordingFile::CreateRecordingFile(const std::string& strDirectory) {
    if (IsOpen())
        return false;

    std::string strName;
    m_nTempFileError = 0;
    if (!GetTempFileName(strDirectory, kTempFilePrefix, strName) || strName.empty()) {
        m_nTempFileError = errno != 0 ? errno : EIO;
        return false;
    }
    m_strTempFile = strName;
    m_tempLock.Reset(LockNewFile(m_strTempFile));
    if (!m_tempLock.Valid())
        return false;

    m_hmmio.reset(mmioOpen(m_strTempFile.c_str(), MMIO_CREATE | MMIO_WRITE));
    if (!m_hmmio)
        return false;

    // The chunk records carry the sizes of the previous recording; the header starts with the
    // sizes of an empty file instead, so the file is valid from the moment it has its headers.
    m_ckRiff.fccType = kFourccWave;
    m_ckRiff.cksize = kWavRiffSizeOfEmpty; // "WAVE", the "fmt " chunk, the "data" header
    if (mmioCreateChunk(m_hmmio.get(), &m_ckRiff, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
        return false;

    MMCKINFO ckFmt{};
    ckFmt.ckid = kFourccFmt;
    ckFmt.cksize = kWavFormatBytes;
    if (mmioCreateChunk(m_hmmio.get(), &ckFmt, 0) != MMSYSERR_NOERROR)
        return false;
    uint8_t format[kWavFormatBytes];
    FormatRecord(format);
    if (mmioWrite(m_hmmio.get(), format, kWavFormatBytes) != int32_t(kWavFormatBytes))
        return false;
    if (mmioAscend(m_hmmio.get(), &ckFmt, 0) != MMSYSERR_NOERROR)
        return false;

    m_ckData.ckid = kFourccData;
    m_ckData.cksize = 0;
    return mmioCreateChunk(m_hmmio.get(), &m_ckData, 0) == MMSYSERR_NOERROR;
}

void CRecordingFile::RemoveAfterFailedCreate() noexcept {
    m_hmmio.reset();
    if (!m_strTempFile.empty())
        ::unlink(m_strTempFile.c_str());
    ReleaseTempFile();
}

uint64_t CRecordingFile::DataBytes() const noexcept {
    if (!m_hmmio)
        return 0;
    const int64_t nPos = mmioSeek(m_hmmio.get(), 0, SEEK_CUR);
    return nPos > int64_t(m_ckData.dwDataOffset) ? uint64_t(nPos) - m_ckData.dwDataOffset : 0;
}

FlushResult CRecordingFile::WriteBlocks(const uint8_t* pRing, uint32_t nRingBlocks, uint32_t nFirst,
                                        uint32_t nCount, uint32_t& nWritten) {
    nWritten = 0;
    if (!m_hmmio)
        return FlushResult::WriteFailed;

    const uint64_t nBefore = DataBytes();
    FlushResult result = FlushResult::Ok;
    const uint64_t nRoom = (kMaxDataBytes - std::min(nBefore, kMaxDataBytes)) / kBlockBytes;
    if (nCount > nRoom) {
        nCount = uint32_t(nRoom);
        result = FlushResult::SizeLimit;
    }

    // One write per run of blocks that lies in one piece in the ring's memory.
    uint32_t nBlock = nFirst % nRingBlocks;
    while (nWritten < nCount) {
        const uint32_t nRun = std::min(nCount - nWritten, nRingBlocks - nBlock);
        const int32_t cb = int32_t(uint64_t(nRun) * kBlockBytes);
        const int32_t n = mmioWrite(m_hmmio.get(), pRing + size_t(nBlock) * kBlockBytes, cb);
        if (n != cb) {
            // The disk refused part of the run (full, a file-size limit, a removed medium): the
            // whole blocks of it stay, the part of a block behind them is cut off.
            const uint32_t nWhole = n > 0 ? uint32_t(uint32_t(n) / kBlockBytes) : 0;
            nWritten += nWhole;
            mmioTruncate(m_hmmio.get(),
                         m_ckData.dwDataOffset + nBefore + uint64_t(nWritten) * kBlockBytes);
            result = FlushResult::WriteFailed;
            break;
        }
        nWritten += nRun;
        nBlock = (nBlock + nRun) % nRingBlocks;
    }

    // Keep the header true to the whole blocks on disk. The result is not examined: the sizes
    // are corrected again at the finish, and a disk that fails here fails the next block write.
    if (nWritten != 0)
        mmioWriteProvisionalSizes(m_hmmio.get(), &m_ckRiff, &m_ckData);
    return result;
}

FlushResult CRecordingFile::FlushBlocks(CCaptureRing& ring, bool bFinal) {
    if (!m_hmmio)
        return FlushResult::WriteFailed;
    uint32_t nTake = ring.PendingCount();
    if (!bFinal && nTake > kFlushBlocksPerArrival)
        nTake = kFlushBlocksPerArrival;
    uint32_t nWritten = 0;
    const FlushResult result =
        WriteBlocks(ring.m_pRing.get(), ring.m_nRingBlocks, ring.m_nFileNext, nTake, nWritten);
    for (uint32_t i = 0; i < nWritten; ++i)
        ring.FileBlockTaken();
    return result;
}

bool CRecordingFile::CloseChunks() {
    if (!m_hmmio)
        return false;
    bool bClosed = mmioAscend(m_hmmio.get(), &m_ckData, 0) == MMSYSERR_NOERROR;
    if (bClosed)
        bClosed = mmioAscend(m_hmmio.get(), &m_ckRiff, 0) == MMSYSERR_NOERROR;
    if (bClosed)
        bClosed = mmioSync(m_hmmio.get()) == MMSYSERR_NOERROR;
    return bClosed;
}

void CRecordingFile::CloseFinished() noexcept {
    m_hmmio.reset();
    m_nBlocksRecorded = 0;
}

bool CRecordingFile::FinishRecordingFile(CCaptureRing& ring) {
    if (!m_hmmio)
        return false;

    // A failed write or the size limit ends the flush; the file closes with what it holds.
    FlushBlocks(ring, true);
    const bool bClosed = CloseChunks();
    CloseFinished();
    return bClosed;
}

bool CRecordingFile::SkipSilentBlocksForTest(uint32_t nBlocks) {
    if (!m_hmmio || nBlocks == 0)
        return m_hmmio != nullptr;
    // Seek to the last byte of the skipped stretch and write it, so the file's length covers
    // the hole and every later size stays true to the file.
    static constexpr uint8_t kSilence = 0;
    if (mmioSeek(m_hmmio.get(), int64_t(nBlocks) * kBlockBytes - 1, SEEK_CUR) < 0 ||
        mmioWrite(m_hmmio.get(), &kSilence, 1) != 1)
        return false;
    m_nBlocksRecorded += nBlocks;
    return true;
}
