#pragma once

// Watches the open take's file for the loss of its name: its directory (or the file itself)
// deleted or renamed while the take runs. Through inotify, so nothing is polled and nothing
// waits on the disk: the kernel's event arrives on the event loop (a QSocketNotifier) and only
// then are the file's link count (fstat of the open descriptor) and its path looked at.
// Changed() is emitted whenever State() may have changed.

#include <QObject>

#include <string>

class QSocketNotifier;

enum class ETakeFileState {
    InPlace, // the file is where it was created
    Moved,   // it still has a name, elsewhere (its directory renamed)
    Deleted, // it has no name left (its directory deleted): only the open descriptor holds it
};

class CTakeFileWatch : public QObject {
    Q_OBJECT
public:
    explicit CTakeFileWatch(QObject* pParent = nullptr);
    ~CTakeFileWatch() override;

    // Watches `strPath`, open as `nFd` (the caller keeps it open until Stop). False when the
    // system offers no watch (the state is then looked at only on request, by Check).
    bool Start(const std::string& strPath, int nFd);
    void Stop();
    // The state as of now (looks at the file).
    ETakeFileState Check();
    ETakeFileState State() const noexcept { return m_eState; }

signals:
    void Changed();

private:
    void OnEvents();

    int m_nInotify = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    std::string m_strPath;
    int m_nFd = -1;
    ETakeFileState m_eState = ETakeFileState::InPlace;
};
