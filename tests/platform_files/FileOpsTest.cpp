// The save step's file operations on real files: a move that never replaces, deletion and
// flushing.

#include "platform/FileOps.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <tuple>

using namespace filetest;

namespace {

// Each test works on real files under ScratchDir() and checks both the returned bool and what is
// left on disk. The move is run through MoveFileNoReplace and fileops_detail::MoveByLink with one
// shared table of targets, so both are held to the same results. A separate test takes its source
// from a second file system, which OtherFileSystemDir looks for, and is skipped when none is
// found. The remaining tests cover file identity, and deletion and flushing of a file that is
// first there and then gone.
class CFileOpsTest : public CPrivateEnvTest {
protected:
    std::string Path(const std::string& strName) const { return ScratchDir() + "/" + strName; }
};

// A directory on another file system than the scratch directory, or empty when there is none
// to write to.
std::string OtherFileSystemDir(const std::string& strScratch) {
    struct stat scratch {
    }, other{};
    if (::stat(strScratch.c_str(), &scratch) != 0)
        return {};
    for (const char* pszBase : {"/dev/shm", "/run/user", "/tmp", "/var/tmp"}) {
        // mkdtemp overwrites the six X's in place, so each base gets its own writable string.
        std::string strDir = std::string(pszBase) + "/vantorel-xdev-XXXXXX";
        if (::mkdtemp(strDir.data()) == nullptr)
            continue;
        // Differing st_dev values mean different file systems. If the scratch directory is itself
        // on /tmp, the /tmp candidate has the same number and is removed again. A directory that
        // is returned stays on disk, and the caller must remove it.
        if (::stat(strDir.c_str(), &other) == 0 && other.st_dev != scratch.st_dev)
            return strDir;
        ::rmdir(strDir.c_str());
    }
    return {};
}

// One target situation and the expected result: bMoves is true only for the row where the name is
// free and its directory exists.
struct MoveCase {
    const char* pszName;
    bool bTargetExists;
    bool bTargetDirMissing;
    bool bMoves;
};

// GoogleTest finds this overload by argument type and shows the name in its messages.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.pszName;
}

enum class MoveWay { Rename, Link };

void PrintTo(MoveWay way, std::ostream* os) {
    *os << (way == MoveWay::Rename ? "Rename" : "Link");
}

class CMoveTest : public CFileOpsTest,
                  public ::testing::WithParamInterface<std::tuple<MoveCase, MoveWay>> {};

// Both the rename-without-replace and the link-and-unlink fallback behave the same.
TEST_P(CMoveTest, MovesOnlyToAFreeName) {
    const MoveCase& c = std::get<0>(GetParam());
    // Both functions must keep the same signature, or this conditional no longer yields one
    // callable type.
    const auto move =
        std::get<1>(GetParam()) == MoveWay::Rename ? MoveFileNoReplace : fileops_detail::MoveByLink;
    const std::string strSrc = Path("kvt0001.tmp");
    // Nothing creates "missing", so the target has no parent directory.
    const std::string strDst = c.bTargetDirMissing ? Path("missing/song.wav") : Path("song.wav");
    ASSERT_TRUE(WriteAll(strSrc, "recording"));
    if (c.bTargetExists) {
        ASSERT_TRUE(WriteAll(strDst, "older song"));
    }

    EXPECT_EQ(move(strSrc, strDst), c.bMoves);
    if (c.bMoves) {
        EXPECT_FALSE(Exists(strSrc));
        EXPECT_EQ(ReadText(strDst), "recording");
    } else {
        EXPECT_EQ(ReadText(strSrc), "recording");
        EXPECT_EQ(Exists(strDst), c.bTargetExists);
        // The two texts differ so that a replaced target would show. With no target, ReadText is
        // expected to give an empty string.
        EXPECT_EQ(ReadText(strDst), c.bTargetExists ? "older song" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CMoveTest,
    ::testing::Combine(::testing::Values(MoveCase{"FreeName", false, false, true},
                                         MoveCase{"ExistingTarget", true, false, false},
                                         MoveCase{"MissingDirectory", false, true, false}),
                       ::testing::Values(MoveWay::Rename, MoveWay::Link)),
    [](const auto& info) {
        // Test names must be unique within the suite, so the way is appended, as in
        // ExistingTargetLink.
        return std::string(std::get<0>(info.param).pszName) +
               (std::get<1>(info.param) == MoveWay::Rename ? "Rename" : "Link");
    });

// Across file systems the move refuses and changes nothing (the save job copies instead).
TEST_F(CFileOpsTest, AcrossFileSystemsTheMoveFails) {
    const std::string strOther = OtherFileSystemDir(ScratchDir());
    if (strOther.empty())
        GTEST_SKIP() << "no second file system to write to";
    const std::string strSrc = strOther + "/kvt0002.tmp";
    const std::string strDst = Path("song.wav");
    ASSERT_TRUE(WriteAll(strSrc, "recording"));

    EXPECT_FALSE(MoveFileNoReplace(strSrc, strDst));
    // This call reuses the source, which the refused move before it must have left in place.
    EXPECT_FALSE(fileops_detail::MoveByLink(strSrc, strDst));
    EXPECT_EQ(ReadText(strSrc), "recording");
    EXPECT_FALSE(Exists(strDst));
    ::unlink(strSrc.c_str());
    ::rmdir(strOther.c_str());
}

TEST_F(CFileOpsTest, SameFileIsTheSameInodeHoweverThePathIsWritten) {
    const std::string strTemp = Path("kvt0007.tmp");
    ASSERT_TRUE(WriteAll(strTemp, "recording"));
    ASSERT_TRUE(WriteAll(Path("twin.wav"), "recording"));
    ASSERT_EQ(::link(strTemp.c_str(), Path("hardlink.wav").c_str()), 0);
    ASSERT_EQ(::symlink(strTemp.c_str(), Path("symlink.wav").c_str()), 0);
    // "sub" has to exist for the "sub/.." spelling to resolve, and it also serves as the directory
    // case.
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    struct SCase {
        std::string strOther;
        bool bSame;
    };
    for (const SCase& c : {
             SCase{strTemp, true},
             SCase{ScratchDir() + "/./kvt0007.tmp", true},
             SCase{ScratchDir() + "//kvt0007.tmp", true},
             SCase{ScratchDir() + "/sub/../kvt0007.tmp", true},
             SCase{Path("hardlink.wav"), true},
             SCase{Path("symlink.wav"), true},
             SCase{Path("twin.wav"), false}, // the same bytes in another file
             SCase{Path("missing.wav"), false},
             SCase{Path("sub"), false},
         }) {
        EXPECT_EQ(IsSameFile(strTemp, c.strOther), c.bSame) << c.strOther;
    }
    // Equal path strings are not enough: a missing file does not count as the same as itself.
    EXPECT_FALSE(IsSameFile(Path("missing.wav"), Path("missing.wav")));
}

TEST_F(CFileOpsTest, DeleteAndSyncReportWhetherTheFileWasThere) {
    const std::string strPath = Path("kvt0006.tmp");
    ASSERT_TRUE(WriteAll(strPath, "recording"));
    EXPECT_TRUE(SyncFile(strPath));
    EXPECT_TRUE(DeleteFile(strPath));
    EXPECT_FALSE(Exists(strPath));
    // The file is already gone, so the same two calls must now report false.
    EXPECT_FALSE(DeleteFile(strPath));
    EXPECT_FALSE(SyncFile(strPath));
}

} // namespace
