/*
 * Checks reading and writing of the settings against real files in a private configuration
 * directory and a private home. A test puts a file in place, by hand with WriteSettingsFile or
 * through the RegWrite calls, then reads it back with the RegRead calls for single values or with
 * ReadStartupSettings, which replaces missing or unusable values by defaults. Expected failures
 * leave the output variable as it was, so many cases preset it to a value they would notice. The
 * cases that need a read-only or full file system run in a forked child, which reports through a
 * bit mask in its exit code.
 */
#include "settings/Settings.h"
#include "platform/SettingsStore.h"
#include "tests/support/TestEnv.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A private configuration directory (from CPrivateEnvTest) and a private home directory, so that
// the user's Music directory is created, if at all, inside the test's scratch area.
class CSettingsTest : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        // qgetenv returns an empty array both for an unset HOME and for an empty one, so a
        // separate flag tells TearDown whether to restore the value or remove the variable.
        m_bHadHome = qEnvironmentVariableIsSet("HOME");
        m_oldHome = qgetenv("HOME");
        m_strHome = ScratchDir() + "/home";
        fs::create_directories(m_strHome);
        qputenv("HOME", QByteArray::fromStdString(m_strHome));
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: HOME goes back first, then the base class takes
        // down its own environment.
        if (m_bHadHome)
            qputenv("HOME", m_oldHome);
        else
            qunsetenv("HOME");
        CPrivateEnvTest::TearDown();
    }

    // The settings file written by hand, as a user or another program might leave it. QSettings
    // re-reads a file it has cached only when its size or time changed, so every file written
    // here gets a time of its own, as an edit some seconds later would.
    void WriteSettingsFile(const std::string& strContents) {
        // An ofstream creates a missing file but not a missing directory, and a fresh test has no
        // directory for the store yet.
        fs::create_directories(fs::path(SettingsFile()).parent_path());
        // The temporary stream closes at the end of this statement. The time must be set after
        // that, because a later flush would stamp the file with the current time again.
        std::ofstream(SettingsFile(), std::ios::binary | std::ios::trunc) << strContents;
        // The counter rises before use, so the first file is dated one second ahead, the second
        // two. Files of equal size, such as those holding 1.5 and 1e3 in the number cases, then
        // still differ in time.
        fs::last_write_time(SettingsFile(), fs::file_time_type::clock::now() +
                                                std::chrono::seconds(++m_nFilesWritten));
    }
    // Gives the raw bytes on disk, past any cache of the settings library; a missing file gives an
    // empty string.
    std::string SettingsFileText() const {
        std::ifstream file(SettingsFile(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Runs fnChild in a child process with a mount namespace of its own, so that it can mount
    // file systems over the test's directories without touching anyone else's view. The result
    // is the child's exit code, or nothing when this system does not allow it (not root, no
    // mount namespaces): such a test is skipped.
    static std::optional<int> RunWithPrivateMounts(const std::function<int()>& fnChild) {
        // The child works on a copy of the test's memory. A failed EXPECT in it would be recorded
        // only in that copy, so fnChild has to report through its return value.
        const pid_t pid = ::fork();
        if (pid < 0)
            return std::nullopt;
        // The child leaves through _exit on each path, so it neither returns into the test runner
        // nor runs the exit handlers and buffer flushes inherited from the parent.
        if (pid == 0) {
            // A new namespace can still share mount events with the old one. Making the whole tree
            // private first keeps the child's mounts from spreading back to the rest of the
            // system.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(kCannotMount);
            ::_exit(fnChild());
        }
        int nStatus = 0;
        if (::waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) ||
            WEXITSTATUS(nStatus) == kCannotMount)
            return std::nullopt;
        // Only the low eight bits of an exit code reach the parent, so a fault mask has to stay
        // within 0 to 255.
        return WEXITSTATUS(nStatus);
    }
    // Exit code by which the child says that a mount was refused; RunWithPrivateMounts turns it
    // into an empty result.
    static constexpr int kCannotMount = 125;

    std::string m_strHome;

private:
    // Number of files written by hand in this test, used as seconds added to the file time.
    int m_nFilesWritten = 0;
    QByteArray m_oldHome;
    bool m_bHadHome = false;
};

TEST_F(CSettingsTest, StoreLiesUnderTheConfigurationDirectoryAsQuenbrookVantorel) {
    EXPECT_EQ(StoreLocation(), SettingsFile());
    // Found without the settings library, it is still the file that library uses.
    EXPECT_EQ(StoreLocation(),
              QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quenbrook", "Vantorel")
                  .fileName()
                  .toStdString());
}

TEST_F(CSettingsTest, FirstStartGivesTheDefaultsAndWritesNothing) {
    const CStartupSettings settings = ReadStartupSettings();
    EXPECT_EQ(settings.strRecordingDirectory, m_strHome + "/Music");
    EXPECT_EQ(settings.nAutoShutoff, 10u);
    EXPECT_EQ(settings.nWindowSecs, 30u);
    EXPECT_FALSE(fs::exists(ConfigDir() + "/Quenbrook")) << "start-up must not write the store";
    // Stricter than the line before: a lock file or a temporary file left beside the store would
    // fail here too.
    EXPECT_TRUE(fs::is_empty(ConfigDir()));
}

TEST_F(CSettingsTest, EachValueRoundTripsThroughTheFile) {
    // The non-ASCII letter tests the encoding, and the comma tests the quoting: an unquoted comma
    // in this file format would turn the text into a list.
    const std::string strDir = "/home/u/Müsik, live/";
    ASSERT_TRUE(RegWriteString(kRegRecordingDirectory, strDir.c_str()));
    ASSERT_TRUE(RegWriteDword(kRegAutoShutoff, 1440));
    ASSERT_TRUE(RegWriteDword(kRegWindowSecs, 45));

    std::string strRead;
    ASSERT_TRUE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_EQ(strRead, strDir) << "a directory keeps its trailing separator";
    // One variable serves both reads, so the second has to replace 1440 by 45.
    uint32_t nRead = 0;
    ASSERT_TRUE(RegReadDword(kRegAutoShutoff, nRead));
    EXPECT_EQ(nRead, 1440u);
    ASSERT_TRUE(RegReadDword(kRegWindowSecs, nRead));
    EXPECT_EQ(nRead, 45u);

    const CStartupSettings settings = ReadStartupSettings();
    EXPECT_EQ(settings.strRecordingDirectory, strDir);
    EXPECT_EQ(settings.nAutoShutoff, 1440u);
    EXPECT_EQ(settings.nWindowSecs, 45u);

    // Synced before each write returned: the file on disk holds all three.
    const std::string strFile = SettingsFileText();
    EXPECT_NE(strFile.find("AutoShutoff=1440"), std::string::npos) << strFile;
    EXPECT_NE(strFile.find("WindowSecs=45"), std::string::npos) << strFile;
    // Only the key is looked for, since the value is stored in quotes because of its comma.
    EXPECT_NE(strFile.find("RecordingDirectory="), std::string::npos) << strFile;
}

TEST_F(CSettingsTest, ValuesWrittenByAnEarlierRunAreReadFromTheFile) {
    // As the program itself leaves the file; read back here without this run having written.
    WriteSettingsFile("[General]\nRecordingDirectory=C:\\\\Rec\\\\\nAutoShutoff=5\n"
                      "WindowSecs=600\n");
    const CStartupSettings settings = ReadStartupSettings();
    EXPECT_EQ(settings.strRecordingDirectory, "C:\\Rec\\");
    EXPECT_EQ(settings.nAutoShutoff, 5u);
    EXPECT_EQ(settings.nWindowSecs, 600u);
}

TEST_F(CSettingsTest, NumbersReadAsAnyWholeNumberThatFits32Bits) {
    struct SCase {
        const char* pszStored;
        std::optional<uint32_t> nRead;
    };
    // 4294967295 is the largest 32-bit value; one more must be refused, where a wrapping
    // conversion would give 0. 007 is decimal, not octal. An unquoted comma makes a list, and the
    // @ forms are the settings library's notation for other value types, so none of these counts
    // as a number even when digits are inside.
    const SCase cases[] = {
        {"0", 0u},
        {"4294967295", 4294967295u},
        {"007", 7u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
        {"1, 2", std::nullopt},
        {"\"\"", std::nullopt},
        {"", std::nullopt},
        {"@ByteArray(12)", std::nullopt},
        {"@Invalid()", std::nullopt},
        {"true", std::nullopt},
    };
    for (const SCase& c : cases) {
        WriteSettingsFile(std::string("[General]\nWindowSecs=") + c.pszStored + "\n");
        // No case stores 12345, so finding it afterwards proves that a refused value left the
        // variable alone.
        uint32_t nRead = 12345;
        const bool bRead = RegReadDword(kRegWindowSecs, nRead);
        EXPECT_EQ(bRead, c.nRead.has_value()) << c.pszStored;
        EXPECT_EQ(nRead, c.nRead.value_or(12345)) << c.pszStored << ": set only when read";
    }
}

TEST_F(CSettingsTest, TextsReadUpTo260CharactersAndNeverEmpty) {
    struct SCase {
        std::string strStored;
        std::optional<std::string> strRead;
    };
    // One slash and 259 letters make exactly 260 characters, the longest text accepted.
    const std::string str260 = "/" + std::string(259, 'd');
    // 260 two-byte characters: 520 bytes of UTF-8, still 260 characters.
    std::string strUtf8;
    for (int i = 0; i < 260; ++i)
        strUtf8 += "\u00e9";
    // The limit counts characters, not bytes: 260 two-byte letters pass, and one more character of
    // any size fails. Cutting at 500 bytes leaves 250 whole letters, which a limit of 260 bytes
    // would refuse. Unquoted, "a, b" is a list and not a text. The last case begins with an
    // escaped zero byte, so nothing is left before it and the text counts as empty.
    const SCase cases[] = {
        {"/srv/rec", std::string("/srv/rec")},
        {"/srv/rec/", std::string("/srv/rec/")},
        {"\"/srv/a, b\"", std::string("/srv/a, b")},
        {str260, str260},
        {strUtf8, strUtf8},
        {str260 + "d", std::nullopt},
        {strUtf8 + "x", std::nullopt},
        {strUtf8.substr(0, 500), strUtf8.substr(0, 500)},
        {"", std::nullopt},
        {"a, b", std::nullopt},
        {"@ByteArray(/srv/rec)", std::nullopt},
        {"\\0/srv/rec", std::nullopt},
    };
    for (const SCase& c : cases) {
        WriteSettingsFile("[General]\nRecordingDirectory=" + c.strStored + "\n");
        std::string strRead = "unchanged";
        const bool bRead = RegReadString(kRegRecordingDirectory, strRead);
        EXPECT_EQ(bRead, c.strRead.has_value()) << c.strStored;
        EXPECT_EQ(strRead, c.strRead.value_or("unchanged")) << c.strStored;
    }
}

TEST_F(CSettingsTest, TextStopsAtItsFirstZeroByte) {
    // The file holds a backslash and the digit 0, which the settings library turns into a zero
    // byte. The escape ends at the t, as that is no octal digit.
    WriteSettingsFile("[General]\nRecordingDirectory=/srv/rec\\0tail\n");
    std::string strRead;
    ASSERT_TRUE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_EQ(strRead, "/srv/rec");
}

// The writes succeed even for texts the read refuses; the limit is applied on reading. With 261
// characters stored the read fails, with 260 it succeeds, and a refused text sends start-up to the
// default directory.
TEST_F(CSettingsTest, EmptyOrOversizedDirectoryWrittenBecomesTheDefaultAtNextStart) {
    ASSERT_TRUE(RegWriteString(kRegRecordingDirectory, ""));
    std::string strRead = "unchanged";
    EXPECT_FALSE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_EQ(ReadStartupSettings().strRecordingDirectory, DefaultRecordingDirectory());

    ASSERT_TRUE(RegWriteString(kRegRecordingDirectory, std::string(261, 'x').c_str()));
    EXPECT_FALSE(RegReadString(kRegRecordingDirectory, strRead));
    ASSERT_TRUE(RegWriteString(kRegRecordingDirectory, std::string(260, 'x').c_str()));
    EXPECT_TRUE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_EQ(strRead, std::string(260, 'x'));
}

TEST_F(CSettingsTest, StartupTakesOnlyNumbersInTheirRanges) {
    struct SCase {
        const char* pszAutoShutoff;
        const char* pszWindowSecs;
        uint32_t nAutoShutoff;
        uint32_t nWindowSecs;
    };
    // Both ends of each range are tried: 1 to 1440 for the shut-off and 1 to 600 for the window.
    // One step outside, at 0, 1441 or 601, gives the defaults 10 and 30, not the nearest limit. In
    // the last case the texts already fail to read as numbers.
    const SCase cases[] = {
        {"1", "1", 1, 1},        {"1440", "600", 1440, 600},      {"0", "0", 10, 30},
        {"1441", "601", 10, 30}, {"4294967295", "24348", 10, 30}, {"-5", "abc", 10, 30},
    };
    for (const SCase& c : cases) {
        WriteSettingsFile(std::string("[General]\nAutoShutoff=") + c.pszAutoShutoff +
                          "\nWindowSecs=" + c.pszWindowSecs + "\n");
        const CStartupSettings settings = ReadStartupSettings();
        EXPECT_EQ(settings.nAutoShutoff, c.nAutoShutoff) << c.pszAutoShutoff;
        EXPECT_EQ(settings.nWindowSecs, c.nWindowSecs) << c.pszWindowSecs;
    }
    // The range is start-up's: the read itself takes any whole number.
    WriteSettingsFile("[General]\nWindowSecs=0\n");
    // Preset to something other than 0, so that the 0 expected below must come from the file.
    uint32_t nRead = 99;
    EXPECT_TRUE(RegReadDword(kRegWindowSecs, nRead));
    EXPECT_EQ(nRead, 0u);
}

std::string RandomBytes(size_t nBytes) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Each call
    // starts the sequence afresh: the 300 bytes used further down equal the first 300 of the 4096.
    std::mt19937 random(7);
    std::string str(nBytes, '\0');
    for (char& c : str)
        c = static_cast<char>(random());
    return str;
}

TEST_F(CSettingsTest, BinarySettingsFileGivesTheDefaults) {
    WriteSettingsFile(RandomBytes(4096));
    std::string strRead;
    uint32_t nRead = 0;
    EXPECT_FALSE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_FALSE(RegReadDword(kRegAutoShutoff, nRead));
    EXPECT_FALSE(RegReadDword(kRegWindowSecs, nRead));
    const CStartupSettings settings = ReadStartupSettings();
    EXPECT_EQ(settings.strRecordingDirectory, DefaultRecordingDirectory());
    EXPECT_EQ(settings.nAutoShutoff, 10u);
    EXPECT_EQ(settings.nWindowSecs, 30u);

    // Changing a setting replaces the unreadable file with one that holds the new value.
    ASSERT_TRUE(RegWriteDword(kRegWindowSecs, 45));
    // Read through start-up, so the new value must have survived as an in-range number in a file
    // that parses again.
    EXPECT_EQ(ReadStartupSettings().nWindowSecs, 45u);
}

TEST_F(CSettingsTest, GarbageInTheFileSpoilsOnlyTheValuesItTouches) {
    // The good number stands ahead of the garbage and must survive it. The two other keys are
    // present but hold bytes that make no usable value, so each falls back on its own.
    WriteSettingsFile("[General]\nWindowSecs=12\nAutoShutoff=\x01\x02\xfe\xff\n" +
                      RandomBytes(4096) + "\nRecordingDirectory=" + RandomBytes(300) + "\n");
    const CStartupSettings settings = ReadStartupSettings();
    EXPECT_EQ(settings.nWindowSecs, 12u);
    EXPECT_EQ(settings.nAutoShutoff, 10u);
    EXPECT_EQ(settings.strRecordingDirectory, DefaultRecordingDirectory());
}

TEST_F(CSettingsTest, WritesFailWhenTheConfigurationDirectoryCannotBeCreated) {
    // A regular file where the Quenbrook directory belongs: no permission bit matters, so
    // this holds for root as well.
    std::ofstream(ConfigDir() + "/Quenbrook") << "in the way";
    EXPECT_FALSE(RegWriteString(kRegRecordingDirectory, "/srv/rec"));
    EXPECT_FALSE(RegWriteDword(kRegAutoShutoff, 20));
    EXPECT_FALSE(RegWriteDword(kRegWindowSecs, 45));
    std::string strRead;
    uint32_t nRead = 0;
    // With a plain file in the directory's place there can be no store beneath it, so reads fail
    // as well.
    EXPECT_FALSE(RegReadString(kRegRecordingDirectory, strRead));
    EXPECT_FALSE(RegReadDword(kRegAutoShutoff, nRead));
    EXPECT_FALSE(RegReadDword(kRegWindowSecs, nRead));
    // The default 30 and not 45: a value whose write failed must not live on in memory and show up
    // in later reads.
    EXPECT_EQ(ReadStartupSettings().nWindowSecs, 30u);
}

TEST_F(CSettingsTest, WritesFailOnAReadOnlyFileSystemAndTheOldValuesStay) {
    const std::string strConfig = ConfigDir();
    const std::optional<int> nResult = RunWithPrivateMounts([&] {
        // The empty tmpfs hides the real configuration directory for the child alone. A read-only
        // mount stops root too, which permission bits would not.
        if (::mount("tmpfs", strConfig.c_str(), "tmpfs", 0, "size=64k") != 0)
            return int{kCannotMount};
        fs::create_directories(strConfig + "/Quenbrook");
        std::ofstream(strConfig + "/Quenbrook/Vantorel.conf") << "[General]\nWindowSecs=45\n";
        // The store has to be in place before this step, as nothing can be created once the mount
        // is read-only.
        if (::mount(nullptr, strConfig.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return int{kCannotMount};
        int nFaults = 0;
        uint32_t nRead = 0;
        nFaults |= RegWriteDword(kRegWindowSecs, 90) ? 1 : 0;
        nFaults |= RegWriteString(kRegRecordingDirectory, "/srv/rec") ? 2 : 0;
        // The condition takes in the whole && expression: the read must succeed and give 45,
        // otherwise bit 4 is set.
        nFaults |= RegReadDword(kRegWindowSecs, nRead) && nRead == 45 ? 0 : 4;
        nFaults |= ReadStartupSettings().nWindowSecs == 45 ? 0 : 8;
        return nFaults;
    });
    if (!nResult)
        GTEST_SKIP() << "no private mounts here";
    EXPECT_EQ(*nResult, 0) << "fault bits: 1/2 a write reported success, 4/8 old value lost";
}

TEST_F(CSettingsTest, WriteFailsOnAFullFileSystemAndLaterReadsStillSeeTheOldValue) {
    const std::string strConfig = ConfigDir();
    const std::optional<int> nResult = RunWithPrivateMounts([&] {
        // Small enough to be filled by the loop below, yet with room for the directory and the
        // first settings file.
        if (::mount("tmpfs", strConfig.c_str(), "tmpfs", 0, "size=16k") != 0)
            return int{kCannotMount};
        fs::create_directories(strConfig + "/Quenbrook");
        std::ofstream(strConfig + "/Quenbrook/Vantorel.conf") << "[General]\nWindowSecs=45\n";
        // Fill every free block; the store still looks writable.
        {
            std::ofstream fill(strConfig + "/fill", std::ios::binary);
            const std::string strChunk(4096, 'f');
            // The flush hands each chunk to the kernel at once, so a full disk shows in the
            // stream's state and ends the loop. The 64 rounds, 256 KiB in all, are far more than
            // the mount can hold.
            for (int i = 0; i < 64 && fill; ++i)
                fill << strChunk << std::flush;
        }
        // Seven bits are used, 1 to 64, so the sum is at most 127 and fits an exit code.
        int nFaults = 0;
        uint32_t nRead = 0;
        nFaults |= RegWriteDword(kRegWindowSecs, 90) ? 1 : 0;
        nFaults |= RegReadDword(kRegWindowSecs, nRead) && nRead == 45 ? 0 : 2;
        nFaults |= RegWriteDword(kRegAutoShutoff, 20) ? 4 : 0;
        // This key was never in the file, so a successful read could only come from the failed
        // write.
        nFaults |= RegReadDword(kRegAutoShutoff, nRead) ? 8 : 0;
        // Space again: the next write stores its own value, not the failed ones.
        fs::remove(strConfig + "/fill");
        // A pending 90 or 20 kept from the failed writes would reach the disk together with this
        // one; the next two checks look for exactly that.
        nFaults |= RegWriteString(kRegRecordingDirectory, "/srv/rec") ? 0 : 16;
        nFaults |= RegReadDword(kRegWindowSecs, nRead) && nRead == 45 ? 0 : 32;
        nFaults |= RegReadDword(kRegAutoShutoff, nRead) ? 64 : 0;
        return nFaults;
    });
    if (!nResult)
        GTEST_SKIP() << "no private mounts here";
    EXPECT_EQ(*nResult, 0) << "fault bits: 1/4 success reported, 2/8/32/64 a failed write "
                              "showed through, 16 no recovery";
}

TEST(CStripTrailingBackslash, RemovesOneTrailingSeparatorButKeepsTheRoot) {
    struct SCase {
        const char* pszIn;
        const char* pszOut;
    };
    const SCase cases[] = {
        {"C:\\", "C:"},   {"D:\\Tools\\Rec\\", "D:\\Tools\\Rec"},
        {"a\\\\", "a\\"}, {"", ""},
        {"abc", "abc"},   {"/", "/"},
        {"a//", "a/"},    {"/home/u/Music/", "/home/u/Music"},
        {"//", "/"},      {"/srv/rec", "/srv/rec"},
    };
    for (const SCase& c : cases) {
        std::string str = c.pszIn;
        StripTrailingBackslash(str);
        EXPECT_EQ(str, c.pszOut) << '"' << c.pszIn << '"';
    }
}

TEST_F(CSettingsTest, DefaultDirectoryIsMusicCreatedWhenMissingNeverTheProgramsOwn) {
    // This test program lies in the build tree, a directory it may write to: recordings made
    // there would go with the next clean rebuild.
    const std::string strProgram = fs::read_symlink("/proc/self/exe").parent_path().string();
    // A precondition: were the program's directory not writable, code that preferred it would pass
    // this test unnoticed.
    ASSERT_EQ(::access(strProgram.c_str(), W_OK), 0);
    // SetUp makes the home without a Music directory, so the one found below was created by the
    // call in between.
    EXPECT_FALSE(fs::exists(m_strHome + "/Music"));
    EXPECT_EQ(DefaultRecordingDirectory(), m_strHome + "/Music");
    EXPECT_TRUE(fs::is_directory(m_strHome + "/Music"));
    EXPECT_EQ(DefaultRecordingDirectory(), m_strHome + "/Music") << "an existing one";
}

TEST_F(CSettingsTest, DefaultDirectoryFollowsTheUsersOwnMusicDirectory) {
    // The $HOME in this file stands for the private home set in SetUp, so Tunes is expected there
    // and has to be created like Music.
    std::ofstream(ConfigDir() + "/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    EXPECT_EQ(DefaultRecordingDirectory(), m_strHome + "/Tunes");
    EXPECT_TRUE(fs::is_directory(m_strHome + "/Tunes"));
}

TEST_F(CSettingsTest, DefaultDirectoryIsHomeWhenMusicCannotBeCreated) {
    // The file keeps a directory of that name from being made, for root too, and the home
    // directory itself is the fallback.
    std::ofstream(m_strHome + "/Music") << "a file in the way";
    EXPECT_EQ(DefaultRecordingDirectory(), m_strHome);
}

TEST_F(CSettingsTest, AStoredDirectoryIsKeptWhateverTheDefault) {
    // The test does not create this directory, so a stored path is expected back even when nothing
    // exists there yet.
    const std::string strChosen = ScratchDir() + "/chosen";
    ASSERT_TRUE(RegWriteString(kRegRecordingDirectory, strChosen.c_str()));
    EXPECT_EQ(ReadStartupSettings().strRecordingDirectory, strChosen);
    // Working out the default creates Music as a side effect, so it may be done only when no
    // stored directory is usable.
    EXPECT_FALSE(fs::exists(m_strHome + "/Music")) << "the default was built all the same";
}

} // namespace
