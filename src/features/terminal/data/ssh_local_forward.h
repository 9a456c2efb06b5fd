#pragma once

#include "features/terminal/data/ssh_channel_endpoint.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvik {

class SshDirectTcpChannel;

// A local forward (OpenSSH's -L): listens on bindAddress:bindPort here, and
// every connection accepted there goes to host:port as the server sees it,
// through a direct-tcpip channel of its own on the same connection. The
// listener and its connections share the connection's loop: a saturated
// forward takes its turn like any channel and never holds up the shell.
class SshLocalForward final : public SshChannelEndpoint {
public:
    struct Stats {
        // Listening (after open succeeded and until release).
        bool listening = false;
        int bound = 0;
        int openConnections = 0;
        qint64 connections = 0;
        qint64 bytesOut = 0; // toward the server
        qint64 bytesIn = 0;
        // The last connection the server would not open, and why.
        QString lastRefusal;
    };

    // Accepted connections beyond this wait in the listen queue.
    static constexpr int maxConnections = 256;

    // `bindPort` 0 takes a free port (see stats().bound).
    SshLocalForward(QString bindAddress, int bindPort, QString host, int port);
    ~SshLocalForward() override;

    // Thread-safe.
    Stats stats() const;
    void requestClose() { m_closeRequested = true; }

    bool open(SshChannelHost& host, QString& error) override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    bool pump(std::span<const pollfd> ready) override;
    void release() override;

private:
    void refresh();

    QString m_bindAddress;
    int m_bindPort = 0;
    QString m_host;
    int m_port = 0;
    int m_fd = -1;
    SshChannelHost m_connection;
    // Held until they have finished, for their final counts.
    std::vector<std::shared_ptr<SshDirectTcpChannel>> m_children;
    std::atomic<bool> m_closeRequested{false};
    // Shared with the accepted connections' callbacks, which may outlive
    // the listener by a round.
    struct Shared {
        std::mutex mutex;
        Stats stats;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    // Bytes of connections that have ended.
    qint64 m_doneOut = 0;
    qint64 m_doneIn = 0;
};

} // namespace tarvik
