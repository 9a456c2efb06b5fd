#pragma once

#include "features/terminal/domain/terminal_session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tarvik {

// Owns every live terminal session of the app, by id, apart from the screens
// that show them: a session keeps running while no view shows it, and a
// screen that goes away leaves its session alone. Keeps the order sessions
// were opened in, which one has the focus, a name for each ("web", the same
// host twice "web (2)"), and per session whether output arrived or the bell
// rang since it last had the focus.
//
// UI thread only. Widget-free: the workspace and its tabs listen to the
// signals and read the state back.
class SessionManager : public QObject {
    Q_OBJECT
public:
    // Makes the services for each new session (the composition root's).
    using ServicesFactory = std::function<TerminalSessionServices()>;

    // `joinAll` waits until every connection thread has ended (the real
    // service's shutdown); empty when sessions own no threads.
    explicit SessionManager(ServicesFactory services, std::function<void()> joinAll = {}, QObject* parent = nullptr);
    ~SessionManager() override;

    // A new session for `profile` (not connected yet: `connect` or the
    // screen that shows it starts that). Focused when nothing else is.
    int open(const ConnectionProfile& profile);
    TerminalSession* session(int id) const;
    // Ids in the order the sessions were opened.
    QList<int> ids() const { return m_order; }
    int count() const { return static_cast<int>(m_order.size()); }
    // Sessions whose connection is up.
    int liveCount() const;
    QString displayName(int id) const;

    void focus(int id);
    int focusedId() const { return m_focused; }
    // Output arrived, or the bell rang, since the session last had the focus.
    bool hasActivity(int id) const { return m_activity.contains(id); }
    bool hasBell(int id) const { return m_bell.contains(id); }
    // The sessions on screen now (the panes of the shown tab): they collect
    // no marks, and lose the ones they had; the others run in the background
    // (`TerminalSession::setBackground`).
    void setShown(const QList<int>& ids);

    // Connects (or reconnects) the session.
    QCoro::Task<> connect(int id);
    // Ends the session and forgets it; its screens get `closed` first.
    QCoro::Task<> close(int id);
    // Ends every session and waits until their connection threads are gone
    // (the application is about to end). Idempotent.
    void shutdown();

Q_SIGNALS:
    void opened(int id);
    void closed(int id);
    void focusChanged(int id);
    void stateChanged(int id, tarvik::PtyConnectionState state);
    // Activity or bell of a session changed (read them back).
    void marksChanged(int id);

private:
    void watch(int id, TerminalSession* session);
    void mark(int id, QSet<int>& set);

    ServicesFactory m_services;
    std::function<void()> m_joinAll;
    QHash<int, QPointer<TerminalSession>> m_sessions;
    QList<int> m_order;
    QSet<int> m_activity;
    QSet<int> m_bell;
    QSet<int> m_shown;
    int m_nextId = 1;
    int m_focused = 0;
};

} // namespace tarvik
