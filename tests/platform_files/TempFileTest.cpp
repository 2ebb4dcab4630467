// The temporary-file service: a new name in the directory, created exclusively, never through a
// planted link, and a clean refusal where no file can be made.

#include "platform/TempFile.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <sys/stat.h>

using namespace filetest;

namespace {

// "kvt", four upper-case hex digits, ".tmp".
bool IsTempName(const std::string& strName) {
    if (strName.size() != 11 || strName.compare(0, 3, "kvt") != 0 ||
        strName.compare(7, 4, ".tmp") != 0)
        return false;
    for (size_t i = 3; i < 7; ++i) {
        const char ch = strName[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')))
            return false;
    }
    return true;
}

class CTempFileTest : public CPrivateEnvTest {
protected:
    std::string Path(const std::string& strName) const { return ScratchDir() + "/" + strName; }
};

TEST_F(CTempFileTest, CreatesANewEmptyFileUnderThePrefix) {
    const mode_t nMask = ::umask(022);
    ::umask(nMask);
    std::string strFirst, strSecond, strThird;
    ASSERT_TRUE(GetTempFileName(ScratchDir(), "kvt", strFirst));
    ASSERT_TRUE(GetTempFileName(ScratchDir() + "/", "kvt", strSecond));
    ASSERT_TRUE(WriteAll(strFirst, "in use"));
    ASSERT_TRUE(GetTempFileName(ScratchDir(), "kvt", strThird));
    for (const std::string& strPath : {strFirst, strSecond, strThird})
        EXPECT_TRUE(strPath.rfind(ScratchDir() + "/", 0) == 0 &&
                    IsTempName(strPath.substr(ScratchDir().size() + 1)))
            << strPath;
    EXPECT_NE(strFirst, strSecond);
    EXPECT_NE(strThird, strFirst);
    EXPECT_NE(strThird, strSecond);
    EXPECT_EQ(ReadText(strFirst), "in use") << "an existing file is never taken again";

    struct stat st {};
    ASSERT_EQ(::lstat(strSecond.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~nMask);
}

// Every name but one is a dangling link into a directory of the attacker's choosing: the one
// free name is found, and no link is followed (the target directory stays empty). With that
// name taken too, the service gives up instead of following any of them.
TEST_F(CTempFileTest, WalksPastEveryTakenNameAndNeverFollowsALink) {
    const std::string strTargets = Path("targets");
    const std::string strDir = Path("recordings");
    ASSERT_EQ(::mkdir(strTargets.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strDir.c_str(), 0755), 0);
    for (unsigned n = 0; n < 0x10000; ++n) {
        if (n == 0x8000)
            continue;
        char szName[32];
        std::snprintf(szName, sizeof szName, "/kvt%04X.tmp", n);
        ASSERT_EQ(::symlink((strTargets + szName).c_str(), (strDir + szName).c_str()), 0);
    }

    std::string strPath = "unchanged";
    ASSERT_TRUE(GetTempFileName(strDir, "kvt", strPath));
    EXPECT_EQ(strPath, strDir + "/kvt8000.tmp");
    struct stat st {};
    ASSERT_EQ(::lstat(strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    strPath = "unchanged";
    errno = 0;
    EXPECT_FALSE(GetTempFileName(strDir, "kvt", strPath));
    EXPECT_EQ(errno, EEXIST) << "every name taken";
    EXPECT_EQ(strPath, "unchanged");
    EXPECT_EQ(::rmdir(strTargets.c_str()), 0) << "a link was followed";
}

// Runs GetTempFileName as an unprivileged user when the tests run as root (who may write
// anywhere), so that a directory's permissions mean what they say.
// nError is errno after a refusal.
bool CreateAsUser(const std::string& strDir, std::string& strPath, int& nError) {
    if (::geteuid() != 0) {
        const bool bCreated = GetTempFileName(strDir, "kvt", strPath);
        nError = errno;
        return bCreated;
    }
    struct Outcome {
        bool bCreated;
        int nError;
        char szPath[1024];
    };
    const auto outcome = RunInChild<Outcome>([&] {
        Outcome o{};
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return o;
        std::string strChildPath;
        o.bCreated = GetTempFileName(strDir, "kvt", strChildPath);
        o.nError = errno;
        std::snprintf(o.szPath, sizeof o.szPath, "%s", strChildPath.c_str());
        return o;
    });
    if (outcome && outcome->bCreated)
        strPath = outcome->szPath;
    nError = outcome ? outcome->nError : 0;
    return outcome && outcome->bCreated;
}

TEST_F(CTempFileTest, RefusesCleanlyWhereNoFileCanBeMade) {
    const std::string strReadOnly = Path("read-only");
    ASSERT_EQ(::mkdir(strReadOnly.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(strReadOnly.c_str(), 0555), 0);
    // The way down to it must be open to the unprivileged user.
    ASSERT_EQ(::chmod(ScratchDir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(ScratchDir().substr(0, ScratchDir().rfind('/')).c_str(), 0755), 0);
    ASSERT_TRUE(WriteAll(Path("plain.txt"), ""));

    const struct {
        const char* pszName;
        std::string strDir;
        int nError; // the reason the caller is told
    } kCases[] = {{"missing", Path("missing"), ENOENT},
                  {"missing parent", Path("missing/deeper"), ENOENT},
                  {"a file", Path("plain.txt"), ENOTDIR},
                  {"empty", "", EINVAL},
                  {"not writable", strReadOnly, EACCES}};
    for (const auto& c : kCases) {
        std::string strPath = "unchanged";
        int nError = 0;
        EXPECT_FALSE(CreateAsUser(c.strDir, strPath, nError)) << c.pszName;
        EXPECT_EQ(nError, c.nError) << c.pszName << ": " << std::strerror(nError);
        EXPECT_EQ(strPath, "unchanged") << c.pszName;
    }
    EXPECT_FALSE(Exists(Path("missing")));
    EXPECT_EQ(::rmdir(strReadOnly.c_str()), 0) << "the read-only directory is empty";
}

} // namespace
