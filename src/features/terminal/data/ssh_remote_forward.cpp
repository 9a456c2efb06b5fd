/*
 * Brings connections made to a port on the server back to this side. Opening a forward has the
 * router ask the server to listen, then registers the forward under the bound port. From then on,
 * pumping any forward drains the channels the server has opened and hands each to the forward its
 * port names, which wraps it in a tunnel channel for the connection to adopt. Release undoes this
 * in order: unregister, cancel the listener, close the tunnels.
 */
#include "features/terminal/data/ssh_remote_forward.h"

#include "features/terminal/data/ssh_direct_tcp_channel.h"

// ssh_send_keepalive is declared with the server side.
#include <libssh/server.h>

namespace tarvik {

void SshRemoteForwardRouter::settleGlobalRequest()
{
    // A keep-alive still waiting for its answer would take the next
    // request's: in blocking mode this waits for it, or sends one and waits,
    // and leaves no request in flight.
    ssh_set_blocking(m_session, 1);
    ssh_send_keepalive(m_session);
}

bool SshRemoteForwardRouter::listen(const QByteArray& address, int port, int& bound, QString& error)
{
    settleGlobalRequest();
    bound = port;
    // Port 0 leaves the choice to the server, so only then is there a port to read back: asked for
    // 8080, `bound` stays 8080; asked for 0 with the server choosing 40123, it becomes 40123.
    int chosen = 0;
    const int rc = ssh_channel_listen_forward(m_session, address.isEmpty() ? nullptr : address.constData(), port,
                                              port == 0 ? &chosen : nullptr);
    if (rc != SSH_OK) {
        error = ssh_get_error_code(m_session) == SSH_REQUEST_DENIED
            ? QStringLiteral("the server refused to listen on %1:%2")
                  .arg(address.isEmpty() ? QStringLiteral("*") : QString::fromUtf8(address))
                  .arg(port)
            : QString::fromUtf8(ssh_get_error(m_session));
        return false;
    }
    if (port == 0)
        bound = chosen;
    return true;
}

void SshRemoteForwardRouter::cancel(const QByteArray& address, int port)
{
    settleGlobalRequest();
    ssh_channel_cancel_forward(m_session, address.isEmpty() ? nullptr : address.constData(), port);
}

void SshRemoteForwardRouter::add(int port, std::weak_ptr<SshRemoteForward> forward)
{
    // Held weakly, so the router never keeps a forward alive; adding a second one under the same
    // port replaces the first.
    m_forwards[port] = std::move(forward);
}

void SshRemoteForwardRouter::remove(int port)
{
    m_forwards.erase(port);
}

void SshRemoteForwardRouter::acceptPending()
{
    for (;;) {
        int port = 0;
        char* originator = nullptr;
        int originatorPort = 0;
        // With a timeout of 0 this returns null as soon as nothing is pending, which ends the loop
        // without blocking the worker.
        ssh_channel channel = ssh_channel_open_forward_port(m_session, 0, &port, &originator, &originatorPort);
        if (originator)
            ssh_string_free_char(originator);
        if (!channel)
            return;
        // The channel may belong to a different forward than the one being pumped. One that is
        // gone without being removed fails to lock and is treated like an unknown port.
        const auto found = m_forwards.find(port);
        auto forward = found == m_forwards.end() ? nullptr : found->second.lock();
        if (forward) {
            forward->accept(channel);
        } else {
            // A connection to a forward that was just removed.
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
    }
}

SshRemoteForward::SshRemoteForward(QString bindAddress, int bindPort, QString host, int port)
    : m_bindAddress(std::move(bindAddress)),
      m_bindPort(bindPort),
      m_host(std::move(host)),
      m_port(port)
{}

bool SshRemoteForward::open(SshChannelHost& host, QString& error)
{
    m_connection = host;
    if (!host.remoteForwards) {
        error = QStringLiteral("remote forwards are not available on this connection");
        return false;
    }
    if (!host.remoteForwards->listen(m_bindAddress.toUtf8(), m_bindPort, m_bound, error))
        return false;
    m_listening = true;
    // Registered under the bound port, not the requested one, because that is the port incoming
    // channels carry. The object must be owned by a shared_ptr, or the weak pointer stays empty
    // and its connections are turned away.
    host.remoteForwards->add(m_bound, weak_from_this());
    m_connections.setListening(true, m_bound);
    return true;
}

bool SshRemoteForward::pump(std::span<const pollfd>)
{
    if (m_closeRequested || !m_listening)
        return false;
    m_connection.remoteForwards->acceptPending();
    m_connections.refresh();
    return true;
}

void SshRemoteForward::accept(ssh_channel channel)
{
    // The channel is this method's to dispose of, so a refused one is closed and freed here. With
    // 256 connections listed, the next is refused.
    if (m_closeRequested || m_connections.size() >= static_cast<size_t>(maxConnections)) {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return;
    }
    auto tunnel = SshDirectTcpChannel::inbound(channel, m_host, m_port, m_connections.openedCallback());
    m_connections.add(tunnel);
    m_connection.adopt(tunnel);
}

void SshRemoteForward::connectionEnded(const std::optional<QString>&)
{
    m_connectionEnded = true;
}

void SshRemoteForward::release()
{
    if (m_listening) {
        // Cleared first so that a repeated release neither unregisters nor cancels again.
        m_listening = false;
        m_connection.remoteForwards->remove(m_bound);
        // When the connection ends the server drops its listeners anyway.
        if (!m_connectionEnded && ssh_is_connected(m_connection.session))
            m_connection.remoteForwards->cancel(m_bindAddress.toUtf8(), m_bound);
    }
    m_connections.closeAll();
    m_connections.setListening(false, 0);
}

} // namespace tarvik
