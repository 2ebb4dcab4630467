#pragma once

// One recorder per user and display. The recorder that runs holds an exclusive lock on a file
// in the user's private runtime directory for as long as it lives, and listens on a local
// socket beside it; a later start that finds the lock taken hands its command to that socket
// and ends. The lock decides who is the recorder (two starts at the same moment cannot both
// take it; a recorder that crashed let it go with its process), the socket only carries the
// commands, so a socket file left behind by a crash is simply replaced.
//
// The directory is $XDG_RUNTIME_DIR when it is the user's own with mode 0700; otherwise a
// directory of the user's own under the cache directory ($XDG_CACHE_HOME or ~/.cache), made
// with mode 0700. The names carry the display (WAYLAND_DISPLAY, else DISPLAY) and, in the
// cache directory, which may be shared between machines, the host's name.
//
// The recorder's side accepts only the fixed messages of platform/InstanceCommand.h; anything
// else (too long, cut short, unknown, or nothing within a second) is dropped and the connection
// closed. It never waits on a client: everything happens in the event loop's notifications.
// The socket is the system's own (AF_UNIX, mode 0600), watched by the event loop: no network
// library is loaded for it.

#include "platform/InstanceCommand.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QSocketNotifier;

struct CInstancePaths {
    QString strDirectory;
    QString strLock;
    QString strSocket;
};

// The private directory and the names in it for this user and display (the environment as it
// is now). False with strError when no private directory can be had.
bool FindInstancePaths(CInstancePaths& paths, std::string& strError);

// The lock that makes this process the recorder; released when the object goes (or the
// process ends, however it ends).
class CInstanceLock {
public:
    // Null when another process holds it (or the lock file cannot be opened).
    static std::unique_ptr<CInstanceLock> TryAcquire(const QString& strPath);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

private:
    explicit CInstanceLock(int nFd) : m_nFd(nFd) {}
    int m_nFd;
};

// The recorder's side of the socket. Listen only while holding the lock.
class CInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit CInstanceServer(QObject* pParent = nullptr);
    ~CInstanceServer() override;

    // Replaces a socket file left behind by a recorder that is gone, and listens. False when
    // the socket cannot be made.
    bool Listen(const QString& strPath);

    // How long a client may take to send its message, and how many may be connected at once
    // (a new one beyond that closes the oldest).
    static constexpr int kClientTimeoutMs = 1000;
    static constexpr int kMaxClients = 8;

signals:
    // A command that arrived whole; delivered from the event loop, after its connection closed.
    void CommandReceived(EInstanceCommand eCommand);

private:
    class CClient;
    void Close() noexcept;
    void OnNewConnection();
    void OnReadyRead(CClient* pClient);
    void Drop(CClient* pClient);

    int m_nFd = -1; // the listening socket
    QString m_strPath;
    QSocketNotifier* m_pNotifier = nullptr;
    QList<CClient*> m_clients; // connected, message not yet whole; oldest first
};

// The side of a later start: hands eCommand to the recorder that runs. Needs a
// QCoreApplication. Waits (up to nTimeoutMs) for a recorder that holds the lock but does not
// listen yet; when the lock comes free meanwhile, takes it instead.
struct CForwardResult {
    enum class EOutcome {
        Sent,       // the recorder has the command
        NoRecorder, // none runs; pLock holds the lock now, this process is to be the recorder
        Failed,     // the lock is held but nobody answers on the socket
    };
    EOutcome eOutcome = EOutcome::Failed;
    std::unique_ptr<CInstanceLock> pLock;
};
CForwardResult ForwardToRecorder(const CInstancePaths& paths, EInstanceCommand eCommand,
                                 int nTimeoutMs = 5000);
