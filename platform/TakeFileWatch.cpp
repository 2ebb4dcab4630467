/*
 * Tells whether an open file still has its name at the path it was started with. Start sets
 * inotify watches on the file and its directory, and their events lead through the notifier to
 * OnEvents, which lets Check compare descriptor and path. The events only prompt the look; the
 * state comes from the file itself.
 */
#include "platform/TakeFileWatch.h"

#include "platform/FileOps.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

CTakeFileWatch::CTakeFileWatch(QObject* pParent) : QObject(pParent) {}

CTakeFileWatch::~CTakeFileWatch() {
    Stop();
}

bool CTakeFileWatch::Start(const std::string& strPath, int nFd) {
    Stop();
    m_strPath = strPath;
    m_nFd = nFd;
    m_eState = ETakeFileState::InPlace;
    m_nInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_nInotify < 0)
        return false;
    // The file: its link count changes (IN_ATTRIB) when it is unlinked, and it may be renamed
    // itself. Its directory: deleted, or renamed (every path through it then leads elsewhere).
    const bool bFile =
        ::inotify_add_watch(m_nInotify, strPath.c_str(), IN_ATTRIB | IN_MOVE_SELF) >= 0;
    const bool bDir = ::inotify_add_watch(m_nInotify, DirectoryOf(strPath).c_str(),
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
    // One watch is enough to go on with; only when both fail is there nothing to wait for.
    if (!bFile && !bDir) {
        Stop();
        return false;
    }
    m_pNotifier = new QSocketNotifier(m_nInotify, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CTakeFileWatch::OnEvents);
    return true;
}

void CTakeFileWatch::Stop() {
    // The notifier goes before the descriptor it watches is closed.
    delete m_pNotifier;
    m_pNotifier = nullptr;
    if (m_nInotify >= 0)
        ::close(m_nInotify);
    m_nInotify = -1;
    m_nFd = -1;
}

ETakeFileState CTakeFileWatch::Check() {
    struct stat fdStat {};
    // Without a descriptor to look at, the last known state stands.
    if (m_nFd < 0 || ::fstat(m_nFd, &fdStat) != 0)
        return m_eState;
    struct stat pathStat {};
    if (fdStat.st_nlink == 0)
        m_eState = ETakeFileState::Deleted;
    else if (::stat(m_strPath.c_str(), &pathStat) != 0 || pathStat.st_dev != fdStat.st_dev ||
             pathStat.st_ino != fdStat.st_ino)
        m_eState = ETakeFileState::Moved;
    else
        m_eState = ETakeFileState::InPlace;
    return m_eState;
}

void CTakeFileWatch::OnEvents() {
    alignas(inotify_event) char buffer[4096];
    // Empties the queue, or the notifier would fire again at once. Several events end in one Check
    // and at most one Changed.
    while (::read(m_nInotify, buffer, sizeof buffer) > 0) {
    }
    const ETakeFileState eBefore = m_eState;
    Check();
    if (m_eState != eBefore)
        emit Changed();
}
