#include "features/terminal/data/ssh_agent_forward_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvik {

std::unique_ptr<SshAgentForwardChannel> SshAgentForwardChannel::accept(ssh_session session,
                                                                       const QByteArray& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.isEmpty() || static_cast<size_t>(socketPath.size()) >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    // A local stream socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    ssh_channel channel = ssh_channel_new(session);
    if (!channel) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SshAgentForwardChannel>(new SshAgentForwardChannel(channel, fd));
}

SshAgentForwardChannel::~SshAgentForwardChannel()
{
    release();
}

void SshAgentForwardChannel::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_channel)
        return;
    if (ssh_channel_is_open(m_channel))
        ssh_channel_close(m_channel);
    ssh_channel_free(m_channel);
    m_channel = nullptr;
}

bool SshAgentForwardChannel::open(SshChannelHost&, QString&)
{
    // The server opened it; libssh confirms it when the callback returns.
    return true;
}

void SshAgentForwardChannel::addPollFds(std::vector<pollfd>& fds) const
{
    fds.push_back({m_fd, static_cast<short>(m_agentDone ? 0 : POLLIN), 0});
}

std::chrono::milliseconds SshAgentForwardChannel::nextRoundWithin() const
{
    const bool waiting = !m_toAgent.isEmpty() || !m_toChannel.isEmpty() || ssh_channel_poll(m_channel, 0) > 0;
    return std::chrono::milliseconds{waiting ? 0 : 1000};
}

bool SshAgentForwardChannel::pump(std::span<const pollfd>)
{
    char buffer[16384];
    bool dead = false;
    while (m_toAgent.size() < maxBuffer) {
        const int n = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 0);
        if (n == SSH_ERROR)
            dead = true;
        if (n <= 0)
            break;
        m_toAgent.append(buffer, n);
    }
    if (!m_toAgent.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_toAgent.constData(), static_cast<size_t>(m_toAgent.size()), MSG_NOSIGNAL);
        if (n > 0)
            m_toAgent.remove(0, n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            dead = true;
    }
    if (!m_agentDone && m_toChannel.size() < maxBuffer) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_toChannel.append(buffer, static_cast<qsizetype>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            m_agentDone = true;
    }
    if (!m_toChannel.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(m_toChannel.size(), ssh_channel_window_size(m_channel));
        if (n > 0) {
            const int written = ssh_channel_write(m_channel, m_toChannel.constData(), static_cast<uint32_t>(n));
            if (written == SSH_ERROR)
                dead = true;
            else
                m_toChannel.remove(0, written);
        }
    }
    if (ssh_channel_is_closed(m_channel) || (ssh_channel_is_eof(m_channel) && m_toAgent.isEmpty())
        || (m_agentDone && m_toChannel.isEmpty()))
        dead = true;
    return !dead;
}

} // namespace tarvik
