// The rules behind the Options dialog's fields, and the directory probe on real files.

#include "settings/OptionChecks.h"

#include "capture/CaptureRing.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The memory the ring really takes for each window the dialog accepts, and a dash for every
// other number (nothing is allocated for them).
TEST(FormatRamNeeded, ShowsTheMemoryOfTheRingAllocatedForTheWindow) {
    const struct {
        uint32_t nSecs;
        const char* pszText;
    } kCases[] = {
        {30, "5.05 MB"},
        {600, "100.94 MB"},
        {45, "7.57 MB"},
        {3, "0.50 MB"},
        // Below 3 seconds the ring keeps its 12 blocks, and the label says what they take.
        {1, "0.50 MB"},
        {2, "0.50 MB"},
        {0, "-"},
        {601, "-"},
        {4294967291u, "-"}, // a typed -5
        {2147483647u, "-"}, // a typed 99999999999
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatRamNeeded(c.nSecs), c.pszText) << c.nSecs;
    for (uint32_t nSecs = 1; nSecs <= kMaxWindowSecs; ++nSecs) {
        char szExpected[32];
        std::snprintf(szExpected, sizeof szExpected, "%.02f MB",
                      double(CCaptureRing::BlocksForSecs(nSecs)) * kBlockBytes / 1048576.0);
        ASSERT_EQ(FormatRamNeeded(nSecs), szExpected) << nSecs;
    }
}

TEST(AtoiUnsigned, ReadsTheLeadingNumberAsTheCLibraryDoes) {
    const struct {
        const char* pszText;
        uint32_t nValue;
    } kCases[] = {
        {"45abc", 45},
        {" \t\n\v\f\r30", 30},
        {"+7", 7},
        {"-5", 4294967291u},
        {"-1", 4294967295u},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"12 34", 12},
        {"007", 7},
        {"2147483647", 2147483647u},
        // Beyond the range of int: clamped, so a long number never wraps round to a small one.
        {"2147483648", 2147483647u},
        {"4294967297", 2147483647u},
        {"99999999999999999999999", 2147483647u},
        {"-2147483648", 2147483648u},
        {"-99999999999999999999999", 2147483648u},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(AtoiUnsigned(c.pszText), c.nValue) << '"' << c.pszText << '"';
}

TEST(BufferSecsValid, AdmitsOneToSixHundredUnsigned) {
    EXPECT_FALSE(BufferSecsValid(0));
    EXPECT_TRUE(BufferSecsValid(1));
    EXPECT_TRUE(BufferSecsValid(600));
    EXPECT_FALSE(BufferSecsValid(601));
    EXPECT_FALSE(BufferSecsValid(AtoiUnsigned("-5")));
    EXPECT_FALSE(BufferSecsValid(AtoiUnsigned("4294967297")));
}

TEST(ProbePath, PutsOneSeparatorBeforeTheName) {
    EXPECT_EQ(ProbePath("/home/u/Music", "test.txt"), "/home/u/Music/test.txt");
    EXPECT_EQ(ProbePath("/", "test.txt"), "/test.txt");
    EXPECT_EQ(ProbePath("rel", "test.txt"), "rel/test.txt");
    EXPECT_EQ(ProbePath("", "test.txt"), "/test.txt");
}

// The probe against real directories: what it reports and what it leaves behind.
class ProbeTest : public CPrivateEnvTest {
protected:
    fs::path Dir() const { return fs::path(ScratchDir()); }

    static std::set<std::string> Entries(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }
    static void WriteFile(const fs::path& path, const std::string& strBytes) {
        std::ofstream(path, std::ios::binary) << strBytes;
    }
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(ProbeTest, WritableDirectoryLeavesNothingBehind) {
    EXPECT_TRUE(ProbeDirectoryWritable(Dir().string()));
    EXPECT_TRUE(Entries(Dir()).empty());
}

TEST_F(ProbeTest, UsersTestFileIsNeverOpenedNorDeleted) {
    const std::string strBytes = "the user's own notes\n";
    WriteFile(Dir() / "test.txt", strBytes);
    ::chmod((Dir() / "test.txt").c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(::stat((Dir() / "test.txt").c_str(), &before), 0);

    EXPECT_TRUE(ProbeDirectoryWritable(Dir().string()));

    struct stat after {};
    ASSERT_EQ(::stat((Dir() / "test.txt").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Dir() / "test.txt"), strBytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Entries(Dir()), std::set<std::string>{"test.txt"});
}

TEST_F(ProbeTest, TestFileThatIsALinkIsNotFollowed) {
    // A dangling link named test.txt: creating through it would make a file elsewhere.
    fs::create_directory(Dir() / "elsewhere");
    fs::create_symlink(Dir() / "elsewhere" / "target", Dir() / "test.txt");

    EXPECT_TRUE(ProbeDirectoryWritable(Dir().string()));

    EXPECT_FALSE(fs::exists(Dir() / "elsewhere" / "target"));
    EXPECT_TRUE(fs::is_symlink(Dir() / "test.txt"));
    EXPECT_EQ(Entries(Dir()), (std::set<std::string>{"elsewhere", "test.txt"}));
}

TEST_F(ProbeTest, TestNameTakenByADirectoryStillShowsTheDirectoryWritable) {
    fs::create_directory(Dir() / "test.txt");
    WriteFile(Dir() / "test.txt" / "inside", "x");
    EXPECT_TRUE(ProbeDirectoryWritable(Dir().string()));
    EXPECT_EQ(Entries(Dir()), std::set<std::string>{"test.txt"});
    EXPECT_EQ(ReadFile(Dir() / "test.txt" / "inside"), "x");
}

TEST_F(ProbeTest, WriteOnlyDirectoryIsWritable) {
    // Creating a file needs write and search permission only.
    fs::create_directory(Dir() / "dropbox");
    ::chmod((Dir() / "dropbox").c_str(), 0300);
    EXPECT_TRUE(ProbeDirectoryWritable((Dir() / "dropbox").string()));
    ::chmod((Dir() / "dropbox").c_str(), 0700);
    EXPECT_TRUE(Entries(Dir() / "dropbox").empty());
}

TEST_F(ProbeTest, NoDirectoryThereFails) {
    WriteFile(Dir() / "plain", "a regular file");
    EXPECT_FALSE(ProbeDirectoryWritable((Dir() / "plain").string()));
    EXPECT_FALSE(ProbeDirectoryWritable((Dir() / "plain" / "sub").string()));
    EXPECT_FALSE(ProbeDirectoryWritable((Dir() / "missing").string()));
    // An empty text names no directory, whoever runs the probe: nothing is created at "/".
    EXPECT_FALSE(ProbeDirectoryWritable(""));
    EXPECT_FALSE(fs::exists("/test.txt"));
    EXPECT_EQ(ReadFile(Dir() / "plain"), "a regular file");
    EXPECT_EQ(Entries(Dir()), std::set<std::string>{"plain"});
}

} // namespace
