#include "features/terminal/data/ssh_direct_tcp_channel.h"

#include <unistd.h>

namespace tarvik {

SshDirectTcpChannel::SshDirectTcpChannel(QString host, int port, int fd, Opened opened)
    : m_host(std::move(host)),
      m_port(port),
      m_fd(fd),
      m_opened(std::move(opened))
{}

SshDirectTcpChannel::~SshDirectTcpChannel()
{
    release();
}

void SshDirectTcpChannel::release()
{
    // Closed and freed by its handle.
    m_channel.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    report(QStringLiteral("the connection ended"));
    m_finished = true;
}

void SshDirectTcpChannel::report(std::optional<QString> refusal)
{
    if (auto opened = std::exchange(m_opened, nullptr))
        opened(std::move(refusal));
}

bool SshDirectTcpChannel::open(SshChannelHost& host, QString& error)
{
    m_connection = host;
    m_channel.reset(ssh_channel_new(host.session));
    if (!m_channel) {
        error = QString::fromUtf8(ssh_get_error(host.session));
        report(error);
        return false;
    }
    return true;
}

void SshDirectTcpChannel::addPollFds(std::vector<pollfd>& fds) const
{
    if (m_isOpen)
        m_bridge.addPollFd(fds);
}

std::chrono::milliseconds SshDirectTcpChannel::nextRoundWithin() const
{
    // Until the server answers the open, every round asks again (its
    // answer arrives on the SSH socket, which wakes the worker anyway).
    if (!m_isOpen)
        return std::chrono::milliseconds{50};
    return std::chrono::milliseconds{m_bridge.hasWork() ? 0 : 1000};
}

bool SshDirectTcpChannel::pump(std::span<const pollfd>)
{
    if (!m_channel || m_closeRequested)
        return false;
    if (!m_isOpen) {
        const QByteArray host = m_host.toUtf8();
        ssh_session s = m_connection.session;
        // Asked without blocking: libssh sends the request once and then only
        // looks for the answer.
        ssh_set_blocking(s, 0);
        const int rc = ssh_channel_open_forward(m_channel.get(), host.constData(), m_port, "127.0.0.1", 0);
        ssh_set_blocking(s, 1);
        if (rc == SSH_AGAIN)
            return true;
        if (rc != SSH_OK) {
            const QString why = QString::fromUtf8(ssh_get_error(s));
            report(why.isEmpty() ? QStringLiteral("refused") : why);
            return false;
        }
        m_isOpen = true;
        m_bridge = SshSocketBridge(m_channel.get(), m_fd);
        report(std::nullopt);
    }
    const bool more = m_bridge.pump();
    m_toRemote = m_bridge.bytesToChannel();
    m_fromRemote = m_bridge.bytesToSocket();
    return more;
}

void SshDirectTcpChannel::connectionEnded(const std::optional<QString>& lost)
{
    report(lost.value_or(QStringLiteral("the connection was closed")));
}

} // namespace tarvik
