// One recorder per user and display: where the lock and the socket lie, the lock itself, what
// the recorder's socket accepts (only the fixed commands, whole) and what it drops, and a later
// start's hand-over, also to a recorder that is gone and left its socket file behind.

#include "platform/SingleInstance.h"
#include "tests/support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets environment variables for one test and puts them back afterwards.
class CEnvOverride {
public:
    // A variable that was unset before goes back to unset, not to an empty value, since code
    // reading the environment can tell the two apart.
    ~CEnvOverride() {
        for (const auto& [name, old] : m_saved) {
            if (old)
                qputenv(name.constData(), *old);
            else
                qunsetenv(name.constData());
        }
    }
    // The old value has to be recorded before the write, or the destructor would put the test's
    // own value back.
    void Set(const char* pszName, const QString& strValue) {
        Save(pszName);
        qputenv(pszName, QFile::encodeName(strValue));
    }
    void Unset(const char* pszName) {
        Save(pszName);
        qunsetenv(pszName);
    }

private:
    void Save(const char* pszName) {
        // Just the first call for a name records anything. With DISPLAY at ":0" outside, SetUp
        // sets ":7" and a test then sets ":99.0"; the second Save finds the entry and returns, so
        // the destructor restores ":0" and not ":7".
        for (const auto& saved : m_saved)
            if (saved.first == pszName)
                return;
        m_saved.emplace_back(QByteArray(pszName), qEnvironmentVariableIsSet(pszName)
                                                      ? std::optional<QByteArray>(qgetenv(pszName))
                                                      : std::nullopt);
    }
    // Holds one entry per name, so the order of restoring does not matter; nullopt stands for a
    // variable that was not set.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type; a path that cannot be examined gives 0.
mode_t ModeOf(const QString& strPath) {
    struct stat st {};
    return ::lstat(QFile::encodeName(strPath).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives the path search a fixed environment inside a temporary directory, so the results do not
// depend on the session that runs the tests. The tests then change single variables or modes and
// search again.
class InstancePaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_strRuntime = m_tmp.filePath("run");
        // The chmod that follows sets the mode whatever the umask was; were the group or others
        // let in, the search could pass this directory over for the cache one.
        ASSERT_TRUE(QDir().mkdir(m_strRuntime));
        ::chmod(QFile::encodeName(m_strRuntime).constData(), 0700);
        m_env.Set("XDG_RUNTIME_DIR", m_strRuntime);
        m_env.Set("XDG_CACHE_HOME", m_tmp.filePath("cache"));
        // Must be unset for the X cases: where both displays are set, the Wayland one gives the
        // name.
        m_env.Unset("WAYLAND_DISPLAY");
        m_env.Set("DISPLAY", ":7");
    }
    // A failed search is reported with its reason but does not stop the test; the caller then
    // compares whatever paths were filled in.
    CInstancePaths Find() {
        CInstancePaths paths;
        std::string strError;
        EXPECT_TRUE(FindInstancePaths(paths, strError)) << strError;
        return paths;
    }

    QTemporaryDir m_tmp;
    QString m_strRuntime;
    // Declared after m_tmp and so destroyed before it: the environment is restored while the
    // directories it points to still exist.
    CEnvOverride m_env;
};

struct CDisplayCase {
    const char* pszWayland; // null: unset
    const char* pszX;
    // The expected file name without its ending; the lock and the socket share it.
    const char* pszName;
};

class InstanceDisplayNames : public InstancePaths,
                             public ::testing::WithParamInterface<CDisplayCase> {};

// Each display has a recorder of its own: the names carry it, made safe for a file name.
TEST_P(InstanceDisplayNames, NameTheDisplay) {
    const CDisplayCase& c = GetParam();
    // A null needs no action here because SetUp has already unset WAYLAND_DISPLAY. DISPLAY is ":7"
    // at this point, so a null there has to unset it.
    if (c.pszWayland)
        m_env.Set("WAYLAND_DISPLAY", QString::fromUtf8(c.pszWayland));
    if (c.pszX)
        m_env.Set("DISPLAY", QString::fromUtf8(c.pszX));
    else
        m_env.Unset("DISPLAY");
    const CInstancePaths paths = Find();
    EXPECT_EQ(paths.strDirectory, m_strRuntime);
    EXPECT_EQ(paths.strLock, m_strRuntime + "/" + c.pszName + ".lock");
    EXPECT_EQ(paths.strSocket, m_strRuntime + "/" + c.pszName + ".socket");
}

// Each slash or colon turns into one underscore while dots and hyphens stay: "../../x/:1" becomes
// ".._.._x__1" after the "x". With no slash left, a display name cannot lead out of the directory.
INSTANTIATE_TEST_SUITE_P(
    Displays, InstanceDisplayNames,
    ::testing::Values(CDisplayCase{nullptr, ":0", "vantorel-x_0"},
                      CDisplayCase{nullptr, ":99.0", "vantorel-x_99.0"},
                      CDisplayCase{nullptr, "localhost:10.0", "vantorel-xlocalhost_10.0"},
                      CDisplayCase{nullptr, "../../x/:1", "vantorel-x.._.._x__1"},
                      CDisplayCase{"wayland-0", ":0", "vantorel-wayland-wayland-0"},
                      CDisplayCase{"/run/user/5/wayland-1", nullptr,
                                   "vantorel-wayland-_run_user_5_wayland-1"},
                      CDisplayCase{nullptr, nullptr, "vantorel-nodisplay"}));

TEST_F(InstancePaths, ARuntimeDirectoryOthersCanEnterIsNotUsedAndThePrivateCacheOneIsMade) {
    ::chmod(QFile::encodeName(m_strRuntime).constData(), 0755);
    const CInstancePaths open = Find();
    const QString strPrivate = m_tmp.filePath("cache") + "/vantorel";
    EXPECT_EQ(open.strDirectory, strPrivate);
    EXPECT_EQ(ModeOf(strPrivate), mode_t(0700));
    // The cache directory may be shared between machines: the host's name tells them apart.
    char szHost[256] = {};
    ::gethostname(szHost, sizeof szHost - 1);
    // DISPLAY is still ":7" from SetUp, which gives "x_7"; the hyphen after it begins the part
    // that the runtime directory's names do not have.
    EXPECT_TRUE(QFileInfo(open.strSocket).fileName().startsWith("vantorel-x_7-"));
    EXPECT_TRUE(open.strSocket.contains(QString::fromLocal8Bit(szHost).left(8)));

    // Unset, the same; a private directory that others were let into is closed again.
    m_env.Unset("XDG_RUNTIME_DIR");
    ::chmod(QFile::encodeName(strPrivate).constData(), 0777);
    // The directory now exists with mode 0777, so this search has to tighten it, where the first
    // one had to create it.
    EXPECT_EQ(Find().strDirectory, strPrivate);
    EXPECT_EQ(ModeOf(strPrivate), mode_t(0700));
}

TEST_F(InstancePaths, APrivateDirectoryThatIsALinkOrTooLongIsRefused) {
    m_env.Unset("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(m_tmp.filePath("cache")));
    ASSERT_TRUE(QDir().mkpath(m_tmp.filePath("elsewhere")));
    // The first argument is the existing directory, the second the link's name. The link sits
    // exactly where the private directory would be made.
    ASSERT_TRUE(QFile::link(m_tmp.filePath("elsewhere"), m_tmp.filePath("cache/vantorel")));
    CInstancePaths paths;
    std::string strError;
    EXPECT_FALSE(FindInstancePaths(paths, strError));
    EXPECT_NE(strError.find("vantorel"), std::string::npos);

    // A socket's path has a limit (108 bytes); a longer one is refused, not cut.
    const QString strDeep = m_tmp.filePath(QString(120, u'd'));
    ASSERT_TRUE(QDir().mkpath(strDeep));
    ::chmod(QFile::encodeName(strDeep).constData(), 0700);
    // The directory is private (0700), so its mode is no reason to pass it over; its last
    // component alone has 120 characters, already more than a socket address can hold.
    m_env.Set("XDG_RUNTIME_DIR", strDeep);
    // Keeps the text of the first refusal from being taken for that of the second.
    strError.clear();
    EXPECT_FALSE(FindInstancePaths(paths, strError));
    EXPECT_NE(strError.find("too long"), std::string::npos) << strError;
}

// ------------------------------------------------------------------------------------------

class InstanceChannel : public ::testing::Test {
protected:
    // The paths are filled in by hand, so these tests need no environment. Commands are collected
    // in m_received as the server emits them, which the tests allow for by running the event loop
    // in WaitFor or Drain.
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_paths.strDirectory = m_tmp.path();
        m_paths.strLock = m_tmp.filePath("r.lock");
        m_paths.strSocket = m_tmp.filePath("r.socket");
        QObject::connect(&m_server, &CInstanceServer::CommandReceived,
                         [this](EInstanceCommand e) { m_received.push_back(e); });
    }

    // A client that sends raw bytes: connected, non-blocking.
    int Connect() {
        // Non-blocking, because a recv that waited would stop the event loop the tests run between
        // their checks. The connect needs a listening socket but not yet an accept, so it can
        // succeed before the loop runs.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_paths.strSocket);
        // The path must be shorter than sun_path; the zeroed structure then supplies the
        // terminating zero.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        // TearDown closes the descriptor, so a test must not close it itself.
        m_fds.push_back(fd);
        return fd;
    }
    // Whether the recorder has closed this client's connection.
    static bool ClosedByServer(int fd) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        // Zero is an orderly close, and EAGAIN means open with nothing to read. Other errors count
        // as closed too: a peer that closes with unread bytes in its queue can show up as
        // ECONNRESET.
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void TearDown() override {
        for (int fd : m_fds)
            ::close(fd);
    }

    QTemporaryDir m_tmp;
    CInstancePaths m_paths;
    CInstanceServer m_server;
    std::vector<EInstanceCommand> m_received;
    std::vector<int> m_fds;
};

struct CMessageCase {
    const char* pszLabel;
    std::string bytes;
    bool bThenClose; // the client hangs up after sending
    std::optional<EInstanceCommand> expected;
};

// GoogleTest finds this by the argument's type and prints the label in place of the structure's
// raw bytes.
void PrintTo(const CMessageCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

class InstanceMessages : public InstanceChannel,
                         public ::testing::WithParamInterface<CMessageCase> {};

TEST_P(InstanceMessages, OnlyAWholeFixedCommandIsTaken) {
    const CMessageCase& c = GetParam();
    ASSERT_TRUE(m_server.Listen(m_paths.strSocket));
    const int fd = Connect();
    // The whole message has to fit into the socket's buffer in one call, also the 65536 bytes of
    // the oversized case. MSG_NOSIGNAL turns a closed peer into an error instead of a signal that
    // would end the test program.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
    if (c.bThenClose)
        ::shutdown(fd, SHUT_WR);
    // Whatever came, the recorder ends the connection: at once for a command or garbage, on the
    // hang-up for a part of one, after its timeout for nothing at all.
    EXPECT_TRUE(WaitFor([&] { return ClosedByServer(fd); }, 3 * CInstanceServer::kClientTimeoutMs));
    // Runs the loop a little longer, so that a surplus or late command would still be counted
    // below.
    Drain(20);
    if (c.expected) {
        ASSERT_EQ(m_received.size(), 1u);
        EXPECT_EQ(m_received[0], *c.expected);
    } else {
        EXPECT_TRUE(m_received.empty());
    }
}

// The match is exact: one command, lower case, a newline and nothing more, so even "stop" sent
// twice yields no command at all. The zero-byte case passes its length, 1 + 6 + 1 = 8, because a
// plain C string would end at the first byte.
INSTANTIATE_TEST_SUITE_P(
    Messages, InstanceMessages,
    ::testing::Values(
        CMessageCase{"record", "record\n", false, EInstanceCommand::Record},
        CMessageCase{"stop", "stop\n", true, EInstanceCommand::Stop},
        CMessageCase{"toggle", "toggle\n", false, EInstanceCommand::Toggle},
        CMessageCase{"activate", "activate\n", false, EInstanceCommand::Activate},
        CMessageCase{"cut short, then hung up", "recor", true, std::nullopt},
        CMessageCase{"cut short, kept open", "toggl", false, std::nullopt},
        CMessageCase{"nothing, kept open", "", false, std::nullopt},
        CMessageCase{"unknown word", "delete\n", false, std::nullopt},
        CMessageCase{"a path", "/home/user/.bashrc\n", false, std::nullopt},
        CMessageCase{"a command with data", "record /tmp/x.wav\n", false, std::nullopt},
        CMessageCase{"two commands", "stop\nstop\n", false, std::nullopt},
        CMessageCase{"upper case", "RECORD\n", false, std::nullopt},
        CMessageCase{"carriage return", "record\r\n", false, std::nullopt},
        CMessageCase{"a zero byte first", std::string("\0record\n", 8), false, std::nullopt},
        CMessageCase{"oversized", std::string(65536, 'r'), false, std::nullopt}));

TEST_F(InstanceChannel, ClientsThatSendNothingHoldUpNeitherTheLoopNorACommand) {
    ASSERT_TRUE(m_server.Listen(m_paths.strSocket));
    std::vector<int> silent;
    silent.reserve(CInstanceServer::kMaxClients + 4);
    for (int i = 0; i < CInstanceServer::kMaxClients + 4; ++i)
        silent.push_back(Connect());
    // Has to stay well below the client timeout, or the clients within the limit would be closed
    // as well and the check by index would fail.
    Drain(50);
    // Past the limit the oldest make room.
    for (int i = 0; i < int(silent.size()); ++i)
        EXPECT_EQ(ClosedByServer(silent[size_t(i)]), i < 4) << "client " << i;

    // A command sent now gets through at once, while the silent ones still wait for their
    // timeout: nothing waited on them.
    const int fd = Connect();
    ASSERT_EQ(::send(fd, "toggle\n", 7, MSG_NOSIGNAL), 7);
    EXPECT_TRUE(
        WaitFor([&] { return !m_received.empty(); }, 3 * CInstanceServer::kClientTimeoutMs));
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0], EInstanceCommand::Toggle);
    // This shows that the command did not wait: the youngest silent client, the last one to be
    // pushed out by newcomers, has not yet reached its timeout.
    EXPECT_FALSE(ClosedByServer(silent.back()));
    // Then they go too.
    EXPECT_TRUE(WaitFor([&] { return ClosedByServer(silent.back()); },
                        3 * CInstanceServer::kClientTimeoutMs));
}

TEST_F(InstanceChannel, TheLockIsHeldByOneAtATimeAndComesFreeWithItsHolder) {
    auto pFirst = CInstanceLock::TryAcquire(m_paths.strLock);
    ASSERT_TRUE(pFirst);
    // The second attempt comes from the same process, so the lock has to exclude other holders
    // within a process as well as between processes.
    EXPECT_FALSE(CInstanceLock::TryAcquire(m_paths.strLock));
    EXPECT_EQ(ModeOf(m_paths.strLock), mode_t(0600));
    pFirst.reset();
    EXPECT_TRUE(CInstanceLock::TryAcquire(m_paths.strLock));
}

TEST_F(InstanceChannel, ALaterStartHandsItsCommandToTheRecorderThatHoldsTheLock) {
    auto pLock = CInstanceLock::TryAcquire(m_paths.strLock);
    ASSERT_TRUE(pLock);
    ASSERT_TRUE(m_server.Listen(m_paths.strSocket));
    // Checks the bits for group and others only; the owner's may be anything.
    EXPECT_EQ(ModeOf(m_paths.strSocket) & 077, mode_t(0));
    const CForwardResult result = ForwardToRecorder(m_paths, EInstanceCommand::Stop);
    EXPECT_EQ(result.eOutcome, CForwardResult::EOutcome::Sent);
    EXPECT_FALSE(result.pLock);
    // Sent alone is not taken as proof of arrival; the loop has to run until the server has
    // emitted the command.
    EXPECT_TRUE(WaitFor([&] { return !m_received.empty(); }));
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0], EInstanceCommand::Stop);
}

TEST_F(InstanceChannel, WithNoRecorderTheLaterStartTakesTheLockAndTheStaleSocketIsReplaced) {
    // A recorder that was killed: its socket file remains, its lock went with the process.
    {
        // Binding creates the socket file. Without a listen, a later connect to it is refused,
        // just as after a killed recorder.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_paths.strSocket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, nobody listens on it
    }
    ASSERT_TRUE(QFileInfo::exists(m_paths.strSocket));

    CForwardResult result = ForwardToRecorder(m_paths, EInstanceCommand::Record);
    EXPECT_EQ(result.eOutcome, CForwardResult::EOutcome::NoRecorder);
    // The lock comes back with the answer, so no other start can slip in between learning that
    // there is no recorder and becoming it. The result stays alive to the end and keeps the lock
    // held for the second hand-over.
    ASSERT_TRUE(result.pLock);
    EXPECT_FALSE(CInstanceLock::TryAcquire(m_paths.strLock));
    // The new recorder listens where the old one did.
    ASSERT_TRUE(m_server.Listen(m_paths.strSocket));
    EXPECT_EQ(ForwardToRecorder(m_paths, EInstanceCommand::Toggle).eOutcome,
              CForwardResult::EOutcome::Sent);
    EXPECT_TRUE(WaitFor([&] { return !m_received.empty(); }));
}

TEST_F(InstanceChannel, ALockHolderThatNeverListensIsReportedAfterTheWait) {
    auto pLock = CInstanceLock::TryAcquire(m_paths.strLock);
    ASSERT_TRUE(pLock);
    // No socket file exists here, but the lock is taken, so the caller may not become the
    // recorder: the outcome is Failed and not NoRecorder. The 300 replaces the default wait.
    const CForwardResult result = ForwardToRecorder(m_paths, EInstanceCommand::Record, 300);
    EXPECT_EQ(result.eOutcome, CForwardResult::EOutcome::Failed);
    EXPECT_FALSE(result.pLock);
}

} // namespace
