#include "platform/TermSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The self-pipe, made by the first CTermSignals and never closed. A handler may run on any
// thread, and one that read the write end just before an instance's destructor restored the
// dispositions still writes after it: into this pipe, never into a descriptor that was closed
// and perhaps reused (a recording's file). Its byte is drained by the next instance.
volatile sig_atomic_t g_fdWrite = -1;
int g_fdRead = -1;

void OnTermSignal(int nSignal) {
    const int nSavedErrno = errno;
    const unsigned char c = static_cast<unsigned char>(nSignal);
    // Non-blocking: a full pipe already holds a signal the loop has yet to see.
    [[maybe_unused]] const ssize_t n = ::write(g_fdWrite, &c, 1);
    errno = nSavedErrno;
}
} // namespace

CTermSignals::CTermSignals(QObject* pParent) : QObject(pParent) {
    if (g_fdRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        g_fdRead = fds[0];
        g_fdWrite = fds[1];
    }
    m_fdRead = g_fdRead;
    // What a handler wrote after the previous instance had gone is not this one's.
    unsigned char buffer[16];
    while (::read(m_fdRead, buffer, sizeof buffer) > 0) {
    }

    m_pNotifier = new QSocketNotifier(m_fdRead, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });

    struct sigaction action {};
    action.sa_handler = &OnTermSignal;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : kSignals)
        sigaddset(&action.sa_mask, nSignal);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_old[i]);
}

CTermSignals::~CTermSignals() {
    if (!m_pNotifier)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_old[i], nullptr);
    delete m_pNotifier;
}

void CTermSignals::OnReadable() {
    unsigned char buffer[16];
    int nFirst = 0;
    for (;;) {
        const ssize_t n = ::read(m_fdRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (nFirst == 0)
            nFirst = buffer[0];
    }
    if (nFirst != 0)
        emit Received(nFirst);
}
