/*
 * Keeps a session's forwarding rules as entries and turns the wanted ones into channels on the
 * attached connection. open() hands an endpoint to the connection and learns the outcome in a
 * callback; halt() lets a running endpoint go for stop, remove, detach and destruction. An entry
 * that has an endpoint is starting or listening, and one without shows the counts saved when it
 * ended. The changed callback tells the owner to read list() again.
 */
#include "features/terminal/data/ssh_forwards.h"

#include "features/terminal/data/ssh_connection.h"
#include "features/terminal/data/ssh_local_forward.h"
#include "features/terminal/data/ssh_remote_forward.h"

namespace tarvik {

namespace {
// "*" (every interface) is the empty address to the socket layer and to
// the server alike.
QString bindAddressOf(const PortForward& rule)
{
    const QString address = rule.listenAddress();
    return address == QLatin1String("*") ? QString() : address;
}
} // namespace

SshForwards::SshForwards(std::function<void()> changed)
    : m_changed(std::move(changed)),
      m_self(std::make_shared<SshForwards*>(this))
{}

// m_self is cleared before the halts, so an open answered from here on finds no object to touch.
SshForwards::~SshForwards()
{
    *m_self = nullptr;
    for (Entry& entry : m_entries)
        halt(entry);
}

void SshForwards::attach(std::shared_ptr<SshConnection> connection)
{
    m_connection = std::move(connection);
    // Entries halted by detach() keep wanted set, so attaching again restarts them; stopped or
    // refused ones stay down until start().
    for (Entry& entry : m_entries)
        if (entry.wanted)
            open(entry);
    m_changed();
}

void SshForwards::detach(const QString& why)
{
    bool any = false;
    for (Entry& entry : m_entries) {
        // Only starting or listening entries take this reason; one refused earlier has no endpoint
        // and keeps its own error.
        if (entry.endpoint) {
            halt(entry);
            entry.error = why;
            any = true;
        }
    }
    // halt() wakes the worker through m_connection, so the pointer goes after the loop.
    m_connection.reset();
    if (any)
        m_changed();
}

int SshForwards::add(const PortForward& rule, bool start)
{
    Entry entry;
    entry.id = m_nextId++;
    entry.rule = rule;
    entry.wanted = start;
    m_entries.push_back(std::move(entry));
    if (start && m_connection)
        open(m_entries.back());
    m_changed();
    return m_entries.back().id;
}

SshForwards::Entry* SshForwards::find(int id)
{
    for (Entry& entry : m_entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

void SshForwards::start(int id)
{
    Entry* entry = find(id);
    if (!entry || entry->endpoint)
        return;
    entry->wanted = true;
    if (m_connection)
        open(*entry);
    m_changed();
}

void SshForwards::stop(int id)
{
    Entry* entry = find(id);
    if (!entry)
        return;
    entry->wanted = false;
    halt(*entry);
    entry->error.clear();
    m_changed();
}

void SshForwards::remove(int id)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id == id) {
            halt(*it);
            m_entries.erase(it);
            m_changed();
            return;
        }
    }
}

void SshForwards::open(Entry& entry)
{
    const PortForward& rule = entry.rule;
    if (rule.kind == PortForward::Kind::remote) {
        auto forward = std::make_shared<SshRemoteForward>(bindAddressOf(rule), rule.bindPort, rule.host, rule.port);
        entry.endpoint = forward;
        entry.stats = [forward] { return forward->stats(); };
        entry.close = [forward] { forward->requestClose(); };
    } else {
        // A dynamic rule passes an empty host whatever the rule holds, because that is what makes
        // SshLocalForward serve SOCKS clients.
        auto forward = std::make_shared<SshLocalForward>(bindAddressOf(rule), rule.bindPort,
                                                         rule.kind == PortForward::Kind::dynamic ? QString() : rule.host,
                                                         rule.port);
        entry.endpoint = forward;
        entry.stats = [forward] { return forward->stats(); };
        entry.close = [forward] { forward->requestClose(); };
    }
    entry.state = ForwardStatus::State::starting;
    entry.error.clear();
    entry.last = {};
    const int id = entry.id;
    // The answer carries an id and a weak pointer, not an Entry pointer, because m_entries may
    // reallocate or lose the entry before it comes. If rule 3 is stopped and started again,
    // find(3) succeeds but its endpoint is a new object, so the first answer is ignored.
    std::weak_ptr<SshChannelEndpoint> opened = entry.endpoint;
    m_connection->openChannel(entry.endpoint, [self = m_self, id, opened](std::optional<QString> refusal) {
        SshForwards* forwards = *self;
        Entry* entry = forwards ? forwards->find(id) : nullptr;
        // Stopped or replaced meanwhile: not this one's answer.
        if (!entry || !entry->endpoint || entry->endpoint != opened.lock())
            return;
        // A refused rule is no longer wanted, so a later attach() does not retry it. Its counts
        // are saved while the endpoint is there, since list() reads last afterwards.
        if (refusal) {
            entry->state = ForwardStatus::State::failed;
            entry->error = *refusal;
            entry->last = entry->stats();
            entry->endpoint.reset();
            entry->wanted = false;
        } else {
            entry->state = ForwardStatus::State::listening;
        }
        forwards->m_changed();
    });
}

void SshForwards::halt(Entry& entry)
{
    if (!entry.endpoint)
        return;
    // The counts are copied before the close request, and the wake lets the connection's loop
    // notice that request promptly.
    entry.last = entry.stats();
    entry.close();
    if (m_connection)
        m_connection->wake();
    entry.endpoint.reset();
    entry.state = ForwardStatus::State::stopped;
}

QList<ForwardStatus> SshForwards::list() const
{
    QList<ForwardStatus> out;
    for (const Entry& entry : m_entries) {
        ForwardStatus status;
        status.id = entry.id;
        status.rule = entry.rule;
        status.state = entry.state;
        status.error = entry.error;
        const SshForwardStats stats = entry.endpoint ? entry.stats() : entry.last;
        status.boundPort = stats.bound;
        status.openConnections = stats.openConnections;
        status.connections = stats.connections;
        status.bytesOut = stats.bytesOut;
        status.bytesIn = stats.bytesIn;
        status.lastRefusal = stats.lastRefusal;
        out.append(status);
    }
    return out;
}

} // namespace tarvik
