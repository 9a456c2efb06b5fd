#pragma once

#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_channel_endpoint.h"
#include "features/terminal/data/ssh_socket_bridge.h"

#include <QByteArray>

namespace tarvik {

// A channel the server opened toward the forwarded agent, bridged to the
// local agent's socket (SshSocketBridge). Created by the connection when the
// server asks.
class SshAgentForwardChannel final : public SshChannelEndpoint {
public:
    // Connects to the agent at `socketPath` and makes the channel the server
    // is opening; nothing when the agent cannot be reached.
    static std::unique_ptr<SshAgentForwardChannel> accept(ssh_session session, const QByteArray& socketPath);
    ~SshAgentForwardChannel() override;

    ssh_channel channel() const { return m_channel.get(); }

    bool open(SshChannelHost& host, QString& error) override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    std::chrono::milliseconds nextRoundWithin() const override;
    bool pump(std::span<const pollfd> ready) override;
    void release() override;

private:
    SshAgentForwardChannel(ssh_channel channel, int fd) : m_channel(channel), m_fd(fd), m_bridge(channel, fd) {}

    SshChannelHandle m_channel;
    int m_fd = -1;
    SshSocketBridge m_bridge;
};

} // namespace tarvik
