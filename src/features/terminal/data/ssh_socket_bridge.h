#pragma once

#include <QByteArray>

#include <libssh/libssh.h>
#include <poll.h>

#include <vector>

namespace tarvik {

// Moves bytes between an SSH channel and a local stream socket, both ways,
// never blocking: what one side does not take yet waits in a bounded buffer
// and that side's peer is no longer read. An end of input on either side is
// passed on as such (EOF on the channel, a write shutdown on the socket), so
// a request-then-close protocol through a tunnel still gets its answer.
// Worker thread only; the bridge owns neither the channel nor the socket.
class SshSocketBridge {
public:
    static constexpr qsizetype maxBuffer = qsizetype{256} * 1024;

    SshSocketBridge() = default;
    SshSocketBridge(ssh_channel channel, int fd) : m_channel(channel), m_fd(fd) {}

    void addPollFd(std::vector<pollfd>& fds) const;
    // Something can move now without waiting on the socket.
    bool hasWork() const;
    // One round. False once both directions have ended or either side
    // failed: the owner then closes both.
    bool pump();

    // Bytes to deliver before anything else each way (a SOCKS reply to the
    // client, what it sent before the tunnel was open). Not counted.
    void queueToSocket(const QByteArray& bytes) { m_toSocket.append(bytes); m_uncountedToSocket += bytes.size(); }
    void queueToChannel(const QByteArray& bytes) { m_toChannel.append(bytes); }

    qint64 bytesToSocket() const { return m_toSocketTotal; }
    qint64 bytesToChannel() const { return m_toChannelTotal; }

private:
    ssh_channel m_channel = nullptr;
    int m_fd = -1;
    QByteArray m_toSocket;
    QByteArray m_toChannel;
    bool m_socketEof = false;
    bool m_channelEofSent = false;
    bool m_socketShut = false;
    qint64 m_toSocketTotal = 0;
    qint64 m_toChannelTotal = 0;
    qint64 m_uncountedToSocket = 0;
};

} // namespace tarvik
