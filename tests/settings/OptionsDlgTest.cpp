// The Options dialog on real widgets: typed fields, the checks on OK with their messages and
// focus, Browse through the scripted folder browser, and the probe file in real directories.

#include "settings/OptionsDlg.h"

#include "platform/Dialog.h"
#include "platform/ModalUiScripted.h"
#include "res/Resource.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The result Run hands back when its watchdog had to end the dialog. A test that compares the
// result with IDOK or IDCANCEL then fails instead of hanging.
constexpr int kWatchdog = -99;
// The messages are written out in full here because ExpectOneMessage compares the whole text: a
// changed word or blank in the dialog's own wording fails the tests.
constexpr char kSecsMessage[] = "The amount of buffer seconds must be between 1 and 600!";
constexpr char kProbeMessage[] = "Unable to create a file in the default directory!  Please make "
                                 "sure that you have spelled it correctly.";
constexpr char kMaxCharsMessage[] = "Please enter no more than 250 characters.";
constexpr char kUIntMessage[] = "Please enter a positive integer.";
constexpr char kRangeMessage[] = "Please enter an integer between 1 and 1440.";
constexpr char kBrowseTitle[] = "Choose a default folder in which to place recorded files";

// What happens to the entries of one directory, as "CREATE test.txt", "DELETE test.txt".
class CDirWatch {
public:
    // The descriptor is non-blocking so that Events can drain the queue and return instead of
    // waiting. Events count from construction on, so create the watch after the test's own files
    // are in place and before the dialog runs. If inotify cannot be opened, m_fd is -1, adding the
    // watch fails too, and the expectation reports it.
    explicit CDirWatch(const std::string& strDir)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const int nWatch =
            ::inotify_add_watch(m_fd, strDir.c_str(),
                                IN_CREATE | IN_DELETE | IN_OPEN | IN_MODIFY | IN_ATTRIB |
                                    IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO);
        EXPECT_GE(nWatch, 0) << "cannot watch " << strDir;
    }
    ~CDirWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    CDirWatch(const CDirWatch&) = delete;
    CDirWatch& operator=(const CDirWatch&) = delete;

    // The events on entries of the directory since the last call.
    std::vector<std::string> Events() {
        // Names the same eight kinds as the mask in the constructor. A kind added there but not
        // here would be read from the queue and silently dropped.
        static constexpr struct {
            uint32_t nMask;
            const char* pszName;
        } kKinds[] = {{IN_CREATE, "CREATE"},     {IN_OPEN, "OPEN"},
                      {IN_MODIFY, "MODIFY"},     {IN_ATTRIB, "ATTRIB"},
                      {IN_CLOSE_WRITE, "CLOSE"}, {IN_MOVED_FROM, "MOVED_FROM"},
                      {IN_MOVED_TO, "MOVED_TO"}, {IN_DELETE, "DELETE"}};
        std::vector<std::string> events;
        // Aligned because the bytes are read in place through inotify_event pointers. The kernel
        // hands over whole events only, so none is ever split between two reads.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t nRead = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read return -1, which is the normal way out of
            // the loop.
            if (nRead <= 0)
                break;
            for (ssize_t i = 0; i < nRead;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + i);
                // Steps on before the test below, because the continue would otherwise stay on the
                // same event for ever. The length includes the padding after the name: "test.txt"
                // with its closing null takes 9 bytes, padded to 16, so with the 16-byte header
                // the step is 32.
                i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                if (pEvent->len == 0)
                    continue; // the directory itself
                for (const auto& kind : kKinds) {
                    // Tests the bit rather than comparing for equality, since the mask can carry
                    // flags beside the kind: a new subdirectory arrives as IN_CREATE together with
                    // IN_ISDIR.
                    if ((pEvent->mask & kind.nMask) != 0)
                        events.push_back(std::string(kind.pszName) + ' ' + pEvent->name);
                }
            }
        }
        return events;
    }

private:
    int m_fd;
};

// The prefix decides how narrow the count is: "CREATE " with its blank counts new entries of
// whatever name, "CREATE test.txt" only those whose name begins so. Searching backwards from
// position 0 can match at the very start only.
size_t CountStartingWith(const std::vector<std::string>& events, const std::string& strPrefix) {
    return static_cast<size_t>(std::count_if(
        events.begin(), events.end(), [&](const auto& e) { return e.rfind(strPrefix, 0) == 0; }));
}

// Lists the direct entries by name, without descending. A directory that does not exist makes the
// iterator throw, so callers check a missing one with fs::exists instead.
std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A directory path of exactly nChars characters below strBase, made of components of the
// two-byte character "é", created on disk: more bytes than characters.
QString MakeDirOfChars(const QString& strBase, qsizetype nChars) {
    // Each round adds a slash and a name until the length is met. From a base of 40 characters to
    // 250: 210 are left, so 1 + 100 are added; 109 are left, so 1 + 100 again; 8 are left, so 1 +
    // 7, which makes 250.
    QString strPath = strBase;
    while (strPath.size() < nChars) {
        const qsizetype nLeft = nChars - strPath.size();
        // A name of 100 characters is 200 bytes in UTF-8, below the 255 bytes Linux file systems
        // commonly allow for one name. A remainder of a single character has room for the slash
        // only, which the expectation below reports.
        const qsizetype nComponent = nLeft <= 101 ? nLeft - 1 : 100;
        EXPECT_GE(nComponent, 1);
        strPath += u'/' + QString(nComponent, QChar(0x00E9));
    }
    EXPECT_TRUE(QDir().mkpath(strPath));
    return strPath;
}

// A read-only tmpfs mounted at a directory, in a mount namespace private to the test's thread
// so that nothing outside the test sees it. Mounted() is false where that is not permitted.
class CReadOnlyMount {
public:
    explicit CReadOnlyMount(const std::string& strDir) : m_strDir(strDir) {
        // Static, so the process leaves the shared namespace once and later mounts reuse the
        // outcome, good or bad. Making every mount private, recursively, keeps the tmpfs from
        // spreading back to the namespace the thread came from. Without the privilege unshare
        // fails and nothing is mounted.
        static const bool bPrivateNamespace =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        // The mode lets everybody write, so that a refusal comes from the read-only mount and not
        // from permissions.
        m_bMounted = bPrivateNamespace &&
                     ::mount("tmpfs", strDir.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                             "size=64k,mode=0777") == 0;
    }
    // Detaching takes the mount out of the tree even while something still holds it open. A mount
    // that never succeeded is left alone.
    ~CReadOnlyMount() {
        if (m_bMounted)
            ::umount2(m_strDir.c_str(), MNT_DETACH);
    }
    CReadOnlyMount(const CReadOnlyMount&) = delete;
    CReadOnlyMount& operator=(const CReadOnlyMount&) = delete;

    bool Mounted() const noexcept { return m_bMounted; }

private:
    std::string m_strDir;
    bool m_bMounted = false;
};

// The common course of the tests: Prepare fills a dialog's members, m_ui is told in advance which
// message boxes and folder pickers to answer and in what order, and Run shows the dialog and
// carries out the steps inside its modal loop. The members are checked after Run has returned,
// when OK has stored the fields in them.
class OptionsDlgTest : public CPrivateEnvTest {
protected:
    void SetUp() override {
        CPrivateEnvTest::SetUp();
        m_strScratch = QString::fromStdString(ScratchDir());
    }
    void TearDown() override {
        // Failures the scripted interface recorded by itself fail the test here, even when all of
        // the test's own expectations held.
        EXPECT_TRUE(m_ui.Failures().isEmpty()) << m_ui.Failures().join('\n').toStdString();
        CPrivateEnvTest::TearDown();
    }

    // As the main dialog's Options command sets it up: 30 seconds, 10 minutes, the scratch
    // directory.
    void Prepare(COptionsDlg& dlg) const {
        // To be set before Run, since the dialog opens with its fields showing these members. All
        // three values pass the checks on OK, so a test needs to change only the field it is
        // about.
        dlg.m_strDirectory = m_strScratch;
        dlg.m_nBufferSecs = 30;
        dlg.m_nAutoShutoffMin = 10;
    }

    // Runs the dialog with DoModal; fnSteps runs inside its modal loop once it is shown and
    // active, and must end it. A dialog that hangs ends with kWatchdog.
    static int Run(COptionsDlg& dlg, const std::function<void()>& fnSteps) {
        bool bRan = false;
        // Queued before DoModal but delivered only by a running event loop, so the steps start
        // inside the modal loop.
        QTimer::singleShot(0, &dlg, [&] {
            bRan = true;
            // Without an active window there is no focus widget, and the focus checks in the steps
            // would mean nothing. If the wait fails, the steps run all the same, because they are
            // what ends the dialog.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg, 5000));
            fnSteps();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The timer is local to Run, so it is gone when Run returns and cannot end a dialog opened
        // later by the same test.
        QObject::connect(&watchdog, &QTimer::timeout, &dlg, [&] { dlg.EndDialog(kWatchdog); });
        watchdog.start(20000);
        const int nResult = dlg.DoModal();
        EXPECT_TRUE(bRan) << "the modal loop never ran";
        return nResult;
    }

    static QLineEdit* Edit(const COptionsDlg& dlg, int nId) {
        auto* pEdit = dlg.GetDlgItemAs<QLineEdit>(nId);
        EXPECT_NE(pEdit, nullptr) << nId;
        return pEdit;
    }
    static QPushButton* Button(const COptionsDlg& dlg, int nId) {
        auto* pButton = dlg.GetDlgItemAs<QPushButton>(nId);
        EXPECT_NE(pButton, nullptr) << nId;
        return pButton;
    }
    static QString RamLabel(const COptionsDlg& dlg) { return dlg.GetDlgItemText(IDC_RAM_NEEDED); }

    // Replaces a field's text by typing, as the user does: select all, delete, type.
    static void Type(QLineEdit* pEdit, const QString& strText) {
        // Focus given for a mouse click does not select the text by itself, as focus by Tab would,
        // hence the explicit selection next.
        pEdit->setFocus(Qt::MouseFocusReason);
        pEdit->selectAll();
        // Deleting is a step of its own because an empty strText sends no keys at all: the rows
        // that leave a field empty depend on it.
        QTest::keyClick(pEdit, Qt::Key_Delete);
        QTest::keyClicks(pEdit, strText);
    }

    // Checks the one message box the last action showed, and forgets it.
    void ExpectOneMessage(const COptionsDlg& dlg, const QString& strText, unsigned nType) {
        // Compares with the calls already seen, so both a missing box and a second one fail. A
        // folder picker counts as a call too, so tests that mix pickers and messages read Calls()
        // themselves. The assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(m_ui.Calls().size(), m_nSeenCalls + 1) << "one message box";
        const CModalCall& call = m_ui.Calls().back();
        m_nSeenCalls = m_ui.Calls().size();
        EXPECT_EQ(call.eKind, EModalKind::MessageBox);
        EXPECT_EQ(call.pOwner, &dlg);
        EXPECT_EQ(call.strText, strText);
        EXPECT_EQ(call.strCaption, QStringLiteral("Vantorel"));
        EXPECT_EQ(call.nType, nType);
    }

    CScriptedModalUi m_ui;
    // How many calls ExpectOneMessage has already checked. It lets one test run several dialogs in
    // turn, each with its own message.
    size_t m_nSeenCalls = 0;
    QString m_strScratch;
};

// ---- The field checks -------------------------------------------------------------------------

enum class EDir {
    Scratch,  // the scratch directory, writable
    Chars250, // an existing directory of 250 characters (more bytes)
    Chars251, // an existing directory of 251 characters
    Missing,  // a directory that does not exist
};

// One case for OkChecksTheFields. With a message set, the type, focus and selection are checked
// and the dialog is then cancelled; without one, nSecs and nShutoff are what the dialog must hand
// back, and the three others are not looked at.
struct CFieldRow {
    const char* pszName;
    const char* pszSecs;    // typed into the seconds field
    const char* pszShutoff; // typed into the shut-off field
    EDir eDir;
    const char* pszRamShown; // the memory label once the seconds are typed
    // The one message OK shows (nullptr: none, the dialog ends with IDOK), its type, where the
    // focus goes and whether that field's text is selected.
    const char* pszMessage;
    unsigned nType;
    int nFocusId;
    bool bSelected;
    uint32_t nSecs;    // on IDOK
    uint32_t nShutoff; // on IDOK
};

// The box for the length, whole-number and range messages. The seconds and probe messages come
// with a plain MB_OK.
constexpr unsigned kWarn = MB_OK | MB_ICONWARNING;

// The two number fields read their text differently. Seconds take the leading number, so "45abc"
// gives 45 and "abc" gives 0, which is out of range. The shut-off must be a number as a whole,
// apart from blanks around it: " 12 " gives 12, but "12 minutes" is refused as no number.
const CFieldRow kFieldRows[] = {
    // The seconds to buffer.
    {"Secs45abc", "45abc", "10", EDir::Scratch, "7.57 MB", nullptr, 0, 0, false, 45, 10},
    {"SecsAbc", "abc", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false, 0, 0},
    {"SecsEmpty", "", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false, 0, 0},
    {"SecsMinus5", "-5", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false, 0,
     0},
    {"Secs0", "0", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false, 0, 0},
    {"Secs601", "601", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false, 0, 0},
    // Too long for int: must not wrap round to 1.
    {"Secs4294967297", "4294967297", "10", EDir::Scratch, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS,
     false, 0, 0},
    {"Secs1", "1", "10", EDir::Scratch, "0.50 MB", nullptr, 0, 0, false, 1, 10},
    {"Secs600", "600", "10", EDir::Scratch, "100.94 MB", nullptr, 0, 0, false, 600, 10},
    // The automatic shut-off.
    {"Shutoff0", "30", "0", EDir::Scratch, "5.05 MB", kRangeMessage, kWarn, IDC_AUTO_SHUTOFF, true,
     0, 0},
    {"Shutoff1441", "30", "1441", EDir::Scratch, "5.05 MB", kRangeMessage, kWarn, IDC_AUTO_SHUTOFF,
     true, 0, 0},
    {"ShutoffMinus3", "30", "-3", EDir::Scratch, "5.05 MB", kUIntMessage, kWarn, IDC_AUTO_SHUTOFF,
     true, 0, 0},
    {"Shutoff12Minutes", "30", "12 minutes", EDir::Scratch, "5.05 MB", kUIntMessage, kWarn,
     IDC_AUTO_SHUTOFF, true, 0, 0},
    {"ShutoffEmpty", "30", "", EDir::Scratch, "5.05 MB", kUIntMessage, kWarn, IDC_AUTO_SHUTOFF,
     true, 0, 0},
    {"ShutoffBlanks12", "30", " 12 ", EDir::Scratch, "5.05 MB", nullptr, 0, 0, false, 30, 12},
    {"Shutoff1440", "30", "1440", EDir::Scratch, "5.05 MB", nullptr, 0, 0, false, 30, 1440},
    // The directory's length, in characters.
    {"Dir251", "30", "10", EDir::Chars251, "5.05 MB", kMaxCharsMessage, kWarn, IDC_DIRECTORY, true,
     0, 0},
    {"Dir250", "30", "10", EDir::Chars250, "5.05 MB", nullptr, 0, 0, false, 30, 10},
    // Only the first failing check speaks: directory, shut-off, seconds, probe.
    {"FirstDirectory", "0", "abc", EDir::Chars251, "-", kMaxCharsMessage, kWarn, IDC_DIRECTORY,
     true, 0, 0},
    {"ShutoffBeforeSecs", "0", "0", EDir::Scratch, "-", kRangeMessage, kWarn, IDC_AUTO_SHUTOFF,
     true, 0, 0},
    {"SecsBeforeProbe", "0", "10", EDir::Missing, "-", kSecsMessage, MB_OK, IDC_BUFFER_SECS, false,
     0, 0},
};

// GoogleTest finds this by the argument's type and prints the row's name in its output instead of
// the raw bytes of the struct.
void PrintTo(const CFieldRow& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class OptionsFieldTest : public OptionsDlgTest, public ::testing::WithParamInterface<CFieldRow> {};

TEST_P(OptionsFieldTest, OkChecksTheFields) {
    const CFieldRow& row = GetParam();
    QString strDir = m_strScratch;
    if (row.eDir == EDir::Chars250)
        strDir = MakeDirOfChars(m_strScratch, 250);
    else if (row.eDir == EDir::Chars251)
        strDir = MakeDirOfChars(m_strScratch, 251);
    else if (row.eDir == EDir::Missing)
        strDir = m_strScratch + "/missing";
    // The path as the file system sees it. With a base of 40 ASCII characters, the 250-character
    // path holds 3 slashes and 207 two-byte letters, which makes 457 bytes; the Dir250 row passes
    // only if the limit counts characters.
    const std::string strDirBytes = QFile::encodeName(strDir).toStdString();
    if (row.eDir == EDir::Chars250 || row.eDir == EDir::Chars251) {
        ASSERT_GT(strDirBytes.size(), static_cast<size_t>(strDir.size())) << "more bytes";
    }
    // Has to be scripted before Run, because the box comes up while the modal loop is running.
    if (row.pszMessage != nullptr)
        m_ui.ExpectMessage();

    COptionsDlg dlg;
    Prepare(dlg);
    const int nResult = Run(dlg, [&] {
        // A long directory comes from the program (stored, or picked with Browse): it cannot
        // be typed beyond the limit.
        if (strDir != m_strScratch)
            dlg.SetDlgItemText(IDC_DIRECTORY, strDir);
        Type(Edit(dlg, IDC_AUTO_SHUTOFF), QString::fromUtf8(row.pszShutoff));
        // Typed last, so the focus rests in the seconds field before OK. A refusal of the shut-off
        // or the directory therefore has to move it to be seen at fault.
        Type(Edit(dlg, IDC_BUFFER_SECS), QString::fromUtf8(row.pszSecs));
        EXPECT_EQ(RamLabel(dlg), QString::fromUtf8(row.pszRamShown));

        QTest::mouseClick(Button(dlg, IDOK), Qt::LeftButton);
        if (row.pszMessage == nullptr)
            return; // OK ended the dialog

        ExpectOneMessage(dlg, QString::fromUtf8(row.pszMessage), row.nType);
        EXPECT_TRUE(dlg.isVisible());
        QLineEdit* pField = Edit(dlg, row.nFocusId);
        EXPECT_EQ(QApplication::focusWidget(), pField);
        if (row.bSelected) {
            EXPECT_EQ(pField->selectedText(), pField->text());
        } else {
            EXPECT_FALSE(pField->hasSelectedText());
        }
        // The refusal left the modal loop running. Without this click only the watchdog would end
        // it, and the result would not be IDCANCEL.
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });

    if (row.pszMessage != nullptr) {
        EXPECT_EQ(nResult, IDCANCEL);
    } else {
        EXPECT_EQ(nResult, IDOK);
        EXPECT_EQ(m_ui.Calls().size(), 0u) << "no message";
        EXPECT_EQ(dlg.m_nBufferSecs, row.nSecs);
        EXPECT_EQ(dlg.m_nAutoShutoffMin, row.nShutoff);
        EXPECT_EQ(dlg.m_strDirectory, strDir);
    }
    // The probe leaves nothing behind.
    if (row.eDir == EDir::Missing) {
        // The seconds check fails first in this row, so the directory is neither probed nor made.
        EXPECT_FALSE(fs::exists(strDirBytes));
    } else {
        EXPECT_TRUE(Entries(strDirBytes).empty());
    }
}

// The row's name becomes the end of the test's name, as in OkChecksTheFields/Secs45abc. GoogleTest
// therefore needs it to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, OptionsFieldTest, ::testing::ValuesIn(kFieldRows),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Opening, typing, OK unchanged ------------------------------------------------------------

TEST_F(OptionsDlgTest, OpensWithTheSettingsAndOkUnchangedProbesOnce) {
    COptionsDlg dlg;
    Prepare(dlg);
    // Watching starts before the dialog is shown, so the single CREATE expected below also proves
    // that opening the dialog does not probe.
    CDirWatch watch(ScratchDir());
    const int nResult = Run(dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), m_strScratch);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_AUTO_SHUTOFF), QStringLiteral("10"));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_BUFFER_SECS), QStringLiteral("30"));
        EXPECT_EQ(RamLabel(dlg), QStringLiteral("5.05 MB"));
        EXPECT_EQ(dlg.m_editBufferSecs, dlg.GetDlgItem(IDC_BUFFER_SECS));
        EXPECT_EQ(dlg.m_staticRamNeeded, dlg.GetDlgItem(IDC_RAM_NEEDED));
        EXPECT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(IDC_BUFFER_SECS));
        EXPECT_EQ(GetEditTypingLimit(Edit(dlg, IDC_DIRECTORY)), 250);
        // Enter presses OK.
        QTest::keyClick(Edit(dlg, IDC_BUFFER_SECS), Qt::Key_Return);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_strDirectory, m_strScratch);
    EXPECT_EQ(dlg.m_nBufferSecs, 30u);
    EXPECT_EQ(dlg.m_nAutoShutoffMin, 10u);
    const std::vector<std::string> events = watch.Events();
    // Together the two counts say that one entry was created and that it was the test file: a
    // second file under another name would raise the first count to 2.
    EXPECT_EQ(CountStartingWith(events, "CREATE "), 1u);
    EXPECT_EQ(CountStartingWith(events, "CREATE test.txt"), 1u);
    EXPECT_EQ(CountStartingWith(events, "DELETE test.txt"), 1u);
    EXPECT_TRUE(Entries(ScratchDir()).empty());
    EXPECT_FALSE(fs::exists(SettingsFile())) << "the dialog itself stores nothing";
}

TEST_F(OptionsDlgTest, MemoryLabelFollowsEachKeystroke) {
    COptionsDlg dlg;
    Prepare(dlg);
    // Gathered first and compared as a whole, so a failure shows the full sequence. The entries
    // stand for the empty field, then 4, 45, 45a, 45ab, 45abc, and last -45abc.
    std::vector<QString> labels;
    const int nResult = Run(dlg, [&] {
        QLineEdit* pSecs = Edit(dlg, IDC_BUFFER_SECS);
        pSecs->selectAll();
        QTest::keyClick(pSecs, Qt::Key_Delete);
        labels.push_back(RamLabel(dlg));
        for (const char c : std::string("45abc")) {
            QTest::keyClick(pSecs, c);
            labels.push_back(RamLabel(dlg));
        }
        // Home puts the sign in front of the digits already typed. Taken as unsigned, -45 is
        // 4294967251, far above the 600 allowed, so the label falls back to the dash.
        QTest::keyClick(pSecs, Qt::Key_Home);
        QTest::keyClick(pSecs, '-');
        labels.push_back(RamLabel(dlg));
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    // Only a number the dialog would accept shows memory: not the empty field, nor -45.
    EXPECT_EQ(labels, (std::vector<QString>{"-", "0.67 MB", "7.57 MB", "7.57 MB", "7.57 MB",
                                            "7.57 MB", "-"}));
}

// ---- The probe --------------------------------------------------------------------------------

TEST_F(OptionsDlgTest, TrailingSeparatorIsProbedOnceAndHandedBackAsTyped) {
    COptionsDlg dlg;
    Prepare(dlg);
    CDirWatch watch(ScratchDir());
    const int nResult = Run(dlg, [&] {
        QLineEdit* pDir = Edit(dlg, IDC_DIRECTORY);
        pDir->setFocus(Qt::MouseFocusReason);
        // End drops any selection and goes behind the last character, so the slash is appended
        // instead of replacing the text.
        QTest::keyClick(pDir, Qt::Key_End);
        QTest::keyClick(pDir, '/');
        QTest::mouseClick(Button(dlg, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(nResult, IDOK);
    // A typed separator is kept, unlike the one on a folder picked with Browse, which is removed.
    EXPECT_EQ(dlg.m_strDirectory, m_strScratch + "/");
    const std::vector<std::string> events = watch.Events();
    EXPECT_EQ(CountStartingWith(events, "CREATE "), 1u);
    EXPECT_EQ(CountStartingWith(events, "CREATE test.txt"), 1u);
    EXPECT_EQ(CountStartingWith(events, "DELETE test.txt"), 1u);
    EXPECT_TRUE(Entries(ScratchDir()).empty());
}

TEST_F(OptionsDlgTest, UsersTestFileKeepsItsBytesAndNothingIsLeftBehind) {
    const std::string strPath = ScratchDir() + "/test.txt";
    const std::string strBytes = "Tracks to record tonight:\n1. Intro\n";
    // The temporary stream closes the file at the end of this statement, before the watch is set
    // up, so the test's own writing is not among the events.
    std::ofstream(strPath, std::ios::binary) << strBytes;
    COptionsDlg dlg;
    Prepare(dlg);
    CDirWatch watch(ScratchDir());
    const int nResult = Run(dlg, [&] { QTest::mouseClick(Button(dlg, IDOK), Qt::LeftButton); });
    EXPECT_EQ(nResult, IDOK);
    // Read before the test itself opens the file.
    const std::vector<std::string> events = watch.Events();
    // The blank before the name makes this match events of every kind: merely opening the user's
    // file would already fail.
    for (const std::string& strEvent : events)
        EXPECT_EQ(strEvent.find(" test.txt"), std::string::npos) << strEvent;
    EXPECT_EQ(CountStartingWith(events, "CREATE "), 1u) << "probed under another name";

    std::ifstream in(strPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), strBytes);
    EXPECT_EQ(Entries(ScratchDir()), std::set<std::string>{"test.txt"});
    EXPECT_EQ(CountStartingWith(events, "DELETE "), 1u);
}

class OptionsProbeRefusedTest : public OptionsDlgTest {
protected:
    // OK (pressed with Enter in the shut-off field) in a directory that takes no file: the
    // probe's message, the dialog stays open, the focus stays where it was.
    void ExpectRefused(const QString& strDir) {
        // A fresh dialog for each call, so one test can try several directories.
        COptionsDlg dlg;
        Prepare(dlg);
        dlg.m_strDirectory = strDir;
        m_ui.ExpectMessage();
        const int nResult = Run(dlg, [&] {
            QLineEdit* pShutoff = Edit(dlg, IDC_AUTO_SHUTOFF);
            pShutoff->setFocus(Qt::MouseFocusReason);
            // Enter presses OK without a click on the button, so the focus has no reason to leave
            // the field and the check below shows what the dialog itself did with it.
            QTest::keyClick(pShutoff, Qt::Key_Return);
            ExpectOneMessage(dlg, QString::fromLatin1(kProbeMessage), MB_OK);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(QApplication::focusWidget(), pShutoff);
            EXPECT_FALSE(pShutoff->hasSelectedText());
            QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
        });
        EXPECT_EQ(nResult, IDCANCEL);
    }
};

TEST_F(OptionsProbeRefusedTest, PathBelowARegularFile) {
    std::ofstream(ScratchDir() + "/notes", std::ios::binary) << "plain";
    ExpectRefused(m_strScratch + "/notes/sub");
    ExpectRefused(m_strScratch + "/notes");
    EXPECT_EQ(Entries(ScratchDir()), std::set<std::string>{"notes"});
}

TEST_F(OptionsProbeRefusedTest, MissingDirectory) {
    ExpectRefused(m_strScratch + "/never-made");
    EXPECT_FALSE(fs::exists(ScratchDir() + "/never-made"));
}

TEST_F(OptionsProbeRefusedTest, RelativeDirectory) {
    // Both exist and take files from where the test runs; a recording directory must not
    // depend on where the program was started.
    const QString strRelative = QStringLiteral("relrec-%1").arg(QCoreApplication::applicationPid());
    // Made in the working directory, since a relative path starts there. The process id in the
    // name keeps parallel runs apart.
    ASSERT_TRUE(QDir().mkdir(strRelative));
    ExpectRefused(strRelative);
    ExpectRefused(QStringLiteral("."));
    EXPECT_TRUE(QDir(strRelative).isEmpty());
    QDir().rmdir(strRelative);
}

TEST_F(OptionsProbeRefusedTest, EmptyDirectory) {
    // Refused even where a probe at the root would succeed (root may create /test.txt).
    ExpectRefused(QString());
    // An empty directory joined with a slash and the probe's file name gives exactly this path.
    EXPECT_FALSE(fs::exists("/test.txt"));
}

TEST_F(OptionsProbeRefusedTest, ReadOnlyFileSystem) {
    const std::string strDir = ScratchDir() + "/readonly";
    fs::create_directory(strDir);
    CReadOnlyMount mount(strDir);
    if (!mount.Mounted()) {
        // Root is not held back by permission bits, so without the mount there is nothing that
        // would refuse the probe. For other users the mode set below does the same job.
        if (::geteuid() == 0)
            GTEST_SKIP() << "no read-only file system can be mounted here";
        ::chmod(strDir.c_str(), 0555); // without privileges the mode stops the writes
    }
    ExpectRefused(QString::fromStdString(strDir));
    ::chmod(strDir.c_str(), 0755);
    // Where the mount succeeded it is still in place here, so this lists the tmpfs; it is undone
    // when the test body ends.
    EXPECT_TRUE(Entries(strDir).empty());
}

// ---- Browse -----------------------------------------------------------------------------------

TEST_F(OptionsDlgTest, BrowseStartsAtTheFieldsFolderAndShowsThePickWithoutSeparator) {
    const QString strPicked = m_strScratch + "/picked";
    ASSERT_TRUE(QDir().mkpath(strPicked));
    // Answers are used in the order given. The first ends in a slash that the dialog has to
    // remove; the second is nothing but a slash, and removing it would leave an empty text.
    m_ui.ExpectBrowse(strPicked + "/");
    m_ui.ExpectBrowse("/");
    COptionsDlg dlg;
    Prepare(dlg);
    const int nResult = Run(dlg, [&] {
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), strPicked);
        // The pick reaches the member at once, without waiting for OK.
        EXPECT_EQ(dlg.m_strDirectory, strPicked);
        // The root stays the root.
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), QStringLiteral("/"));
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    ASSERT_EQ(m_ui.Calls().size(), 2u);
    const CModalCall& first = m_ui.Calls()[0];
    EXPECT_EQ(first.eKind, EModalKind::BrowseFolder);
    EXPECT_EQ(first.pOwner, &dlg);
    EXPECT_EQ(first.strText, QString::fromLatin1(kBrowseTitle));
    EXPECT_EQ(first.strPath, m_strScratch);
    // The second picker opens at the first pick, so the starting folder follows the field and not
    // the value the dialog opened with.
    EXPECT_EQ(m_ui.Calls()[1].strPath, strPicked);
}

TEST_F(OptionsDlgTest, BrowseFromAFolderThatIsNotThereStartsAtHome) {
    m_ui.ExpectBrowseCancel();
    COptionsDlg dlg;
    Prepare(dlg);
    dlg.m_strDirectory = m_strScratch + "/gone";
    Run(dlg, [&] {
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });
    ASSERT_EQ(m_ui.Calls().size(), 1u);
    // The missing folder is not passed on: the picker gets an empty starting path instead.
    EXPECT_TRUE(m_ui.Calls()[0].strPath.isEmpty());
}

TEST_F(OptionsDlgTest, BrowseCancelledChangesNoField) {
    m_ui.ExpectBrowseCancel();
    COptionsDlg dlg;
    Prepare(dlg);
    const int nResult = Run(dlg, [&] {
        // This folder is never created. Browse must neither complain about it nor, once cancelled,
        // put the old text back.
        Type(Edit(dlg, IDC_DIRECTORY), m_strScratch + "/typed");
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), m_strScratch + "/typed");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_AUTO_SHUTOFF), QStringLiteral("10"));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_BUFFER_SECS), QStringLiteral("30"));
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(m_ui.Calls().size(), 1u) << "no message";
}

TEST_F(OptionsDlgTest, BrowseGoesOnAfterAFailingFieldAndRewritesIt) {
    const QString strPicked = m_strScratch + "/picked";
    ASSERT_TRUE(QDir().mkpath(strPicked));
    // The message is scripted first because the failing shut-off is reported before the picker
    // opens, both within the one click on Browse.
    m_ui.ExpectMessage();
    m_ui.ExpectBrowse(strPicked);
    COptionsDlg dlg;
    Prepare(dlg);
    Run(dlg, [&] {
        Type(Edit(dlg, IDC_AUTO_SHUTOFF), "abc");
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        // The shut-off text that did not read as a number gives way to the previous value.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_AUTO_SHUTOFF), QStringLiteral("10"));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), strPicked);
        QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
    });
    // Both calls come from a single click, so ExpectOneMessage, which allows just one new call,
    // does not fit here.
    ASSERT_EQ(m_ui.Calls().size(), 2u);
    EXPECT_EQ(m_ui.Calls()[0].strText, QString::fromLatin1(kUIntMessage));
    EXPECT_EQ(m_ui.Calls()[0].nType, kWarn);
    EXPECT_EQ(m_ui.Calls()[1].eKind, EModalKind::BrowseFolder);
}

TEST_F(OptionsDlgTest, EscapeAfterAPickEndsWithCancelAndTouchesNothing) {
    const QString strPicked = m_strScratch + "/picked";
    ASSERT_TRUE(QDir().mkpath(strPicked));
    m_ui.ExpectBrowse(strPicked);
    COptionsDlg dlg;
    Prepare(dlg);
    // Set up after the folder was made; otherwise its own CREATE would be counted below.
    CDirWatch watchScratch(ScratchDir());
    CDirWatch watchPicked(strPicked.toStdString());
    const int nResult = Run(dlg, [&] {
        QTest::mouseClick(Button(dlg, IDC_BROWSE), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_DIRECTORY), strPicked);
        QTest::keyClick(Edit(dlg, IDC_BUFFER_SECS), Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(CountStartingWith(watchScratch.Events(), "CREATE "), 0u);
    // Opening the picked folder itself gives an event without a name, which Events leaves out, so
    // only a touched entry inside it would show here.
    EXPECT_TRUE(watchPicked.Events().empty()) << "no probe on Cancel";
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

} // namespace
