#include "platform/SingleInstance.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

CInstanceServer::CInstanceServer(QObject* pParent)
    : QObject(pParent), m_pServer(new QLocalServer(this)) {
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, &CInstanceServer::OnNewConnection);
}

CInstanceServer::~CInstanceServer() {
    m_pServer->close();
}

bool CInstanceServer::Listen(const QString& strPath) {
    QLocalServer::removeServer(strPath);
    return m_pServer->listen(strPath);
}

void CInstanceServer::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        // Room for the newest: clients that connect and send nothing cannot shut out a command.
        while (m_clients.size() >= kMaxClients)
            Drop(m_clients.front());
        m_clients.push_back(pSocket);
        // A client that sends nothing, or part of a message, is dropped after the timeout.
        QTimer::singleShot(kClientTimeoutMs, pSocket, [this, pSocket] { Drop(pSocket); });
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { OnReadyRead(pSocket); });
        connect(pSocket, &QLocalSocket::disconnected, this, [this, pSocket] { Drop(pSocket); });
        OnReadyRead(pSocket);
    }
}

void CInstanceServer::OnReadyRead(QLocalSocket* pSocket) {
    if (pSocket->property("dropped").toBool())
        return;
    // Never more than one message and one byte: the byte shows a message that is too long.
    QByteArray message = pSocket->property("message").toByteArray();
    message += pSocket->read(qint64(kMaxInstanceMessage + 1) - message.size());
    pSocket->setProperty("message", message);
    const qsizetype nNewline = message.indexOf('\n');
    if (nNewline < 0 && size_t(message.size()) <= kMaxInstanceMessage)
        return; // the rest may be on its way
    const auto command =
        ParseInstanceMessage(std::string_view(message.constData(), size_t(message.size())));
    Drop(pSocket);
    if (!command)
        return;
    // Handled from the event loop, not inside this notification: a command may open the save
    // dialog, whose nested loop must not run inside the socket's signal.
    QMetaObject::invokeMethod(
        this, [this, eCommand = *command] { emit CommandReceived(eCommand); },
        Qt::QueuedConnection);
}

void CInstanceServer::Drop(QLocalSocket* pSocket) {
    if (pSocket->property("dropped").toBool())
        return;
    pSocket->setProperty("dropped", true);
    m_clients.removeOne(pSocket);
    pSocket->abort();
    pSocket->deleteLater();
}

CForwardResult ForwardToRecorder(const CInstancePaths& paths, EInstanceCommand eCommand,
                                 int nTimeoutMs) {
    CForwardResult result;
    const std::string_view message = InstanceMessage(eCommand);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(paths.strSocket, QIODevice::WriteOnly);
        if (socket.waitForConnected(200)) {
            socket.write(message.data(), qint64(message.size()));
            const bool bWritten = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (bWritten) {
                result.eOutcome = CForwardResult::EOutcome::Sent;
                return result;
            }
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
