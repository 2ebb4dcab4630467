#pragma once

// The save job: gives a finished recording the name the user chose, on a thread of its own, so
// that a slow, full or frozen disk never holds up the user-interface thread. POSIX only, no Qt.
//
// Same file system and the recording's own bytes: one rename (over the target when the user
// confirmed replacing it), atomic and instant. Otherwise (another file system, or a content
// step that converts): the content step writes the target's bytes into a part file beside the
// target, an optional verify step reads them back, the part file is flushed, renamed into place
// and its directory flushed; only then is the recording's own file removed. A cancel or a
// failure removes the part file: the target is at every moment either what it was or the whole
// new file, and the recording stays.
//
// The recording travels as its open descriptor, not only as its name: a recording whose
// directory was renamed during the take is found where it now is, and one whose directory was
// deleted is copied out of the descriptor.
//
// Writing a content step (or a verify step)
// -----------------------------------------
//     CSaveStatus Encode(const CSaveSource& src, int nPartFd, CSaveControl& control);
// - Read the recording with pread(src.nFd, ..., offset) (never read(): the descriptor's offset
//   is shared); it is src.nBytes long, the WAV header included.
// - Write nPartFd from offset 0 on. Check every write: continue a short one, and return
//   CSaveStatus::Errno(errno) for an error (ENOSPC, EIO...). A failure that no errno describes
//   (a check that failed) returns CSaveStatus::Failed(text for the user, already translated).
// - Call control.SetProgress(fraction done, 0..1) now and then (each chunk), and return
//   CSaveStatus::Cancelled() soon after control.Cancelled() turns true.
// - Never fsync, close, rename or unlink anything: the job does that. A verify step gets the
//   part file (open for reading and writing) after the content step, and reads it with pread.
// - A step may still be running after the user's Cancel has returned to the save dialog (a
//   write blocked on a frozen disk): it must own, or share, everything it uses.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

// What a step, or the whole job, came to: success, an errno, or a reason without one.
struct CSaveStatus {
    int nErrno = 0;        // the system's error; ECANCELED for a cancel
    std::string strReason; // a text for the user where no errno says what failed (UTF-8)

    static CSaveStatus Ok() { return {}; }
    static CSaveStatus Errno(int n) { return {n != 0 ? n : EIO, {}}; }
    static CSaveStatus Cancelled() { return {ECANCELED, {}}; }
    static CSaveStatus Failed(std::string strWhy) { return {0, std::move(strWhy)}; }
    bool IsOk() const noexcept { return nErrno == 0 && strReason.empty(); }
    bool IsCancelled() const noexcept { return nErrno == ECANCELED; }
};

// The finished recording as the steps see it.
struct CSaveSource {
    int nFd = -1;        // open for reading; pread only
    uint64_t nBytes = 0; // its length
};

// Shared between the job and the user-interface thread: progress one way, cancel the other.
class CSaveControl {
public:
    // The user's Cancel. True when it took effect: the target is not touched from then on.
    // False once the job has begun to put the new file in place (a rename that cannot be
    // undone), or has ended; the job then runs to its end.
    bool Cancel() noexcept;
    bool Cancelled() const noexcept {
        return m_nState.load(std::memory_order_acquire) == kCancelled;
    }
    // A step's own progress, 0..1; the job maps it into its share of the whole.
    void SetProgress(double fStep) noexcept;
    // The whole job's progress, 0..1.
    double Progress() const noexcept {
        return double(m_nProgress.load(std::memory_order_relaxed)) / kProgressScale;
    }

    // The job's side: the share of the whole that the running step covers, and the point after
    // which a cancel no longer takes effect (false when it already has).
    void BeginStep(double fStart, double fShare) noexcept;
    bool Commit() noexcept;
    void Uncommit() noexcept { m_nState.store(kRunning, std::memory_order_release); }

private:
    static constexpr int kRunning = 0;
    static constexpr int kCancelled = 1;
    static constexpr int kCommitted = 2;
    static constexpr uint32_t kProgressScale = 1000000;
    std::atomic<int> m_nState{kRunning};
    std::atomic<uint32_t> m_nProgress{0};
    double m_fStepStart = 0; // the job's thread only
    double m_fStepShare = 1;
};

using SaveStep = std::function<CSaveStatus(const CSaveSource& src, int nPartFd, CSaveControl&)>;

// The plain content step: the recording's bytes as they are (a WAV), copied in the kernel
// (copy_file_range, else sendfile, else read and write) in chunks, with progress and cancel.
CSaveStatus CopyRecordingBytes(const CSaveSource& src, int nPartFd, CSaveControl& control);

enum class ESaveStage {
    Source,          // the recording could not be read
    Rename,          // the rename on the same file system
    CreatePart,      // the part file beside the target
    Content,         // the content step
    Verify,          // the verify step
    Flush,           // fsync and close of the part file
    Replace,         // the part file renamed into place
    RemoveRecording, // after a saved copy: the recording's own file (see CSaveOutcome)
};

struct CSaveRequest {
    int nSourceFd = -1;        // the recording, open for reading; the job takes its own duplicate
    std::string strSourcePath; // where the recording was last known to be
    std::string strTarget;     // the name the user chose
    bool bReplace = false;     // the user confirmed replacing an existing file of that name
    SaveStep fnContent;        // empty: CopyRecordingBytes, and a rename where it can be one
    SaveStep fnVerify;         // empty: none
};

struct CSaveOutcome {
    bool bSaved = false;                    // the target holds the new file, flushed
    ESaveStage eStage = ESaveStage::Source; // where it failed (when not saved)
    CSaveStatus status;                     // why it failed
    bool bRenamed = false;                  // saved by a rename: the recording is the target now
    // After a saved copy, the recording's own file should go. When it could not be removed
    // (nRemoveErrno says why), it is emptied so that it is no recording any more (bMarked); when
    // even that failed, it is still there whole.
    bool bRecordingRemoved = false;
    int nRemoveErrno = 0;
    bool bMarked = false;
    std::string strRecordingPath; // where the recording was found (empty: it had no name left)
};

// Runs the job on the calling thread (the job's own thread). Thread-safe with respect to
// `control` only.
CSaveOutcome RunSaveJob(const CSaveRequest& request, CSaveControl& control);

// The recording's current path, from its descriptor: strHint when that still leads to the
// file, else the name the kernel knows for the descriptor (a renamed directory); empty when
// the file has no name left (its directory was deleted) or none can be found.
std::string CurrentPathOfDescriptor(int nFd, const std::string& strHint);

// Part files: ".kvt" + 8 hex digits + ".part", created only by the job, hidden, never a name the
// save dialog offers. Whether a file name (no directory) is one of them.
bool IsSavePartFileName(const std::string& strName);
// Removes part files that a job ended by a crash or a kill left in `strDirectory`: only names of
// the pattern, only regular files of this user, only those no running job holds (each holds its
// part file's lock). Returns how many went.
int RemoveLeftSavePartFiles(const std::string& strDirectory);
