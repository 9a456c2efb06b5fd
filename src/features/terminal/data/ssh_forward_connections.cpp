/*
 * Keeps the live channels of one forward and sums their traffic into statistics. The channel list
 * and the totals of ended channels are used without a lock, while the statistics sit behind a
 * mutex so stats() can copy them from another thread. They change only when refresh() runs.
 */
#include "features/terminal/data/ssh_forward_connections.h"

#include "features/terminal/data/ssh_direct_tcp_channel.h"

namespace tarvik {

SshForwardStats SshForwardConnections::stats() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stats;
}

void SshForwardConnections::setListening(bool listening, int bound)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stats.listening = listening;
    // The last bound port stays in the statistics after listening stops.
    if (listening)
        m_shared->stats.bound = bound;
}

std::function<void(std::optional<QString>)> SshForwardConnections::openedCallback() const
{
    return [shared = m_shared](std::optional<QString> why) {
        if (why) {
            std::lock_guard lock(shared->mutex);
            shared->stats.lastRefusal = *why;
        }
    };
}

void SshForwardConnections::add(std::shared_ptr<SshDirectTcpChannel> channel)
{
    m_children.push_back(std::move(channel));
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->stats.connections;
}

void SshForwardConnections::refresh()
{
    qint64 out = 0;
    qint64 in = 0;
    for (auto it = m_children.begin(); it != m_children.end();) {
        const auto& channel = *it;
        // Counts are final once finished() is true, so they move to the kept totals: 300 kept plus
        // 200 from this channel stays 500 after it is erased.
        if (channel->finished()) {
            m_doneOut += channel->bytesToRemote();
            m_doneIn += channel->bytesFromRemote();
            it = m_children.erase(it);
        } else {
            out += channel->bytesToRemote();
            in += channel->bytesFromRemote();
            ++it;
        }
    }
    std::lock_guard lock(m_shared->mutex);
    m_shared->stats.openConnections = static_cast<int>(m_children.size());
    m_shared->stats.bytesOut = m_doneOut + out;
    m_shared->stats.bytesIn = m_doneIn + in;
}

void SshForwardConnections::closeAll()
{
    for (const auto& channel : m_children)
        channel->requestClose();
    // Closing is only requested above; channels not yet finished stay listed until a later
    // refresh().
    refresh();
}

} // namespace tarvik
