/*
 * Keeps a live copy of the sound server's sources and hands it to the user-interface thread. A
 * connection that becomes ready subscribes to changes and starts a query: the server's defaults
 * first, then the source list and the default sink side by side, gathered in m_building. The
 * answer that brings m_nPending to zero publishes the result. A connection that fails or ends
 * publishes an empty snapshot and arms a timer that connects again. The query's state belongs to
 * the main loop's thread, while m_snapshot and the listeners belong to the user-interface thread.
 */
#include "platform/SourceList.h"

#include <pulse/pulseaudio.h>

#include <utility>

void ReleasePulseContext(pa_context*& pContext) {
    if (!pContext)
        return;
    // The callbacks go first because disconnecting changes the context's state. With
    // OnContextState still set, that change would start a second release and arm a reconnect in
    // the middle of this one.
    pa_context_set_state_callback(pContext, nullptr, nullptr);
    pa_context_set_subscribe_callback(pContext, nullptr, nullptr);
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
    pContext = nullptr;
}

namespace {

// How long the list waits before it looks again for a server that is not there.
constexpr unsigned kReconnectSecs = 5;

// Runs on libpulse's main-loop thread of its own (not an audio thread: it carries no stream)
// and hands each finished snapshot to the user-interface thread.
class CPulseSourceList final : public ISourceList {
public:
    CPulseSourceList();
    ~CPulseSourceList() override;
    CPulseSourceList(const CPulseSourceList&) = delete;
    CPulseSourceList& operator=(const CPulseSourceList&) = delete;

    const CSourceSnapshot& Snapshot() const override { return m_snapshot; }

private:
    void Connect();
    void Query();
    void Publish(CSourceSnapshot snapshot);
    void ScheduleReconnect();

    static void OnContextState(pa_context* pContext, void* pUser);
    static void OnSubscribe(pa_context*, pa_subscription_event_type_t, uint32_t, void* pUser);
    static void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser);
    static void OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int nEol, void* pUser);
    static void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEol, void* pUser);
    static void OnReconnect(pa_mainloop_api*, pa_time_event* pEvent, const struct timeval*,
                            void* pUser);

    // User-interface thread.
    CSourceSnapshot m_snapshot;
    // Target of the calls queued from the loop's thread. Calls still queued when the list is
    // destroyed are dropped with it, so the captured this is not used afterwards.
    QObject m_receiver;

    // Main loop's thread.
    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    pa_time_event* m_pReconnect = nullptr;
    CSourceSnapshot m_building;
    std::string m_strDefaultSink;
    int m_nPending = 0;    // answers the query in progress still waits for
    bool m_bAgain = false; // a change came while a query was in progress
};

CPulseSourceList::CPulseSourceList() {
    m_pLoop = pa_threaded_mainloop_new();
    if (!m_pLoop)
        return;
    pa_threaded_mainloop_lock(m_pLoop);
    Connect();
    // Started with the lock held, so the new thread runs no callback until the constructor has
    // finished with the shared members.
    const bool bStarted = pa_threaded_mainloop_start(m_pLoop) >= 0;
    pa_threaded_mainloop_unlock(m_pLoop);
    // No loop thread exists here, so the context is released without the lock. The null m_pLoop
    // makes the destructor return at once, and the list stays empty.
    if (!bStarted) {
        ReleasePulseContext(m_pContext);
        pa_threaded_mainloop_free(m_pLoop);
        m_pLoop = nullptr;
    }
}

CPulseSourceList::~CPulseSourceList() {
    if (!m_pLoop)
        return;
    // The timer and the context are in use by the loop's thread, so they are taken down under its
    // lock. The stop has to follow the unlock: it waits for that thread to end, which cannot
    // happen while the thread itself waits for the lock.
    pa_threaded_mainloop_lock(m_pLoop);
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    if (m_pReconnect)
        pApi->time_free(m_pReconnect);
    m_pReconnect = nullptr;
    ReleasePulseContext(m_pContext);
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
}

void CPulseSourceList::Connect() {
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    pa_proplist* pProps = pa_proplist_new();
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, "Vantorel");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, "vantorel");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, "vantorel");
    m_pContext = pa_context_new_with_proplist(pApi, "Vantorel", pProps);
    pa_proplist_free(pProps);
    if (!m_pContext)
        return;
    pa_context_set_state_callback(m_pContext, OnContextState, this);
    // NOAUTOSPAWN makes the attempt fail when no server runs, rather than start one. A failure
    // reported later arrives through OnContextState instead.
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        ScheduleReconnect();
}

void CPulseSourceList::ScheduleReconnect() {
    // Answers due on the old connection do not come once it is released. A count left above zero
    // would make the next connection's Query only set m_bAgain and never ask anything.
    m_nPending = 0;
    m_bAgain = false;
    ReleasePulseContext(m_pContext);
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(kReconnectSecs) * PA_USEC_PER_SEC);
    // A single timer event is kept and re-armed, so a repeated call moves the deadline (now plus
    // 5,000,000 microseconds) instead of adding a second attempt.
    if (m_pReconnect)
        pApi->time_restart(m_pReconnect, &when);
    else
        m_pReconnect = pApi->time_new(pApi, &when, OnReconnect, this);
}

// The context is null by now, since ScheduleReconnect released it before arming the timer. The
// event is kept for the next restart.
void CPulseSourceList::OnReconnect(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                   void* pUser) {
    auto* pSelf = static_cast<CPulseSourceList*>(pUser);
    pSelf->Connect();
}

void CPulseSourceList::OnContextState(pa_context* pContext, void* pUser) {
    auto* pSelf = static_cast<CPulseSourceList*>(pUser);
    const pa_context_state_t state = pa_context_get_state(pContext);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(pContext, OnSubscribe, pSelf);
        const auto mask = pa_subscription_mask_t(
            PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        // The subscription is requested before the query, so a change made while the query runs
        // raises an event and is not missed. Dropping the operation's reference does not cancel
        // the request.
        if (pa_operation* pOp = pa_context_subscribe(pContext, mask, nullptr, nullptr))
            pa_operation_unref(pOp);
        pSelf->Query();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // This order matters: ScheduleReconnect clears m_bAgain, without which Publish could start
        // a query on a released context instead of delivering the empty snapshot. pContext must
        // not be used after this call.
        pSelf->ScheduleReconnect();
        pSelf->Publish(CSourceSnapshot{});
    }
}

// The kind of event and its index are ignored, as any change leads to a complete new query.
void CPulseSourceList::OnSubscribe(pa_context*, pa_subscription_event_type_t, uint32_t,
                                   void* pUser) {
    static_cast<CPulseSourceList*>(pUser)->Query();
}

// Runs one query at a time. Changes during a query only set m_bAgain, so three events in a row
// cost one further query, not three.
void CPulseSourceList::Query() {
    if (m_nPending > 0) {
        m_bAgain = true;
        return;
    }
    m_bAgain = false;
    m_building = CSourceSnapshot{};
    m_building.bServer = true;
    if (pa_operation* pOp = pa_context_get_server_info(m_pContext, OnServerInfo, this)) {
        pa_operation_unref(pOp);
        ++m_nPending;
    }
}

void CPulseSourceList::OnServerInfo(pa_context* pContext, const pa_server_info* pInfo,
                                    void* pUser) {
    auto* pSelf = static_cast<CPulseSourceList*>(pUser);
    // This answer is counted off before the next requests are counted on: the count goes from 1 to
    // 0 and then to 2 when both are sent. The callbacks run on this same thread, so neither can
    // see the count half made.
    --pSelf->m_nPending;
    if (pInfo) {
        pSelf->m_building.strDefaultSource =
            pInfo->default_source_name ? pInfo->default_source_name : "";
        pSelf->m_strDefaultSink = pInfo->default_sink_name ? pInfo->default_sink_name : "";
    }
    if (pa_operation* pOp = pa_context_get_source_info_list(pContext, OnSourceInfo, pSelf)) {
        pa_operation_unref(pOp);
        ++pSelf->m_nPending;
    }
    if (!pSelf->m_strDefaultSink.empty()) {
        if (pa_operation* pOp = pa_context_get_sink_info_by_name(
                pContext, pSelf->m_strDefaultSink.c_str(), OnSinkInfo, pSelf)) {
            pa_operation_unref(pOp);
            ++pSelf->m_nPending;
        }
    }
    // Reached with zero only when no further request could be sent; otherwise the last answer
    // publishes.
    if (pSelf->m_nPending == 0)
        pSelf->Publish(pSelf->m_building);
}

void CPulseSourceList::OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int nEol, void* pUser) {
    auto* pSelf = static_cast<CPulseSourceList*>(pUser);
    if (nEol == 0 && pInfo) {
        if (pInfo->monitor_source_name)
            pSelf->m_building.strDefaultSinkMonitor = pInfo->monitor_source_name;
        return;
    }
    // A non-zero nEol ends the answer, be it the normal end or an error. A default sink that is
    // not found thus leaves its monitor's name empty but does not hold up the snapshot.
    if (--pSelf->m_nPending == 0)
        pSelf->Publish(pSelf->m_building);
}

void CPulseSourceList::OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEol,
                                    void* pUser) {
    auto* pSelf = static_cast<CPulseSourceList*>(pUser);
    if (nEol == 0 && pInfo) {
        // The strings are copied because libpulse's structure is valid only during the callback.
        CSourceInfo info;
        info.strName = pInfo->name ? pInfo->name : "";
        info.strDescription = pInfo->description ? pInfo->description : info.strName;
        info.bMonitor = pInfo->monitor_of_sink != PA_INVALID_INDEX;
        pSelf->m_building.sources.push_back(std::move(info));
        return;
    }
    if (--pSelf->m_nPending == 0)
        pSelf->Publish(pSelf->m_building);
}

// Takes its own copy, so m_building stays with the loop's thread. If a change came during the
// query, the result is already out of date: it is discarded and a new query starts, which works
// because m_nPending is zero here.
void CPulseSourceList::Publish(CSourceSnapshot snapshot) {
    if (m_bAgain) {
        Query();
        return;
    }
    QMetaObject::invokeMethod(
        &m_receiver,
        [this, snapshot = std::move(snapshot)]() mutable {
            m_snapshot = std::move(snapshot);
            NotifyChanged();
        },
        Qt::QueuedConnection);
}

} // namespace

std::unique_ptr<ISourceList> CreatePulseSourceList() {
    return std::make_unique<CPulseSourceList>();
}
