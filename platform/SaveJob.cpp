#include "platform/SaveJob.h"

#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr char kPartPrefix[] = ".kvt";
constexpr char kPartSuffix[] = ".part";
constexpr size_t kPartHexDigits = 8;

// 0, or the errno of a directory's flush; file systems that cannot flush a directory say so
// with EINVAL, and nothing is lost there.
int SyncDirectory(const std::string& strDir) noexcept {
    CUniqueFd dir(OpenRetrying(strDir.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.Valid())
        return errno;
    if (::fsync(dir.Get()) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint32_t RandomNumber() noexcept {
    uint32_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == ssize_t(sizeof n))
        return n;
    return uint32_t(::getpid()) * 2654435761u ^ uint32_t(reinterpret_cast<uintptr_t>(&n));
}

// A new part file beside the target, created exclusively, readable only by the user until it
// gets its final permissions, and locked for as long as the job holds it.
int CreatePartFile(const std::string& strDir, std::string& strPath) {
    for (int nTry = 0; nTry < 64; ++nTry) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "%s%08" PRIX32 "%s", kPartPrefix, RandomNumber(),
                      kPartSuffix);
        std::string strCandidate = strDir + "/" + szName;
        const int nFd =
            OpenRetrying(strCandidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (nFd >= 0) {
            ::flock(nFd, LOCK_EX | LOCK_NB);
            strPath = std::move(strCandidate);
            return nFd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives strFrom the name strTo: over an existing file only when the user confirmed it, so that
// a file that appeared there since the question is never replaced unasked.
int RenameInto(const std::string& strFrom, const std::string& strTo, bool bReplace) noexcept {
    if (bReplace)
        return ::rename(strFrom.c_str(), strTo.c_str()) == 0 ? 0 : errno;
    if (MoveFileNoReplace(strFrom, strTo))
        return 0;
    return errno != 0 ? errno : EEXIST;
}

// The permission bits the new file gets: those of the file it replaces, else the recording's.
mode_t TargetMode(const std::string& strTarget, const struct stat& source, bool bReplace) {
    struct stat old {};
    if (bReplace && ::stat(strTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return source.st_mode & 0777;
}

// A recording that was saved but whose file cannot be removed (a read-only or immutable
// directory) must not be offered again as unsaved: emptied, it is no recording any more.
bool MarkSaved(const std::string& strPath, const struct stat& source) {
    CUniqueFd fd(OpenRetrying(strPath.c_str(), O_WRONLY | O_NOFOLLOW));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !SameFile(st, source))
        return false;
    return ::ftruncate(fd.Get(), 0) == 0 && ::fsync(fd.Get()) == 0;
}

CSaveOutcome Failure(ESaveStage eStage, CSaveStatus status) {
    CSaveOutcome outcome;
    outcome.eStage = eStage;
    outcome.status = std::move(status);
    return outcome;
}

// The disk's write-back of a file being copied, started behind the copy on a thread of its own:
// each stretch copied is handed to the disk (SYNC_FILE_RANGE_WRITE) and the one before it
// waited for, so the copy runs at the speed of copying alone, the dirty pages stay few, and
// the final fsync has little left. Only hints: a failure shows in that fsync.
class CWriteBehind {
public:
    static constexpr uint64_t kStretch = 8u << 20;

    explicit CWriteBehind(int nFd) : m_nFd(nFd) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            m_bOwnThread = false; // the copying thread starts the write-back itself
        }
    }
    ~CWriteBehind() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnd = true;
        }
        m_cv.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    CWriteBehind(const CWriteBehind&) = delete;
    CWriteBehind& operator=(const CWriteBehind&) = delete;

    // The first nBytes of the file are copied.
    void Copied(uint64_t nBytes) {
        if (!m_bOwnThread) {
            ::sync_file_range(m_nFd, off_t(m_nStarted), off_t(nBytes - m_nStarted),
                              SYNC_FILE_RANGE_WRITE);
            m_nStarted = nBytes;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_nCopied = nBytes;
        }
        m_cv.notify_one();
    }

private:
    void Run() {
        uint64_t nStarted = 0;
        uint64_t nWaited = 0;
        for (;;) {
            uint64_t nCopied = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [&] { return m_bEnd || m_nCopied - nStarted >= kStretch; });
                if (m_bEnd)
                    return; // the rest is the final fsync's
                nCopied = m_nCopied;
            }
            ::sync_file_range(m_nFd, off_t(nStarted), off_t(nCopied - nStarted),
                              SYNC_FILE_RANGE_WRITE);
            if (nStarted > nWaited) {
                ::sync_file_range(m_nFd, off_t(nWaited), off_t(nStarted - nWaited),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
                nWaited = nStarted;
            }
            nStarted = nCopied;
        }
    }

    const int m_nFd;
    bool m_bOwnThread = true;
    uint64_t m_nStarted = 0; // without a thread of its own
    std::mutex m_mutex;      // guards the two below
    std::condition_variable m_cv;
    uint64_t m_nCopied = 0;
    bool m_bEnd = false;
    std::thread m_thread;
};

} // namespace

bool CSaveControl::Cancel() noexcept {
    int nExpected = kRunning;
    return m_nState.compare_exchange_strong(nExpected, kCancelled, std::memory_order_acq_rel) ||
           nExpected == kCancelled;
}

bool CSaveControl::Commit() noexcept {
    int nExpected = kRunning;
    return m_nState.compare_exchange_strong(nExpected, kCommitted, std::memory_order_acq_rel);
}

void CSaveControl::BeginStep(double fStart, double fShare) noexcept {
    m_fStepStart = fStart;
    m_fStepShare = fShare;
    SetProgress(0);
}

void CSaveControl::SetProgress(double fStep) noexcept {
    const double f = m_fStepStart + m_fStepShare * std::clamp(fStep, 0.0, 1.0);
    m_nProgress.store(uint32_t(std::clamp(f, 0.0, 1.0) * kProgressScale),
                      std::memory_order_relaxed);
}

CSaveStatus CopyRecordingBytes(const CSaveSource& src, int nPartFd, CSaveControl& control) {
    // Big enough that the kernel's copy runs at the disk's speed, small enough that progress
    // and a cancel are seen several times a second on a slow stick.
    constexpr uint64_t kChunk = 8u << 20;
    enum class EWay { CopyRange, SendFile, ReadWrite } eWay = EWay::CopyRange;
    std::unique_ptr<char[]> pBuffer;

    // A disk without room for the whole copy is reported before anything is written (the writes
    // below still check every byte: another writer may take the room meanwhile). Reserving the
    // room with fallocate would do the same, at the cost of zeroing it first on some file
    // systems (tmpfs).
    struct statvfs fs {};
    if (::fstatvfs(nPartFd, &fs) == 0 && fs.f_blocks != 0 &&
        uint64_t(fs.f_bavail) * fs.f_frsize < src.nBytes)
        return CSaveStatus::Errno(ENOSPC);

    uint64_t nDone = 0;
    CWriteBehind writeBehind(nPartFd);
    while (nDone < src.nBytes) {
        if (control.Cancelled())
            return CSaveStatus::Cancelled();
        const size_t nWant = size_t(std::min(kChunk, src.nBytes - nDone));
        ssize_t n = -1;
        if (eWay == EWay::CopyRange) {
            loff_t nIn = loff_t(nDone), nOut = loff_t(nDone);
            n = ::copy_file_range(src.nFd, &nIn, nPartFd, &nOut, nWant, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF)) {
                // sendfile writes at the part file's own offset, which the explicit offsets
                // above left at 0.
                if (::lseek(nPartFd, off_t(nDone), SEEK_SET) < 0)
                    return CSaveStatus::Errno(errno);
                eWay = EWay::SendFile;
                continue;
            }
        } else if (eWay == EWay::SendFile) {
            off_t nIn = off_t(nDone);
            n = ::sendfile(nPartFd, src.nFd, &nIn, nWant);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                eWay = EWay::ReadWrite;
                continue;
            }
        } else {
            if (!pBuffer) {
                pBuffer.reset(new (std::nothrow) char[kChunk]);
                if (!pBuffer)
                    return CSaveStatus::Errno(ENOMEM);
            }
            n = ::pread(src.nFd, pBuffer.get(), nWant, off_t(nDone));
            if (n > 0) {
                // The whole of what was read must land; a short write is continued and meets
                // its real error (ENOSPC, EFBIG) on the next call.
                for (ssize_t nPut = 0; nPut < n;) {
                    const ssize_t w = ::pwrite(nPartFd, pBuffer.get() + nPut, size_t(n - nPut),
                                               off_t(nDone) + nPut);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0)
                        return CSaveStatus::Errno(errno);
                    if (w == 0)
                        return CSaveStatus::Errno(ENOSPC);
                    nPut += w;
                }
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return CSaveStatus::Errno(errno);
        if (n == 0)
            return CSaveStatus::Errno(EIO); // the recording ended before its length
        nDone += uint64_t(n);
        writeBehind.Copied(nDone);
        control.SetProgress(double(nDone) / double(src.nBytes));
    }
    return CSaveStatus::Ok();
}

std::string CurrentPathOfDescriptor(int nFd, const std::string& strHint) {
    struct stat fdStat {};
    if (::fstat(nFd, &fdStat) != 0 || fdStat.st_nlink == 0)
        return {};
    struct stat pathStat {};
    if (!strHint.empty() && ::stat(strHint.c_str(), &pathStat) == 0 && SameFile(pathStat, fdStat))
        return strHint;
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", nFd);
    std::string strPath(4096, '\0');
    const ssize_t n = ::readlink(szLink, strPath.data(), strPath.size());
    if (n <= 0 || size_t(n) >= strPath.size())
        return {};
    strPath.resize(size_t(n));
    if (strPath.empty() || strPath[0] != '/' || ::stat(strPath.c_str(), &pathStat) != 0 ||
        !SameFile(pathStat, fdStat))
        return {};
    return strPath;
}

CSaveOutcome RunSaveJob(const CSaveRequest& request, CSaveControl& control) {
    IgnoreFileSizeSignal();
    CUniqueFd src(::fcntl(request.nSourceFd, F_DUPFD_CLOEXEC, 0));
    struct stat source {};
    if (!src.Valid() || ::fstat(src.Get(), &source) != 0)
        return Failure(ESaveStage::Source, CSaveStatus::Errno(errno));
    if (!S_ISREG(source.st_mode))
        return Failure(ESaveStage::Source, CSaveStatus::Errno(EINVAL));

    const std::string strRecording = CurrentPathOfDescriptor(src.Get(), request.strSourcePath);
    const bool bPlainCopy = !request.fnContent;

    // The recording's own bytes on the same file system: a rename, nothing copied.
    if (bPlainCopy && !strRecording.empty()) {
        struct stat old {};
        const bool bOldExists = ::lstat(request.strTarget.c_str(), &old) == 0;
        if (bOldExists && !request.bReplace)
            return Failure(ESaveStage::Rename, CSaveStatus::Errno(EEXIST));
        const mode_t nMode = TargetMode(request.strTarget, source, request.bReplace);
        struct stat dir {};
        const bool bSameFs = bOldExists
                                 ? old.st_dev == source.st_dev
                                 : ::stat(DirectoryOf(request.strTarget).c_str(), &dir) != 0 ||
                                       dir.st_dev == source.st_dev;
        if (bSameFs && control.Commit()) {
            if (nMode != (source.st_mode & 07777))
                ::fchmod(src.Get(), nMode);
            const int nErr = RenameInto(strRecording, request.strTarget, request.bReplace);
            if (nErr == 0) {
                CSaveOutcome outcome;
                const int nSync = ::fsync(src.Get()) == 0 ? 0 : errno;
                const int nDirSync = SyncDirectory(DirectoryOf(request.strTarget));
                SyncDirectory(DirectoryOf(strRecording));
                if (nSync != 0 || nDirSync != 0) {
                    // The name is in place but the disk did not confirm it: say so.
                    outcome.eStage = ESaveStage::Flush;
                    outcome.status = CSaveStatus::Errno(nSync != 0 ? nSync : nDirSync);
                }
                outcome.bSaved = outcome.status.IsOk();
                outcome.bRenamed = true;
                outcome.bRecordingRemoved = true;
                outcome.strRecordingPath = strRecording;
                return outcome;
            }
            ::fchmod(src.Get(), source.st_mode & 07777);
            if (nErr != EXDEV)
                return Failure(ESaveStage::Rename, CSaveStatus::Errno(nErr));
            // Another mount of the file system after all: copy. The commit is taken back.
            control.Uncommit();
        } else if (bSameFs) {
            return Failure(ESaveStage::Rename, CSaveStatus::Cancelled());
        }
    }

    // A part file beside the target, filled by the content step.
    const std::string strDir = DirectoryOf(request.strTarget);
    std::string strPart;
    CUniqueFd part(CreatePartFile(strDir, strPart));
    if (!part.Valid())
        return Failure(ESaveStage::CreatePart, CSaveStatus::Errno(errno));
    auto fail = [&](ESaveStage eStage, CSaveStatus status) {
        part.Reset();
        ::unlink(strPart.c_str());
        return Failure(eStage, std::move(status));
    };

    const CSaveSource view{src.Get(), uint64_t(source.st_size)};
    const double fContentShare = request.fnVerify ? 0.7 : 1.0;
    control.BeginStep(0, fContentShare);
    CSaveStatus status = bPlainCopy ? CopyRecordingBytes(view, part.Get(), control)
                                    : request.fnContent(view, part.Get(), control);
    if (!status.IsOk())
        return fail(ESaveStage::Content, std::move(status));
    if (control.Cancelled())
        return fail(ESaveStage::Content, CSaveStatus::Cancelled());
    if (request.fnVerify) {
        control.BeginStep(fContentShare, 1 - fContentShare);
        status = request.fnVerify(view, part.Get(), control);
        if (!status.IsOk())
            return fail(ESaveStage::Verify, std::move(status));
    }
    control.SetProgress(1);

    if (::fchmod(part.Get(), TargetMode(request.strTarget, source, request.bReplace)) != 0)
        return fail(ESaveStage::Flush, CSaveStatus::Errno(errno));
    if (::fsync(part.Get()) != 0)
        return fail(ESaveStage::Flush, CSaveStatus::Errno(errno));
    if (!control.Commit())
        return fail(ESaveStage::Replace, CSaveStatus::Cancelled());
    // Renamed while still open and locked, so that no clean-up of left part files takes it in
    // between; the data is flushed already, so the close has nothing left to lose.
    if (const int nErr = RenameInto(strPart, request.strTarget, request.bReplace); nErr != 0)
        return fail(ESaveStage::Replace, CSaveStatus::Errno(nErr));
    part.Close();

    CSaveOutcome outcome;
    if (const int nErr = SyncDirectory(strDir); nErr != 0) {
        // The file is whole under its name, but the disk did not confirm the name: the
        // recording stays, and the user is told.
        outcome.eStage = ESaveStage::Flush;
        outcome.status = CSaveStatus::Errno(nErr);
        outcome.strRecordingPath = strRecording;
        return outcome;
    }
    outcome.bSaved = true;
    outcome.strRecordingPath = strRecording;

    // Only now does the recording's own file go.
    if (strRecording.empty()) {
        outcome.bRecordingRemoved = true; // it had no name left to remove
    } else if (::unlink(strRecording.c_str()) == 0) {
        outcome.bRecordingRemoved = true;
        SyncDirectory(DirectoryOf(strRecording));
    } else {
        outcome.eStage = ESaveStage::RemoveRecording;
        outcome.nRemoveErrno = errno;
        outcome.bMarked = MarkSaved(strRecording, source);
    }
    return outcome;
}

bool IsSavePartFileName(const std::string& strName) {
    const size_t nPrefix = sizeof kPartPrefix - 1;
    const size_t nSuffix = sizeof kPartSuffix - 1;
    if (strName.size() != nPrefix + kPartHexDigits + nSuffix ||
        strName.compare(0, nPrefix, kPartPrefix) != 0 ||
        strName.compare(nPrefix + kPartHexDigits, nSuffix, kPartSuffix) != 0)
        return false;
    return std::all_of(strName.begin() + long(nPrefix),
                       strName.begin() + long(nPrefix + kPartHexDigits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

int RemoveLeftSavePartFiles(const std::string& strDirectory) {
    DIR* pDir = ::opendir(strDirectory.c_str());
    if (!pDir)
        return 0;
    int nRemoved = 0;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (!IsSavePartFileName(pEntry->d_name))
            continue;
        const std::string strPath = strDirectory + "/" + pEntry->d_name;
        CUniqueFd fd(OpenRetrying(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // A running job holds its part file's lock.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat now {};
        if (::lstat(strPath.c_str(), &now) == 0 && SameFile(now, st) &&
            ::unlink(strPath.c_str()) == 0)
            ++nRemoved;
    }
    ::closedir(pDir);
    return nRemoved;
}
