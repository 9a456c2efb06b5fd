#pragma once

#include "features/terminal/data/ssh_channel_endpoint.h"
#include "features/terminal/data/ssh_forward_connections.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

namespace tarvik {

class SshRemoteForward;

// The remote forwards of one connection (worker thread only). The server
// opens a "forwarded-tcpip" channel for each connection to any of them,
// named by the port it arrived on; this hands each to its forward.
//
// libssh tracks one global request at a time and takes any reply for the
// one it waits on, so the requests here first settle the keep-alive the
// connection may have in flight, then ask and wait for the answer (one
// round trip on the worker).
class SshRemoteForwardRouter {
public:
    explicit SshRemoteForwardRouter(ssh_session session) : m_session(session) {}

    // Asks the server to listen; `bound` is the port it listens on.
    bool listen(const QByteArray& address, int port, int& bound, QString& error);
    void cancel(const QByteArray& address, int port);
    void add(int port, std::weak_ptr<SshRemoteForward> forward);
    void remove(int port);
    // Takes every connection the server has opened so far.
    void acceptPending();

private:
    void settleGlobalRequest();

    ssh_session m_session;
    std::map<int, std::weak_ptr<SshRemoteForward>> m_forwards;
};

// A remote forward (OpenSSH's -R): the server listens on
// bindAddress:bindPort on its side, and every connection made there is
// connected to host:port here. The server may refuse (its sshd_config
// decides), and then open() fails with its answer. Removing the forward
// cancels the listener on the server; its connections end with it.
class SshRemoteForward final : public SshChannelEndpoint,
                               public std::enable_shared_from_this<SshRemoteForward> {
public:
    using Stats = SshForwardStats;
    static constexpr int maxConnections = 256;

    SshRemoteForward(QString bindAddress, int bindPort, QString host, int port);

    // Thread-safe.
    Stats stats() const { return m_connections.stats(); }
    void requestClose() { m_closeRequested = true; }

    bool open(SshChannelHost& host, QString& error) override;
    bool pump(std::span<const pollfd> ready) override;
    void connectionEnded(const std::optional<QString>& lost) override;
    void release() override;

    // From the router: a connection the server opened to this forward.
    void accept(ssh_channel channel);

private:
    QString m_bindAddress;
    int m_bindPort = 0;
    QString m_host;
    int m_port = 0;
    int m_bound = 0;
    bool m_listening = false;
    bool m_connectionEnded = false;
    SshChannelHost m_connection;
    SshForwardConnections m_connections;
    std::atomic<bool> m_closeRequested{false};
};

} // namespace tarvik
