/*
 * Connects a channel the server asked for to the local agent's Unix socket and leaves the copying
 * to the bridge. accept() gets the socket first and the channel second, closing the socket if the
 * channel cannot be made. From then on the object owns both, and release() gives them up.
 */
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
    // Equality is refused too, because the zeroed structure must keep one byte for the path's
    // terminator.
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
    // Resetting the descriptor makes a second release harmless, as when the destructor follows an
    // explicit call.
    m_fd = -1;
    // Closed and freed by its handle.
    m_channel.reset();
}

bool SshAgentForwardChannel::open(SshChannelHost&, QString&)
{
    // The server opened it; libssh confirms it when the callback returns.
    return true;
}

void SshAgentForwardChannel::addPollFds(std::vector<pollfd>& fds) const
{
    m_bridge.addPollFd(fds);
}

std::chrono::milliseconds SshAgentForwardChannel::nextRoundWithin() const
{
    // Zero asks for another round at once while the bridge has work; otherwise a second may pass.
    return std::chrono::milliseconds{m_bridge.hasWork() ? 0 : 1000};
}

bool SshAgentForwardChannel::pump(std::span<const pollfd>)
{
    // After release() the channel is null, so the bridge is no longer pumped.
    return m_channel && m_bridge.pump();
}

} // namespace tarvik
