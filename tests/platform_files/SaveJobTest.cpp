// The save job on real file systems: a rename where it can be one, a copy through a part file
// elsewhere, and a target that is at every moment either what it was or the whole new file.

#include "platform/SaveJob.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

using namespace filetest;

namespace {

// A recording of `nBytes` bytes that tell every offset apart.
std::string Recording(size_t nBytes) {
    std::string str(nBytes, '\0');
    for (size_t i = 0; i < nBytes; ++i)
        str[i] = char(PatternByte(uint32_t(i / 44100), uint32_t(i % 44100)));
    return str;
}

mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// No part file of the job is left in the directory.
::testing::AssertionResult NoPartFiles(const std::string& strDir) {
    for (const std::string& strName : Entries(strDir))
        if (IsSavePartFileName(strName))
            return ::testing::AssertionFailure() << "part file left: " << strName;
    return ::testing::AssertionSuccess();
}

class CSaveJobTest : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        m_strRecDir = ScratchDir() + "/rec";
        ASSERT_EQ(::mkdir(m_strRecDir.c_str(), 0755), 0);
    }
    void TearDown() override {
        m_fd.reset();
        CPrivateEnvTest::TearDown();
    }

    // The finished recording, open for reading as the take hands it over.
    void MakeRecording(size_t nBytes) {
        m_strContent = Recording(nBytes);
        m_strTemp = m_strRecDir + "/kvt1A2B.tmp";
        ASSERT_TRUE(WriteAll(m_strTemp, m_strContent));
        m_fd = std::make_unique<CUniqueFdHolder>(::open(m_strTemp.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(m_fd->fd, 0);
    }

    CSaveRequest Request(const std::string& strTarget, bool bReplace = false) const {
        CSaveRequest request;
        request.nSourceFd = m_fd->fd;
        request.strSourcePath = m_strTemp;
        request.strTarget = strTarget;
        request.bReplace = bReplace;
        return request;
    }

    struct CUniqueFdHolder {
        explicit CUniqueFdHolder(int n) : fd(n) {}
        ~CUniqueFdHolder() {
            if (fd >= 0)
                ::close(fd);
        }
        int fd;
    };

    std::string m_strRecDir;
    std::string m_strTemp;
    std::string m_strContent;
    std::unique_ptr<CUniqueFdHolder> m_fd;
};

TEST_F(CSaveJobTest, OnTheSameFileSystemTheRecordingIsRenamedAlsoOverAConfirmedFile) {
    MakeRecording(100000);
    struct Case {
        const char* pszName;
        bool bExists;
        bool bReplace;
        int nErrno;
    };
    for (const Case& c : {Case{"new.wav", false, false, 0}, Case{"old.wav", true, true, 0},
                          Case{"kept.wav", true, false, EEXIST}}) {
        SCOPED_TRACE(c.pszName);
        const std::string strTarget = ScratchDir() + "/" + c.pszName;
        if (c.bExists) {
            ASSERT_TRUE(WriteAll(strTarget, "older song"));
            ASSERT_EQ(::chmod(strTarget.c_str(), 0640), 0);
        }
        struct stat before {};
        ASSERT_EQ(::fstat(m_fd->fd, &before), 0);
        const mode_t nRecordingMode = ModeOf(m_strTemp);
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(Request(strTarget, c.bReplace), control);
        EXPECT_EQ(outcome.status.nErrno, c.nErrno);
        if (c.nErrno != 0) {
            EXPECT_FALSE(outcome.bSaved);
            EXPECT_EQ(ReadText(strTarget), "older song");
            EXPECT_EQ(ReadText(m_strTemp), m_strContent);
            continue;
        }
        EXPECT_TRUE(outcome.bSaved);
        EXPECT_TRUE(outcome.bRenamed);
        // The same file under the new name: nothing was copied.
        struct stat after {};
        ASSERT_EQ(::stat(strTarget.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_FALSE(Exists(m_strTemp));
        EXPECT_EQ(ModeOf(strTarget), c.bExists ? 0640u : nRecordingMode);
        // The next case starts from a new recording.
        MakeRecording(100000);
    }
    EXPECT_TRUE(NoPartFiles(ScratchDir()));
}

TEST_F(CSaveJobTest, AcrossFileSystemsTheCopyGoesThroughAPartFileAndKeepsTheReplacedMode) {
    CScratchMount other;
    MOUNT_OR_SKIP(other, CScratchMount::EKind::Tmpfs, ScratchDir() + "/other", 8u << 20);
    for (const bool bReplace : {false, true}) {
        SCOPED_TRACE(bReplace ? "replacing" : "new");
        MakeRecording(3 * 1024 * 1024 + 17);
        const mode_t nRecordingMode = ModeOf(m_strTemp);
        const std::string strTarget = other.Dir() + (bReplace ? "/old.wav" : "/new.wav");
        if (bReplace) {
            ASSERT_TRUE(WriteAll(strTarget, "older song"));
            ASSERT_EQ(::chmod(strTarget.c_str(), 0604), 0);
        }
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(Request(strTarget, bReplace), control);
        ASSERT_TRUE(outcome.bSaved) << outcome.status.nErrno;
        EXPECT_FALSE(outcome.bRenamed);
        EXPECT_TRUE(outcome.bRecordingRemoved);
        EXPECT_EQ(ReadText(strTarget), m_strContent);
        EXPECT_EQ(ModeOf(strTarget), bReplace ? 0604u : nRecordingMode);
        EXPECT_FALSE(Exists(m_strTemp)) << "the recording goes once the copy is in place";
        EXPECT_DOUBLE_EQ(control.Progress(), 1.0);
        EXPECT_TRUE(NoPartFiles(other.Dir()));
    }
}

// Failures of the target: nothing partial at the target (an existing file is left whole), the
// recording kept, no part file left, and the errno that says what failed.
TEST_F(CSaveJobTest, AFailingTargetLeavesTheOldFileWholeAndKeepsTheRecording) {
    struct Case {
        const char* pszName;
        CScratchMount::EKind eKind;
        int nErrno;
    };
    for (const Case& c : {Case{"full tmpfs", CScratchMount::EKind::Tmpfs, ENOSPC},
                          Case{"read-only", CScratchMount::EKind::ReadOnlyTmpfs, EROFS}}) {
        SCOPED_TRACE(c.pszName);
        CScratchMount target;
        MOUNT_OR_SKIP(target, c.eKind, ScratchDir() + "/target", 1u << 20);
        const std::string strOld = target.Dir() + "/old.wav";
        ASSERT_TRUE(WriteAll(strOld, "older song"));
        if (c.eKind == CScratchMount::EKind::ReadOnlyTmpfs) {
            ASSERT_TRUE(target.RemountReadOnly());
        }
        MakeRecording(3u << 20); // three times the disk
        for (const bool bReplace : {true, false}) {
            const std::string strTarget = bReplace ? strOld : target.Dir() + "/new.wav";
            CSaveControl control;
            const CSaveOutcome outcome = RunSaveJob(Request(strTarget, bReplace), control);
            EXPECT_FALSE(outcome.bSaved);
            EXPECT_EQ(outcome.status.nErrno, c.nErrno);
            EXPECT_EQ(ReadText(strOld), "older song");
            EXPECT_EQ(Exists(target.Dir() + "/new.wav"), false);
            EXPECT_EQ(ReadText(m_strTemp), m_strContent);
            EXPECT_TRUE(NoPartFiles(target.Dir()));
        }
    }
}

// A write that fails half-way (the file-size limit of a child process stands for a disk that
// fills while the copy runs): the error, no part file, the recording kept.
TEST_F(CSaveJobTest, AWriteThatFailsHalfWayLeavesNoPartFile) {
    MakeRecording(3u << 20);
    const std::string strTarget = ScratchDir() + "/other/song.wav";
    ASSERT_EQ(::mkdir((ScratchDir() + "/other").c_str(), 0755), 0);
    CSaveRequest request = Request(strTarget);
    // Not a rename: the plain copy, written by this content step.
    request.fnContent = CopyRecordingBytes;
    const auto nErrno = RunInChild<int>([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1u << 20, 1u << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CSaveControl control;
        return RunSaveJob(request, control).status.nErrno;
    });
    ASSERT_TRUE(nErrno.has_value());
    EXPECT_EQ(*nErrno, EFBIG);
    EXPECT_FALSE(Exists(strTarget));
    EXPECT_TRUE(NoPartFiles(ScratchDir() + "/other"));
    EXPECT_EQ(ReadText(m_strTemp), m_strContent);
}

TEST_F(CSaveJobTest, AMissingTargetDirectorySaysSo) {
    MakeRecording(1000);
    for (const std::string& strTarget : {ScratchDir() + "/gone/x.wav", m_strTemp + "/x.wav"}) {
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(Request(strTarget), control);
        EXPECT_FALSE(outcome.bSaved);
        EXPECT_EQ(outcome.status.nErrno,
                  strTarget.find("gone") != std::string::npos ? ENOENT : ENOTDIR)
            << strTarget;
        EXPECT_EQ(ReadText(m_strTemp), m_strContent);
    }
}

// A frozen target: the job waits in the kernel; a cancel takes effect at once for the caller,
// and once the disk thaws the job removes its part file and touches nothing else.
TEST_F(CSaveJobTest, ACancelWhileTheTargetIsFrozenLeavesNothingBehind) {
    CScratchMount target;
    MOUNT_OR_SKIP(target, CScratchMount::EKind::LoopExt4, ScratchDir() + "/frozen", 32u << 20);
    const std::string strOld = target.Dir() + "/old.wav";
    ASSERT_TRUE(WriteAll(strOld, "older song"));
    ::sync();
    MakeRecording(4u << 20);
    ASSERT_TRUE(target.Freeze()) << "fsfreeze: " << std::strerror(errno);

    CSaveControl control;
    std::future<CSaveOutcome> job =
        std::async(std::launch::async, [&] { return RunSaveJob(Request(strOld, true), control); });
    EXPECT_EQ(job.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the job should wait on the frozen disk";
    EXPECT_TRUE(control.Cancel());
    ASSERT_TRUE(target.Thaw());
    const CSaveOutcome outcome = job.get();
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_TRUE(outcome.status.IsCancelled());
    EXPECT_EQ(ReadText(strOld), "older song");
    EXPECT_EQ(ReadText(m_strTemp), m_strContent);
    EXPECT_TRUE(NoPartFiles(target.Dir()));
}

// The take's directory deleted or renamed during the take: the job reads the open descriptor.
TEST_F(CSaveJobTest, ARecordingWhoseDirectoryWentIsSavedFromItsDescriptor) {
    for (const bool bRenamed : {false, true}) {
        SCOPED_TRACE(bRenamed ? "renamed" : "deleted");
        MakeRecording(200000);
        const std::string strMoved = ScratchDir() + "/moved";
        if (bRenamed) {
            ASSERT_EQ(::rename(m_strRecDir.c_str(), strMoved.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(m_strTemp.c_str()), 0);
            ASSERT_EQ(::rmdir(m_strRecDir.c_str()), 0);
        }
        EXPECT_EQ(CurrentPathOfDescriptor(m_fd->fd, m_strTemp),
                  bRenamed ? strMoved + "/kvt1A2B.tmp" : std::string());
        const std::string strTarget = ScratchDir() + (bRenamed ? "/r.wav" : "/d.wav");
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(Request(strTarget), control);
        ASSERT_TRUE(outcome.bSaved) << outcome.status.nErrno;
        EXPECT_EQ(outcome.bRenamed, bRenamed);
        EXPECT_EQ(ReadText(strTarget), m_strContent);
        if (bRenamed) {
            EXPECT_FALSE(Exists(strMoved + "/kvt1A2B.tmp"));
            ASSERT_EQ(::rename(strMoved.c_str(), m_strRecDir.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(m_strRecDir.c_str(), 0755), 0);
        }
    }
}

// The recording's directory refuses the removal after a copy: the take is saved, the user is
// to be told, and the file is emptied so that no later start offers it again.
TEST_F(CSaveJobTest, ARecordingThatCannotBeRemovedAfterTheCopyIsEmptied) {
    CScratchMount other;
    MOUNT_OR_SKIP(other, CScratchMount::EKind::Tmpfs, ScratchDir() + "/other", 4u << 20);
    MakeRecording(300000);
    if (!SetImmutable(m_strRecDir, true))
        GTEST_SKIP() << "cannot make a directory immutable here";
    CSaveControl control;
    const CSaveOutcome outcome = RunSaveJob(Request(other.Dir() + "/song.wav"), control);
    SetImmutable(m_strRecDir, false);
    ASSERT_TRUE(outcome.bSaved);
    EXPECT_EQ(ReadText(other.Dir() + "/song.wav"), m_strContent);
    EXPECT_FALSE(outcome.bRecordingRemoved);
    EXPECT_EQ(outcome.nRemoveErrno, EPERM);
    EXPECT_TRUE(outcome.bMarked);
    EXPECT_EQ(outcome.strRecordingPath, m_strTemp);
    EXPECT_EQ(FileSize(m_strTemp), 0u);
}

// The seam for other formats: a content step writes the part file with progress and cancel, a
// verify step reads it back; a failed check keeps the recording and leaves nothing.
TEST_F(CSaveJobTest, ContentAndVerifyStepsArePluggedIn) {
    MakeRecording(50000);
    const std::string strTarget = ScratchDir() + "/song.xyz";
    auto upper = [](const CSaveSource& src, int nPartFd, CSaveControl& control) {
        std::string str(src.nBytes, '\0');
        if (::pread(src.nFd, str.data(), str.size(), 0) != ssize_t(str.size()))
            return CSaveStatus::Errno(errno);
        str.insert(0, "XYZ!");
        control.SetProgress(0.5);
        if (::pwrite(nPartFd, str.data(), str.size(), 0) != ssize_t(str.size()))
            return CSaveStatus::Errno(errno);
        return CSaveStatus::Ok();
    };
    struct Case {
        const char* pszName;
        bool bCheckPasses;
    };
    for (const Case& c : {Case{"check fails", false}, Case{"check passes", true}}) {
        SCOPED_TRACE(c.pszName);
        CSaveRequest request = Request(strTarget);
        request.fnContent = upper;
        double fSeenAtVerify = -1;
        request.fnVerify = [&](const CSaveSource&, int nPartFd, CSaveControl& control) {
            fSeenAtVerify = control.Progress();
            char magic[4] = {};
            if (::pread(nPartFd, magic, 4, 0) != 4 || std::memcmp(magic, "XYZ!", 4) != 0 ||
                !c.bCheckPasses)
                return CSaveStatus::Failed("the file did not decode to the recording");
            return CSaveStatus::Ok();
        };
        CSaveControl control;
        const CSaveOutcome outcome = RunSaveJob(request, control);
        EXPECT_NEAR(fSeenAtVerify, 0.7, 1e-6) << "the content step's share is done";
        EXPECT_EQ(outcome.bSaved, c.bCheckPasses);
        EXPECT_FALSE(outcome.bRenamed);
        if (!c.bCheckPasses) {
            EXPECT_EQ(outcome.eStage, ESaveStage::Verify);
            EXPECT_EQ(outcome.status.strReason, "the file did not decode to the recording");
            EXPECT_FALSE(Exists(strTarget));
            EXPECT_EQ(ReadText(m_strTemp), m_strContent);
        } else {
            EXPECT_EQ(ReadText(strTarget), "XYZ!" + m_strContent);
            EXPECT_FALSE(Exists(m_strTemp));
        }
        EXPECT_TRUE(NoPartFiles(ScratchDir()));
    }
}

TEST_F(CSaveJobTest, OnlyOurOwnLeftPartFilesAreRemoved) {
    for (const char* pszName : {".kvt0123ABCD.part", ".kvt0123abcd.part", "kvt0123ABCD.part",
                                ".kvt0123ABC.part", ".kvt0123ABCD.part.wav", "song.part"})
        ASSERT_TRUE(WriteAll(ScratchDir() + "/" + pszName, "x"));
    ASSERT_EQ(::symlink("song.part", (ScratchDir() + "/.kvt89ABCDEF.part").c_str()), 0);
    // One that a running job holds.
    const std::string strHeld = ScratchDir() + "/.kvtFFFF0000.part";
    ASSERT_TRUE(WriteAll(strHeld, "x"));
    const int fd = ::open(strHeld.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_EQ(RemoveLeftSavePartFiles(ScratchDir()), 1);
    EXPECT_EQ(Entries(ScratchDir()),
              (std::set<std::string>{".kvt0123abcd.part", "kvt0123ABCD.part", ".kvt0123ABC.part",
                                     ".kvt0123ABCD.part.wav", "song.part", ".kvt89ABCDEF.part",
                                     ".kvtFFFF0000.part", "rec"}));
    ::close(fd);
}

} // namespace
