/*
 * Moves one libssh channel through its set-up to the point where a bridge copies bytes between it
 * and a local socket. open() comes first, because it stores the session and creates the channel
 * or, for an inbound one, starts the local connect. Each pump() then advances whichever stage is
 * pending: local connect, SOCKS handshake, the server's answer, or the bridge. A false result
 * means the channel is done. The outcome goes to the `opened` callback once, and release() gives
 * up the channel and descriptor.
 */
#include "features/terminal/data/ssh_direct_tcp_channel.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>

#include <sys/socket.h>
#include <unistd.h>

namespace tarvik {

SshDirectTcpChannel::SshDirectTcpChannel(QString host, int port, int fd, Opened opened)
    : m_host(std::move(host)),
      m_port(port),
      m_fd(fd),
      m_opened(std::move(opened))
{}

std::shared_ptr<SshDirectTcpChannel> SshDirectTcpChannel::socksClient(int fd, Opened opened)
{
    // Host and port stay empty until pumpHandshake() takes them from the client's request.
    auto channel = std::make_shared<SshDirectTcpChannel>(QString(), 0, fd, std::move(opened));
    channel->m_socks = std::make_unique<Socks5Server>();
    return channel;
}

std::shared_ptr<SshDirectTcpChannel> SshDirectTcpChannel::inbound(ssh_channel channel, QString host, int port,
                                                                  Opened opened)
{
    // There is no local descriptor yet (-1); startConnect() creates it when open() runs.
    auto tunnel = std::make_shared<SshDirectTcpChannel>(std::move(host), port, -1, std::move(opened));
    tunnel->m_channel.reset(channel);
    tunnel->m_inbound = true;
    return tunnel;
}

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
        // Resetting to -1 makes a second release, such as the destructor's, harmless: the number
        // may by then belong to another descriptor.
        m_fd = -1;
    }
    // Reaches the callback only if no outcome was reported before, so whoever waits for one is
    // still answered.
    report(QStringLiteral("the connection ended"));
    m_finished = true;
}

void SshDirectTcpChannel::report(std::optional<QString> refusal)
{
    // The callback is emptied before it is called, so the first outcome wins and later reports do
    // nothing.
    if (auto opened = std::exchange(m_opened, nullptr))
        opened(std::move(refusal));
}

bool SshDirectTcpChannel::startConnect(QString& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const QByteArray host = m_host.toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    // Usually a loopback name or an address, so this does not wait long.
    const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (rc != 0) {
        error = QStringLiteral("%1: %2").arg(m_host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    const AddrInfoHandle found(list);
    // This value survives only if the list holds no address; otherwise the last failure replaces
    // it.
    int lastErrno = EADDRNOTAVAIL;
    for (addrinfo* ai = found.get(); ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect. An immediate success takes
        // the same path, and pumpConnect() settles both.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            m_fd = fd;
            m_connecting = true;
            return true;
        }
        // Saved before close(), which may overwrite errno.
        lastErrno = errno;
        ::close(fd);
    }
    error = QStringLiteral("%1:%2: %3").arg(m_host).arg(m_port).arg(QString::fromLocal8Bit(strerror(lastErrno)));
    return false;
}

bool SshDirectTcpChannel::pumpConnect(std::span<const pollfd> ready)
{
    // addPollFds() adds exactly one entry while connecting, so ready[0] is this socket. Without an
    // event the connect is still pending, which is no failure.
    if (ready.empty() || !(ready[0].revents & (POLLOUT | POLLERR | POLLHUP)))
        return true;
    // A socket also turns writable when its connect fails; only SO_ERROR tells the two apart.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError != 0) {
        report(QStringLiteral("%1:%2: %3").arg(m_host).arg(m_port).arg(QString::fromLocal8Bit(strerror(soError))));
        return false;
    }
    m_connecting = false;
    m_isOpen = true;
    m_bridge = SshSocketBridge(m_channel.get(), m_fd);
    report(std::nullopt);
    return true;
}

bool SshDirectTcpChannel::open(SshChannelHost& host, QString& error)
{
    m_connection = host;
    // The server has already opened this channel, so only the local side is missing. Its result
    // comes later through pumpConnect().
    if (m_inbound) {
        if (startConnect(error))
            return true;
        report(error);
        return false;
    }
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
    // While the server's answer to the open is awaited, none of these branches applies and the
    // local socket is not polled.
    if (m_connecting) {
        fds.push_back({m_fd, POLLOUT, 0});
    } else if (m_isOpen) {
        m_bridge.addPollFd(fds);
    } else if (m_socks && m_socks->state() != Socks5Server::State::connect) {
        short events = POLLIN;
        // Asked for only with answers waiting, since an idle socket is nearly always writable and
        // would end each poll at once.
        if (!m_socksOut.isEmpty())
            events |= POLLOUT;
        fds.push_back({m_fd, events, 0});
    }
}

std::chrono::milliseconds SshDirectTcpChannel::nextRoundWithin() const
{
    // Until the server answers the open, every round asks again (its
    // answer arrives on the SSH socket, which wakes the worker anyway).
    if (m_connecting || (m_socks && m_socks->state() != Socks5Server::State::connect))
        return std::chrono::milliseconds{1000};
    if (!m_isOpen)
        return std::chrono::milliseconds{50};
    return std::chrono::milliseconds{m_bridge.hasWork() ? 0 : 1000};
}

bool SshDirectTcpChannel::flushSocksOut()
{
    // send() may take only part, so the sent bytes are cut off and the loop goes on. When the
    // socket is full the rest stays queued and the result is still true; only a real error gives
    // false.
    while (!m_socksOut.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_socksOut.constData(), static_cast<size_t>(m_socksOut.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        m_socksOut.remove(0, n);
    }
    return true;
}

bool SshDirectTcpChannel::pumpHandshake()
{
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero bytes means the client closed its end. EAGAIN and EINTR only mean nothing was read this
    // time, and queued answers are still flushed below.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        report(QStringLiteral("the SOCKS client left during the handshake"));
        return false;
    }
    if (n > 0)
        m_socksOut.append(m_socks->feed(QByteArray(buffer, static_cast<qsizetype>(n))));
    if (!flushSocksOut())
        return false;
    if (m_socks->state() == Socks5Server::State::failed) {
        // Its error reply is out (as far as the socket took it); the socket
        // closes with the channel.
        report(QStringLiteral("SOCKS: %1").arg(m_socks->error()));
        return false;
    }
    if (m_socks->state() == Socks5Server::State::connect) {
        m_host = m_socks->host();
        m_port = m_socks->port();
    }
    return true;
}

bool SshDirectTcpChannel::pump(std::span<const pollfd> ready)
{
    if (!m_channel || m_closeRequested)
        return false;
    if (m_connecting) {
        if (!pumpConnect(ready))
            return false;
        // pumpConnect() also returns true while pending. Once connected, m_isOpen is set and this
        // same round goes on to the bridge.
        if (m_connecting)
            return true;
    }
    if (m_socks && !m_isOpen && m_socks->state() != Socks5Server::State::connect) {
        if (!pumpHandshake())
            return false;
        if (m_socks->state() != Socks5Server::State::connect)
            return true;
    }
    if (!m_isOpen) {
        const QByteArray host = m_host.toUtf8();
        ssh_session s = m_connection.session;
        // Asked without blocking: libssh sends the request once and then only
        // looks for the answer.
        ssh_set_blocking(s, 0);
        const int rc = ssh_channel_open_forward(m_channel.get(), host.constData(), m_port, "127.0.0.1", 0);
        // Every channel shares this session, so blocking mode is restored before any return.
        ssh_set_blocking(s, 1);
        // m_isOpen stays false, so the next round makes the same call again.
        if (rc == SSH_AGAIN)
            return true;
        if (rc != SSH_OK) {
            const QString why = QString::fromUtf8(ssh_get_error(s));
            if (m_socks) {
                // The SOCKS client hears why in the protocol's terms.
                const bool prohibited = why.contains(QLatin1String("prohibited"), Qt::CaseInsensitive);
                // The error text is searched, with "prohibited" winning over the others. "Connect
                // failed" gives connectionRefused; a text with none of these words gives
                // hostUnreachable.
                const bool refused = why.contains(QLatin1String("connect failed"), Qt::CaseInsensitive)
                    || why.contains(QLatin1String("refused"), Qt::CaseInsensitive);
                m_socksOut.append(Socks5Server::reply(prohibited ? Socks5Server::notAllowed
                                                      : refused  ? Socks5Server::connectionRefused
                                                                 : Socks5Server::hostUnreachable));
                flushSocksOut();
            }
            // A dynamic forward's destinations vary: say which one.
            const QString where = m_socks ? QStringLiteral("%1:%2: ").arg(m_host).arg(m_port) : QString();
            // With host "db", port 5432 and an empty error text, a SOCKS channel reports "db:5432:
            // refused"; a fixed forward reports just "refused".
            report(where + (why.isEmpty() ? QStringLiteral("refused") : why));
            return false;
        }
        m_isOpen = true;
        m_bridge = SshSocketBridge(m_channel.get(), m_fd);
        if (m_socks) {
            // Unsent handshake answers go ahead of the success reply, as the client expects them
            // in that order.
            m_bridge.queueToSocket(m_socksOut + Socks5Server::reply(Socks5Server::succeeded));
            m_socksOut.clear();
            // Bytes left over from the handshake are queued before the first pump, so they precede
            // whatever the bridge reads later.
            m_bridge.queueToChannel(m_socks->rest());
        }
        report(std::nullopt);
    }
    const bool more = m_bridge.pump();
    // Copied even when the bridge has ended, so the last round's bytes are counted; other threads
    // read these atomics instead of the bridge.
    m_toRemote = m_bridge.bytesToChannel();
    m_fromRemote = m_bridge.bytesToSocket();
    return more;
}

void SshDirectTcpChannel::connectionEnded(const std::optional<QString>& lost)
{
    // Matters only to a channel still waiting for its outcome; without a reason the connection was
    // closed from this side.
    report(lost.value_or(QStringLiteral("the connection was closed")));
}

} // namespace tarvik
