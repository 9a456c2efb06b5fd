/*
 * Listens on a local address and turns accepted sockets into direct-tcpip or SOCKS channels
 * adopted by the same SSH connection. open() binds the listener, then addPollFds() and pump() take
 * turns: the first offers the descriptor, the second accepts what is waiting. release() closes the
 * listener and its connections. m_connections holds the count that limits accepting and the
 * figures stats() returns, while requestClose() just sets a flag that the next pump() sees.
 */
#include "features/terminal/data/ssh_local_forward.h"

#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_direct_tcp_channel.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvik {

SshLocalForward::SshLocalForward(QString bindAddress, int bindPort, QString host, int port)
    : m_bindAddress(std::move(bindAddress)),
      m_bindPort(bindPort),
      m_host(std::move(host)),
      m_port(port)
{}

SshLocalForward::~SshLocalForward()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SshLocalForward::Stats SshLocalForward::stats() const
{
    return m_connections.stats();
}

bool SshLocalForward::open(SshChannelHost& host, QString& error)
{
    m_connection = host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null node, AI_PASSIVE yields the wildcard address, which is how an empty bind address
    // listens on every interface.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const QByteArray address = m_bindAddress.toUtf8();
    const QByteArray port = QByteArray::number(m_bindPort);
    const int rc = getaddrinfo(address.isEmpty() ? nullptr : address.constData(), port.constData(), &hints, &list);
    if (rc != 0) {
        error = QStringLiteral("%1: %2").arg(m_bindAddress, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    const AddrInfoHandle found(list);
    // Reported if the loop ends without any call having set a more precise error.
    int lastErrno = EADDRNOTAVAIL;
    for (addrinfo* ai = found.get(); ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The first address that binds and listens wins; a name with several addresses still gets
        // one listener.
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
            m_fd = fd;
            break;
        }
        // Saved before close(), which may overwrite errno.
        lastErrno = errno;
        ::close(fd);
    }
    if (m_fd < 0) {
        // "Address already in use", as the user would read it from ss or lsof.
        error = QStringLiteral("%1:%2: %3").arg(m_bindAddress).arg(m_bindPort).arg(QString::fromLocal8Bit(strerror(lastErrno)));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // A requested port 0 is replaced by the one the kernel chose, say 40123, converted from
    // network byte order.
    int boundPort = m_bindPort;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        if (bound.ss_family == AF_INET)
            boundPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        else if (bound.ss_family == AF_INET6)
            boundPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    m_connections.setListening(true, boundPort);
    return true;
}

void SshLocalForward::addPollFds(std::vector<pollfd>& fds) const
{
    // At 256 connections the descriptor is polled for no events; asking for POLLIN would wake the
    // loop again and again for clients that pump() will not accept.
    const bool room = m_connections.size() < static_cast<size_t>(maxConnections);
    fds.push_back({m_fd, static_cast<short>(room ? POLLIN : 0), 0});
}

bool SshLocalForward::pump(std::span<const pollfd> ready)
{
    if (m_closeRequested || m_fd < 0)
        return false;
    if (!ready.empty() && (ready[0].revents & POLLIN)) {
        // A few per round: a burst of connections does not starve the rest.
        for (int i = 0; i < 16 && m_connections.size() < static_cast<size_t>(maxConnections); ++i) {
            // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it
            // is requested here. An empty queue returns -1 and ends the round.
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            auto opened = m_connections.openedCallback();
            auto channel = isDynamic() ? SshDirectTcpChannel::socksClient(fd, std::move(opened))
                                       : std::make_shared<SshDirectTcpChannel>(m_host, m_port, fd, std::move(opened));
            m_connections.add(channel);
            m_connection.adopt(channel);
        }
    }
    m_connections.refresh();
    return true;
}

void SshLocalForward::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Keeps the destructor from closing the same number again, and makes pump() return false.
        m_fd = -1;
    }
    // Its connections end with it.
    m_connections.closeAll();
    m_connections.setListening(false, 0);
}

} // namespace tarvik
