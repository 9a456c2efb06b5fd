#pragma once

#include "features/terminal/data/ssh_forward_stats.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <functional>
#include <memory>
#include <vector>

namespace tarvik {

class SshChannelEndpoint;
class SshConnection;

// The port forwards of one session, on its owner's (UI) thread: each rule
// becomes a forward channel of the connection (SshLocalForward for local
// and dynamic rules, SshRemoteForward for remote ones) when it is started,
// and reports its state and counts. Rules wait until a connection is
// attached; when it goes every forward stops and says why.
class SshForwards {
public:
    explicit SshForwards(std::function<void()> changed);
    ~SshForwards();
    SshForwards(const SshForwards&) = delete;
    SshForwards& operator=(const SshForwards&) = delete;

    // Starts the rules that were asked to start.
    void attach(std::shared_ptr<SshConnection> connection);
    void detach(const QString& why);

    int add(const PortForward& rule, bool start);
    void start(int id);
    void stop(int id);
    void remove(int id);
    QList<ForwardStatus> list() const;

private:
    struct Entry {
        int id = 0;
        PortForward rule;
        ForwardStatus::State state = ForwardStatus::State::stopped;
        QString error;
        bool wanted = false;
        std::shared_ptr<SshChannelEndpoint> endpoint;
        std::function<SshForwardStats()> stats;
        std::function<void()> close;
        // The counts when it stopped.
        SshForwardStats last;
    };
    Entry* find(int id);
    void open(Entry& entry);
    void halt(Entry& entry);

    std::function<void()> m_changed;
    std::shared_ptr<SshConnection> m_connection;
    std::vector<Entry> m_entries;
    int m_nextId = 1;
    // Answers to opens that arrive after this object has gone are dropped.
    std::shared_ptr<SshForwards*> m_self;
};

} // namespace tarvik
