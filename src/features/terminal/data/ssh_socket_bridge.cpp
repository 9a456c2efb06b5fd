/*
 * Relays bytes between an SSH channel and a local socket through one buffer per direction.
 * `addPollFd` tells what to wait for and `hasWork` whether waiting is needed at all; `pump` then
 * moves channel data to the socket before socket data to the channel. An end of input is passed on
 * only after the buffer in its direction has drained.
 */
#include "features/terminal/data/ssh_socket_bridge.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace tarvik {

void SshSocketBridge::addPollFd(std::vector<pollfd>& fds) const
{
    short events = 0;
    // A full buffer stops asking for input, which would otherwise wake the poll at once each time.
    // Likewise POLLOUT is requested only with bytes pending, since an idle socket is nearly always
    // writable.
    if (!m_socketEof && m_toChannel.size() < maxBuffer)
        events |= POLLIN;
    if (!m_toSocket.isEmpty())
        events |= POLLOUT;
    fds.push_back({m_fd, events, 0});
}

bool SshSocketBridge::hasWork() const
{
    if (!m_toChannel.isEmpty() && ssh_channel_window_size(m_channel) > 0)
        return true;
    if (m_toSocket.size() < maxBuffer && ssh_channel_poll(m_channel, 0) > 0)
        return true;
    // An end to pass on.
    return (m_socketEof && m_toChannel.isEmpty() && !m_channelEofSent)
        || (ssh_channel_is_eof(m_channel) && m_toSocket.isEmpty() && !m_socketShut);
}

bool SshSocketBridge::pump()
{
    char buffer[32768];
    // Channel to socket. A channel the server closed ends its input like EOF.
    const bool closed = ssh_channel_is_closed(m_channel) != 0;
    // The limit is checked before each read, so the buffer can pass it by one read: from 262143
    // bytes it may grow to 294911.
    while (m_toSocket.size() < maxBuffer) {
        const int n = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 0);
        if (n == SSH_ERROR && !closed)
            return false;
        if (n <= 0)
            break;
        m_toSocket.append(buffer, n);
    }
    if (!m_toSocket.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_toSocket.constData(), static_cast<size_t>(m_toSocket.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_toSocket.remove(0, n);
            // Queued preliminary bytes are taken off the count first: with 10 of them outstanding
            // and 100 sent, the total grows by 90.
            const qint64 uncounted = std::min<qint64>(m_uncountedToSocket, n);
            m_uncountedToSocket -= uncounted;
            m_toSocketTotal += n - uncounted;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    if (m_toSocket.isEmpty() && !m_socketShut && (closed || ssh_channel_is_eof(m_channel))) {
        ::shutdown(m_fd, SHUT_WR);
        m_socketShut = true;
    }

    // Socket to channel, as far as the window allows.
    if (!m_socketEof && m_toChannel.size() < maxBuffer) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            m_toChannel.append(buffer, static_cast<qsizetype>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            m_socketEof = true;
    }
    if (!m_toChannel.isEmpty() && !closed) {
        // Staying within the window keeps the write from waiting for the server to enlarge it; the
        // rest stays buffered for a later round.
        const qsizetype n = std::min<qsizetype>(m_toChannel.size(), ssh_channel_window_size(m_channel));
        if (n > 0) {
            const int written = ssh_channel_write(m_channel, m_toChannel.constData(), static_cast<uint32_t>(n));
            if (written == SSH_ERROR)
                return false;
            m_toChannel.remove(0, written);
            m_toChannelTotal += written;
        }
    }
    if (m_socketEof && m_toChannel.isEmpty() && !m_channelEofSent && !closed) {
        ssh_channel_send_eof(m_channel);
        m_channelEofSent = true;
    }

    // Closed by the server: done once what it sent has been delivered.
    if (closed)
        return !m_toSocket.isEmpty();
    return !(m_socketShut && m_channelEofSent);
}

} // namespace tarvik
