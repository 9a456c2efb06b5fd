#pragma once

#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_channel_endpoint.h"
#include "features/terminal/data/ssh_socket_bridge.h"
#include "features/terminal/domain/socks5_server.h"

#include <QByteArray>

#include <atomic>

#include <functional>
#include <memory>
#include <optional>

namespace tarvik {

// A "direct-tcpip" channel: the server connects to host:port on its side
// and the channel is bridged to a local stream socket (SshSocketBridge). The
// next hop of a jump chain runs over one (its socket is the other end of a
// socketpair); a local forward makes one per accepted connection.
//
// Opening does not hold up the worker: the request goes out and the
// server's answer is taken in a later round; `opened` then gets nothing, or
// the server's refusal, on the worker thread. The channel owns `fd` and
// closes it when it is released.
//
// A dynamic forward's connection starts as a SOCKS5 client: the handshake
// is read from the socket first (Socks5Server), the channel goes where the
// client asked, and the client gets the protocol's answer: success once the
// server has opened it, otherwise an error reply and a closed socket.
class SshDirectTcpChannel final : public SshChannelEndpoint {
public:
    using Opened = std::function<void(std::optional<QString> refusal)>;

    SshDirectTcpChannel(QString host, int port, int fd, Opened opened);
    // A SOCKS5 client on `fd`: the destination comes from its request.
    static std::shared_ptr<SshDirectTcpChannel> socksClient(int fd, Opened opened);
    // A remote forward's connection: `channel` is a "forwarded-tcpip"
    // channel the server opened; it is bridged to a new connection to
    // host:port here, made without blocking. Takes the channel.
    static std::shared_ptr<SshDirectTcpChannel> inbound(ssh_channel channel, QString host, int port, Opened opened);
    ~SshDirectTcpChannel() override;

    // Thread-safe: what has gone each way so far, and a request to end.
    qint64 bytesToRemote() const { return m_toRemote.load(); }
    qint64 bytesFromRemote() const { return m_fromRemote.load(); }
    void requestClose() { m_closeRequested = true; }
    // Released by its connection: the counts above are final.
    bool finished() const { return m_finished.load(); }

    bool open(SshChannelHost& host, QString& error) override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    std::chrono::milliseconds nextRoundWithin() const override;
    bool pump(std::span<const pollfd> ready) override;
    void connectionEnded(const std::optional<QString>& lost) override;
    void release() override;

private:
    void report(std::optional<QString> refusal);
    // The SOCKS handshake's round; false once it failed or the client left.
    bool pumpHandshake();
    bool flushSocksOut();
    bool startConnect(QString& error);
    // The local connection of an inbound channel; false once it failed.
    bool pumpConnect(std::span<const pollfd> ready);

    QString m_host;
    int m_port = 0;
    int m_fd = -1;
    Opened m_opened;
    SshChannelHost m_connection;
    SshChannelHandle m_channel;
    bool m_isOpen = false;
    bool m_inbound = false;
    bool m_connecting = false;
    SshSocketBridge m_bridge;
    std::atomic<qint64> m_toRemote{0};
    std::atomic<qint64> m_fromRemote{0};
    std::atomic<bool> m_closeRequested{false};
    std::atomic<bool> m_finished{false};
    std::unique_ptr<Socks5Server> m_socks;
    // Handshake answers not yet taken by the client's socket.
    QByteArray m_socksOut;
};

} // namespace tarvik
