/*
 * Keeps a table of terminal sessions keyed by integer id, with an opening order, one focused id
 * and sets of marks. `open` registers a session and wires its signals through `watch`, which
 * re-emits them with the id and turns output and bells into marks. `focus` and `setShown` clear
 * those marks, and `mark` refuses them for shown sessions. `close` drops the id from every
 * container before it awaits the disconnect, so lookups fail at once; `shutdown` does this for all
 * sessions and then joins.
 */
#include "features/terminal/domain/session_manager.h"

#include "core/async/fire_and_forget.h"
#include "features/terminal/domain/terminal_emulator.h"

namespace tarvik {

namespace {
QString baseName(const ConnectionProfile& p)
{
    return p.name.trimmed().isEmpty() ? p.username + QLatin1Char('@') + p.host : p.name;
}
} // namespace

SessionManager::SessionManager(ServicesFactory services, std::function<void()> joinAll, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_joinAll(std::move(joinAll))
{}

SessionManager::~SessionManager()
{
    // After an earlier `shutdown` m_order is empty, so this closes nothing more and only calls
    // m_joinAll again.
    shutdown();
}

int SessionManager::open(const ConnectionProfile& profile)
{
    const int id = m_nextId++;
    auto* session = new TerminalSession(profile, m_services ? m_services() : TerminalSessionServices{}, this);
    // Registered and watched before `opened` goes out, so a listener can already look the id up.
    m_sessions.insert(id, session);
    m_order << id;
    watch(id, session);
    emit opened(id);
    // Ids start at 1, which leaves 0 free to mean that nothing has the focus.
    if (m_focused == 0)
        focus(id);
    return id;
}

TerminalSession* SessionManager::session(int id) const
{
    // Null for an unknown id, and also for a session already destroyed, since the QPointer clears
    // itself.
    return m_sessions.value(id).data();
}

int SessionManager::liveCount() const
{
    int live = 0;
    for (int id : m_order)
        if (TerminalSession* s = session(id); s && s->state() == PtyConnectionState::connected)
            ++live;
    return live;
}

QString SessionManager::displayName(int id) const
{
    TerminalSession* s = session(id);
    if (!s)
        return {};
    const QString base = baseName(s->profile());
    // The n-th open session with the same name (counted among those still
    // open, in their order) is "name (n)": the same host twice, or two hosts
    // saved under one name, are told apart.
    int nth = 0;
    // The number follows the open sessions and can change: with two named "web" the second is "web
    // (2)", and once the first closes it is plain "web".
    for (int other : m_order) {
        TerminalSession* o = session(other);
        if (o && baseName(o->profile()) == base)
            ++nth;
        if (other == id)
            break;
    }
    return nth <= 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(nth);
}

void SessionManager::focus(int id)
{
    if (!m_sessions.contains(id) || m_focused == id)
        return;
    m_focused = id;
    // Two separate statements, because `||` on the calls themselves would skip removing the bell
    // whenever there was activity.
    const bool hadActivity = m_activity.remove(id);
    const bool hadBell = m_bell.remove(id);
    const bool had = hadActivity || hadBell;
    emit focusChanged(id);
    if (had)
        emit marksChanged(id);
}

QCoro::Task<> SessionManager::connect(int id)
{
    QPointer<TerminalSession> s = session(id);
    if (!s)
        co_return;
    if (s->everConnected() || s->showsError())
        co_await s->retry();
    else
        co_await s->connect();
}

QCoro::Task<> SessionManager::close(int id)
{
    QPointer<TerminalSession> s = session(id);
    if (!s)
        co_return;
    QPointer<SessionManager> self(this);
    // All of this runs before the first suspension, so a second `close` of the same id finds no
    // session and returns.
    m_sessions.remove(id);
    m_order.removeAll(id);
    m_activity.remove(id);
    m_bell.remove(id);
    m_shown.remove(id);
    emit closed(id);
    if (m_focused == id) {
        // With 1, 2, 3 open and 2 focused, closing 2 moves the focus to 3, the most recently
        // opened one left.
        m_focused = 0;
        if (!m_order.isEmpty())
            focus(m_order.last());
        else
            emit focusChanged(0);
    }
    co_await s->disconnect();
    // The session may have been destroyed during the wait; the QPointer is then null.
    if (s)
        s->deleteLater();
}

void SessionManager::shutdown()
{
    // The screens go first (they are told), then every connection is asked
    // to end, then the threads are waited for: nothing a worker still uses
    // is torn down before it has stopped.
    const QList<int> ids = m_order;
    for (int id : ids)
        startDetached(close(id));
    if (m_joinAll)
        m_joinAll();
}

void SessionManager::watch(int id, TerminalSession* session)
{
    // Qualified because this class's own `connect(int)` hides the one from QObject.
    QObject::connect(session, &TerminalSession::stateChanged, this,
                     [this, id](PtyConnectionState state) { emit stateChanged(id, state); });
    QObject::connect(session, &TerminalSession::textReceived, this, [this, id](const QString&) {
        if (id != m_focused)
            mark(id, m_activity);
    });
    QObject::connect(session->emulator(), &TerminalEmulator::bell, this, [this, id] {
        if (id != m_focused)
            mark(id, m_bell);
    });
}

void SessionManager::setShown(const QList<int>& ids)
{
    m_shown = QSet<int>(ids.cbegin(), ids.cend());
    for (int id : std::as_const(m_order))
        if (TerminalSession* s = session(id))
            s->setBackground(!m_shown.contains(id));
    for (int id : ids)
        if (const bool hadActivity = m_activity.remove(id), hadBell = m_bell.remove(id); hadActivity || hadBell)
            emit marksChanged(id);
}

void SessionManager::mark(int id, QSet<int>& set)
{
    // Signals only the first time: a flood of output gives one `marksChanged` until the mark is
    // cleared.
    if (set.contains(id) || m_shown.contains(id))
        return;
    set.insert(id);
    emit marksChanged(id);
}

} // namespace tarvik
