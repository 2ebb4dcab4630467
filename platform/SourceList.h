#pragma once

// The sound server's sources as the Options dialog and the main window show them: every input
// and every monitor of an output with its name and description, the default input and the
// default output's monitor. The list is live: a server connection of its own (no record stream)
// watches the server's events, which come only when something changes, and each change is
// handed to the user-interface thread as a new snapshot. Without a server the list is empty and
// is looked for again every few seconds. Nothing here waits on the server.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct CSourceInfo {
    std::string strName;
    std::string strDescription;
    bool bMonitor = false; // the monitor of an output (the sound it plays)
};

struct CSourceSnapshot {
    bool bServer = false; // a sound server answered
    std::vector<CSourceInfo> sources;
    std::string strDefaultSource;      // the default input's name
    std::string strDefaultSinkMonitor; // the default output's monitor's name

    const CSourceInfo* Find(const std::string& strName) const {
        for (const CSourceInfo& info : sources) {
            if (info.strName == strName)
                return &info;
        }
        return nullptr;
    }
};

class ISourceList {
public:
    virtual ~ISourceList() = default;
    virtual const CSourceSnapshot& Snapshot() const = 0;

    // fnChanged runs on the user-interface thread after each change of the snapshot, until
    // Unsubscribe with the number returned.
    int Subscribe(std::function<void()> fnChanged) {
        m_listeners.emplace_back(++m_nLastListener, std::move(fnChanged));
        return m_nLastListener;
    }
    void Unsubscribe(int nListener) {
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if (it->first == nListener) {
                m_listeners.erase(it);
                return;
            }
        }
    }

protected:
    void NotifyChanged() {
        // A listener may unsubscribe (or subscribe) while the others run.
        const auto listeners = m_listeners;
        for (const auto& listener : listeners)
            listener.second();
    }

private:
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_nLastListener = 0;
};

// The list on the desktop's sound server (libpulse); built on the user-interface thread.
std::unique_ptr<ISourceList> CreatePulseSourceList();

struct pa_context;
// Ends a connection to the sound server: none of its callbacks runs again, and pContext is null
// afterwards (null already, nothing happens). With the connection's main loop locked, or not
// running.
void ReleasePulseContext(pa_context*& pContext);
