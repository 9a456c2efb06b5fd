#pragma once

#include <QByteArray>
#include <QString>

namespace tarvik {

// The server side of a SOCKS5 handshake (RFC 1928), for a dynamic forward:
// the client's greeting and CONNECT request, read as they arrive in any
// pieces. Only "no authentication" is offered and only CONNECT (to an IPv4
// or IPv6 address or a host name) is served; anything else gets the
// protocol's error reply and the state `failed`, after which the socket is
// to be closed. Holds at most a handshake's bytes and maxEarlyData.
class Socks5Server {
public:
    enum class State {
        greeting,
        request,
        // A CONNECT to host():port() is asked for; answer with reply().
        connect,
        failed,
    };

    // RFC 1928 reply codes.
    enum Reply : quint8 {
        succeeded = 0x00,
        generalFailure = 0x01,
        notAllowed = 0x02,
        networkUnreachable = 0x03,
        hostUnreachable = 0x04,
        connectionRefused = 0x05,
        commandNotSupported = 0x07,
        addressTypeNotSupported = 0x08,
    };

    // A host name longer than DNS allows is refused (hostUnreachable).
    static constexpr int maxHostName = 253;
    // What the client may send after its request before the connection is
    // made (kept in rest()); more fails the handshake.
    static constexpr qsizetype maxEarlyData = qsizetype{64} * 1024;

    // Takes what the client sent; returns what to send back now.
    QByteArray feed(const QByteArray& bytes);

    State state() const { return m_state; }
    // Set in `connect`: the host (an address in text form, or the name as
    // sent) and port the client asked for.
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    // Bytes the client sent after its request (its first data), for the
    // channel once it is open.
    const QByteArray& rest() const { return m_buffer; }
    // In `failed`: what was wrong, in words, for the log.
    const QString& error() const { return m_error; }

    // The reply to a CONNECT request (bound address 0.0.0.0:0, as OpenSSH
    // sends).
    static QByteArray reply(Reply code);

private:
    QByteArray fail(const QString& why, const QByteArray& answer);

    State m_state = State::greeting;
    QByteArray m_buffer;
    QString m_host;
    int m_port = 0;
    QString m_error;
};

} // namespace tarvik
