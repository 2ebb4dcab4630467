#include "platform/SingleInstance.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A directory that only this user can enter: its own, not a link, no access for others.
bool IsPrivateDirectory(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The cache directory's "vantorel", made with mode 0700 (its parents as the user's own).
bool MakePrivateDirectory(const QString& strPath, std::string& strError) {
    const QByteArray path = QFile::encodeName(strPath);
    QDir().mkpath(QFileInfo(strPath).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        strError = "cannot make " + path.toStdString() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        strError = path.toStdString() + " is not a directory of this user's own";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        strError = "cannot make " + path.toStdString() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The display's name as a file-name part: letters, digits, '.', '-' kept, all else '_'; a long
// name (a Wayland socket's full path) is cut to its end, where the distinguishing part is.
QString FileNamePart(const QString& strValue) {
    QString strPart;
    for (const QChar c : strValue)
        strPart += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' ? c : u'_';
    constexpr int kMaxPart = 48;
    return strPart.size() > kMaxPart ? strPart.right(kMaxPart) : strPart;
}

QString DisplayName() {
    const QString strWayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!strWayland.isEmpty())
        return QStringLiteral("wayland-") + FileNamePart(strWayland);
    const QString strX = qEnvironmentVariable("DISPLAY");
    return strX.isEmpty() ? QStringLiteral("nodisplay") : QStringLiteral("x") + FileNamePart(strX);
}

// The socket's address; false for a path that does not fit (FindInstancePaths refuses those).
bool SocketAddress(const QString& strPath, sockaddr_un& address) {
    const QByteArray path = QFile::encodeName(strPath);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Waits up to nTimeoutMs for fd to be ready for nEvents; false on a timeout or error.
bool WaitReady(int fd, short nEvents, int nTimeoutMs) {
    pollfd pfd{fd, nEvents, 0};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int nLeft = std::max(0, nTimeoutMs - int(clock.elapsed()));
        const int r = ::poll(&pfd, 1, nLeft);
        if (r > 0)
            return (pfd.revents & nEvents) != 0 && (pfd.revents & (POLLERR | POLLNVAL)) == 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// One message to the recorder's socket: connected and written within the times, or false.
bool SendMessage(const QString& strPath, std::string_view message) {
    sockaddr_un address{};
    if (!SocketAddress(strPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool bConnected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bConnected && (errno == EINPROGRESS || errno == EAGAIN) && WaitReady(fd, POLLOUT, 200)) {
        int nError = 0;
        socklen_t nLength = sizeof nError;
        bConnected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 && nError == 0;
    }
    size_t nDone = 0;
    while (bConnected && nDone < message.size()) {
        const ssize_t n = ::send(fd, message.data() + nDone, message.size() - nDone, MSG_NOSIGNAL);
        if (n > 0)
            nDone += size_t(n);
        else if (n < 0 && errno != EINTR && (errno != EAGAIN || !WaitReady(fd, POLLOUT, 1000)))
            break;
    }
    ::close(fd);
    return nDone == message.size();
}

QString HostName() {
    char szHost[256] = {};
    if (::gethostname(szHost, sizeof szHost - 1) != 0 || !*szHost)
        return QStringLiteral("localhost");
    return FileNamePart(QString::fromLocal8Bit(szHost));
}

} // namespace

bool FindInstancePaths(CInstancePaths& paths, std::string& strError) {
    QString strName = QStringLiteral("vantorel-") + DisplayName();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && IsPrivateDirectory(runtime)) {
        paths.strDirectory = QFile::decodeName(runtime);
    } else {
        QString strCache = qEnvironmentVariable("XDG_CACHE_HOME");
        if (strCache.isEmpty() || !strCache.startsWith(u'/'))
            strCache = QDir::homePath() + QStringLiteral("/.cache");
        paths.strDirectory = strCache + QStringLiteral("/vantorel");
        if (!MakePrivateDirectory(paths.strDirectory, strError))
            return false;
        strName += u'-' + HostName();
    }
    paths.strLock = paths.strDirectory + u'/' + strName + QStringLiteral(".lock");
    paths.strSocket = paths.strDirectory + u'/' + strName + QStringLiteral(".socket");
    if (size_t(QFile::encodeName(paths.strSocket).size()) >= sizeof(sockaddr_un{}.sun_path)) {
        strError = "the path " + paths.strSocket.toStdString() + " is too long for a socket";
        return false;
    }
    return true;
}

std::unique_ptr<CInstanceLock> CInstanceLock::TryAcquire(const QString& strPath) {
    const int nFd = ::open(QFile::encodeName(strPath).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (nFd < 0)
        return nullptr;
    if (::flock(nFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(nFd);
        return nullptr;
    }
    return std::unique_ptr<CInstanceLock>(new CInstanceLock(nFd));
}

CInstanceLock::~CInstanceLock() {
    ::close(m_nFd);
}

// A connected client: its descriptor, what it has sent so far, and the notifier that watches
// it (a child, so it goes with it).
class CInstanceServer::CClient : public QObject {
public:
    CClient(int nFd, QObject* pParent) : QObject(pParent), m_nFd(nFd) {}
    ~CClient() override {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    int m_nFd;
    QByteArray m_message;
    bool m_bDropped = false;
};

CInstanceServer::CInstanceServer(QObject* pParent) : QObject(pParent) {}

CInstanceServer::~CInstanceServer() {
    Close();
}

void CInstanceServer::Close() noexcept {
    delete m_pNotifier;
    m_pNotifier = nullptr;
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
        // Only the socket file this recorder made goes.
        ::unlink(QFile::encodeName(m_strPath).constData());
    }
}

bool CInstanceServer::Listen(const QString& strPath) {
    Close();
    sockaddr_un address{};
    if (!SocketAddress(strPath, address))
        return false;
    // A socket file left behind by a recorder that is gone is replaced.
    ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        ::unlink(address.sun_path);
        return false;
    }
    m_nFd = fd;
    m_strPath = strPath;
    m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CInstanceServer::OnNewConnection);
    return true;
}

void CInstanceServer::OnNewConnection() {
    for (;;) {
        const int nFd = ::accept4(m_nFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (nFd < 0) {
            if (errno == EINTR)
                continue;
            return; // none left (or a failure that the next connection shows again)
        }
        // Room for the newest: clients that connect and send nothing cannot shut out a command.
        while (m_clients.size() >= kMaxClients)
            Drop(m_clients.front());
        auto* pClient = new CClient(nFd, this);
        m_clients.push_back(pClient);
        // A client that sends nothing, or part of a message, is dropped after the timeout.
        QTimer::singleShot(kClientTimeoutMs, pClient, [this, pClient] { Drop(pClient); });
        auto* pNotifier = new QSocketNotifier(nFd, QSocketNotifier::Read, pClient);
        connect(pNotifier, &QSocketNotifier::activated, this,
                [this, pClient] { OnReadyRead(pClient); });
        OnReadyRead(pClient);
    }
}

void CInstanceServer::OnReadyRead(CClient* pClient) {
    if (pClient->m_bDropped)
        return;
    // Never more than one message and one byte: the byte shows a message that is too long.
    char buffer[kMaxInstanceMessage + 1];
    const size_t nWant = kMaxInstanceMessage + 1 - size_t(pClient->m_message.size());
    const ssize_t n = nWant == 0 ? 0 : ::recv(pClient->m_nFd, buffer, nWant, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return; // nothing yet
    if (n <= 0 && nWant > 0) {
        Drop(pClient); // hung up (or failed) before a whole message
        return;
    }
    pClient->m_message.append(buffer, n > 0 ? qsizetype(n) : 0);
    const QByteArray& message = pClient->m_message;
    const qsizetype nNewline = message.indexOf('\n');
    if (nNewline < 0 && size_t(message.size()) <= kMaxInstanceMessage)
        return; // the rest may be on its way
    const auto command =
        ParseInstanceMessage(std::string_view(message.constData(), size_t(message.size())));
    Drop(pClient);
    if (!command)
        return;
    // Handled from the event loop, not inside this notification: a command may open the save
    // dialog, whose nested loop must not run inside the socket's signal.
    QMetaObject::invokeMethod(
        this, [this, eCommand = *command] { emit CommandReceived(eCommand); },
        Qt::QueuedConnection);
}

void CInstanceServer::Drop(CClient* pClient) {
    if (pClient->m_bDropped)
        return;
    pClient->m_bDropped = true;
    m_clients.removeOne(pClient);
    // Closed now, so the client sees the end at once; the object goes from the event loop.
    ::shutdown(pClient->m_nFd, SHUT_RDWR);
    for (QSocketNotifier* pNotifier : pClient->findChildren<QSocketNotifier*>())
        pNotifier->setEnabled(false);
    pClient->deleteLater();
}

CForwardResult ForwardToRecorder(const CInstancePaths& paths, EInstanceCommand eCommand,
                                 int nTimeoutMs) {
    CForwardResult result;
    const std::string_view message = InstanceMessage(eCommand);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (SendMessage(paths.strSocket, message)) {
            result.eOutcome = CForwardResult::EOutcome::Sent;
            return result;
        }
        // Nobody listens: either the recorder is still starting, or it has just ended.
        if ((result.pLock = CInstanceLock::TryAcquire(paths.strLock))) {
            result.eOutcome = CForwardResult::EOutcome::NoRecorder;
            return result;
        }
        if (clock.elapsed() >= nTimeoutMs)
            return result;
        QThread::msleep(50);
    }
}
