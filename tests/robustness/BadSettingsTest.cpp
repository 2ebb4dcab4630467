// The real program against settings files that no version of it ever wrote: garbage, binary
// bytes, numbers out of every range, a directory of 10,000 characters, lists, an empty file, a
// directory where the file should be, and a value whose encoded form claims gigabytes. In every
// case the program starts on the private Xvfb display (its window "Quenbrook Vantorel"
// appears), keeps running, says nothing on the terminal, closes with status 0 when Escape is
// pressed (a real key through XTEST, as a user types it), and leaves the settings file as it was:
// nothing is written at start-up or on close.

#include "tests/support/e2e/E2e.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using namespace e2e;

constexpr int kWindowTimeoutSecs = 30;
constexpr int kKeepRunningMs = 2000;
constexpr int kCloseTimeoutMs = 15000;

// A directory or a FIFO in place of the file is no settings file: the program says so once, in
// a box over its window, and starts with the defaults.
enum class EForm { File, Directory, Fifo };

struct CBadSettingsCase {
    const char* pszName;
    EForm eForm;
    QByteArray content;
};

// Failure messages name the case, not its bytes.
void PrintTo(const CBadSettingsCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

QByteArray BinaryBytes() {
    // Every byte value, then a fixed pseudo-random run: zero bytes, 0xFF, broken UTF-8, CR alone.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    uint32_t nState = 12345;
    for (int i = 0; i < 4096; ++i) {
        nState = nState * 1103515245u + 12345u;
        bytes.append(static_cast<char>(nState >> 24));
    }
    return bytes;
}

QByteArray Ini(const QByteArray& body) {
    return "[General]\n" + body;
}

const CBadSettingsCase kCases[] = {
    {"GarbageText", EForm::File,
     "this is not a settings file\n[[[General\n=== = =\nRecordingDirectory\n"
     "AutoShutoff==x\n\\\\\"unterminated\n[General\nWindowSecs\n"},
    {"BinaryBytes", EForm::File, BinaryBytes()},
    {"HugeValues", EForm::File, Ini("WindowSecs=99999999999999\nAutoShutoff=-5\n")},
    {"DirectoryOf10000Characters", EForm::File,
     Ini("RecordingDirectory=/" + QByteArray(9999, 'd') + "\n")},
    {"ValuesThatAreLists", EForm::File,
     Ini("RecordingDirectory=a, b, c\nAutoShutoff=1, 2\nWindowSecs=30, 40\n")},
    {"EmptyFile", EForm::File, QByteArray()},
    {"DirectoryInPlaceOfTheFile", EForm::Directory, QByteArray()},
    // Opening a FIFO waits for a writer: a program that did would hang before its window.
    {"FifoInPlaceOfTheFile", EForm::Fifo, QByteArray()},
    // An encoded value whose length field asks for about 60 GB: the settings library tries that
    // allocation, which fails, and must go on without the value.
    {"EncodedValueClaimingGigabytes", EForm::File,
     Ini("AutoShutoff=@Variant(\\0\\0\\0\\[\tx3\\0\\0\\0\\x14)\nWindowSecs=20\n")},
};

class CBadSettingsTest : public ::testing::TestWithParam<CBadSettingsCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "runs on the test services' display";
        m_home = CPrivateHome(m_tmp.path());
        ASSERT_TRUE(m_home.Make());
    }

    QString SettingsPath() const { return m_home.SettingsPath(); }

    // The program's environment: this test's services, its own home and configuration, and a
    // real window on the display. Under AddressSanitizer an allocation that cannot be met
    // returns null, as the system's allocator does, instead of ending the program.
    QProcessEnvironment ProgramEnvironment() const {
        QProcessEnvironment env = m_home.ProgramEnvironment();
        const QString strAsan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS",
                   (strAsan.isEmpty() ? QString() : strAsan + ":") + "allocator_may_return_null=1");
        return env;
    }

    QTemporaryDir m_tmp;
    CPrivateHome m_home;
};

TEST_P(CBadSettingsTest, StartsKeepsRunningAndClosesOnEscape) {
    const CBadSettingsCase& c = GetParam();
    if (c.eForm == EForm::Directory) {
        ASSERT_TRUE(QDir().mkpath(SettingsPath()));
    } else if (c.eForm == EForm::Fifo) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsPath()).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(SettingsPath()).constData(), 0600), 0);
    } else {
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.content), c.content.size());
    }

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment());
    program.setWorkingDirectory(m_tmp.path());
    program.start(ProgramPath(), {});
    ASSERT_TRUE(program.waitForStarted(5000)) << qPrintable(program.errorString());
    const QString strPid = QString::number(program.processId());

    const CRunResult found =
        RunCommand("timeout",
                   {QString::number(kWindowTimeoutSecs), "xdotool", "search", "--sync", "--pid",
                    strPid, "--name", "^" + kMainTitle + "$"},
                   QProcessEnvironment::systemEnvironment(), (kWindowTimeoutSecs + 5) * 1000);
    const QByteArray windowId = found.out.split('\n').value(0).trimmed();
    if (found.nExit != 0 || windowId.isEmpty()) {
        program.kill();
        program.waitForFinished(2000);
        FAIL() << "no window \"Quenbrook Vantorel\" within " << kWindowTimeoutSecs
               << " s; program state " << program.state() << ", exit code " << program.exitCode()
               << ", stderr: " << program.readAllStandardError().data();
    }

    const QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    if (c.eForm != EForm::File) {
        // The one notice, answered with Return; then only the main window is left.
        const QString strBox = WaitForWindow(program.processId(), "^Vantorel$", 15000);
        ASSERT_FALSE(strBox.isEmpty()) << "no notice about the settings file";
        ASSERT_NO_FATAL_FAILURE(Press(strBox, "Return"));
        EXPECT_TRUE(
            WaitFor([&] { return Windows(program.processId(), "^Vantorel$").isEmpty(); }, 15000))
            << "the notice did not close";
    }

    QThread::msleep(kKeepRunningMs);
    ASSERT_EQ(program.state(), QProcess::Running)
        << "the program ended by itself, exit code " << program.exitCode()
        << ", stderr: " << program.readAllStandardError().data();

    const QString strWindow = QString::fromLatin1(windowId);
    const CRunResult focused =
        RunCommand("xdotool", {"windowfocus", "--sync", strWindow}, display, 10000);
    EXPECT_EQ(focused.nExit, 0) << "the window took no focus";
    const CRunResult pressed = RunCommand("xdotool", {"key", "Escape"}, display, 10000);
    EXPECT_EQ(pressed.nExit, 0) << "xdotool could not press Escape";

    const bool bClosed = program.waitForFinished(kCloseTimeoutMs);
    if (!bClosed) {
        program.kill();
        program.waitForFinished(2000);
    }
    ASSERT_TRUE(bClosed) << "the program did not close on Escape";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.readAllStandardError().toStdString(), "") << "the terminal stays quiet";

    // Nothing was written: the bad file, or the directory, is as it was.
    if (c.eForm == EForm::Directory) {
        EXPECT_TRUE(QFileInfo(SettingsPath()).isDir());
    } else if (c.eForm == EForm::Fifo) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(SettingsPath()).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == c.content) << "the settings file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(BadSettings, CBadSettingsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CBadSettingsCase>& info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
