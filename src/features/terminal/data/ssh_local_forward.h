#pragma once

#include "features/terminal/data/ssh_channel_endpoint.h"
#include "features/terminal/data/ssh_forward_connections.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace tarvik {

// A local forward (OpenSSH's -L): listens on bindAddress:bindPort here, and
// every connection accepted there goes to host:port as the server sees it,
// through a direct-tcpip channel of its own on the same connection. The
// listener and its connections share the connection's loop: a saturated
// forward takes its turn like any channel and never holds up the shell.
//
// Without a destination it is a dynamic forward (OpenSSH's -D): each
// connection is a SOCKS5 client that names its own destination.
class SshLocalForward final : public SshChannelEndpoint {
public:
    using Stats = SshForwardStats;

    // Accepted connections beyond this wait in the listen queue.
    static constexpr int maxConnections = 256;

    // `bindPort` 0 takes a free port (see stats().bound). An empty `host`
    // makes a dynamic forward.
    SshLocalForward(QString bindAddress, int bindPort, QString host, int port);
    bool isDynamic() const { return m_host.isEmpty(); }
    ~SshLocalForward() override;

    // Thread-safe.
    Stats stats() const;
    void requestClose() { m_closeRequested = true; }

    bool open(SshChannelHost& host, QString& error) override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    bool pump(std::span<const pollfd> ready) override;
    void release() override;

private:
    QString m_bindAddress;
    int m_bindPort = 0;
    QString m_host;
    int m_port = 0;
    int m_fd = -1;
    SshChannelHost m_connection;
    SshForwardConnections m_connections;
    std::atomic<bool> m_closeRequested{false};
};

} // namespace tarvik
