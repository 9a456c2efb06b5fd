#pragma once

#include "features/terminal/data/ssh_forward_stats.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvik {

class SshDirectTcpChannel;

// The connections of one forward and its shared statistics. The counts of
// connections that ended are kept; the callbacks handed to new channels
// may outlive the forward by a round, so they hold the shared part only.
// Worker thread, except stats().
class SshForwardConnections {
public:
    SshForwardStats stats() const;
    void setListening(bool listening, int bound);

    size_t size() const { return m_children.size(); }
    // What a new channel reports its refusal to.
    std::function<void(std::optional<QString>)> openedCallback() const;
    // Counts it and keeps it until it has finished.
    void add(std::shared_ptr<SshDirectTcpChannel> channel);
    // Drops finished connections and updates the byte counts.
    void refresh();
    void closeAll();

private:
    struct Shared {
        mutable std::mutex mutex;
        SshForwardStats stats;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::vector<std::shared_ptr<SshDirectTcpChannel>> m_children;
    qint64 m_doneOut = 0;
    qint64 m_doneIn = 0;
};

} // namespace tarvik
