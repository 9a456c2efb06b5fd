/*
 * Parses the client's half of a SOCKS5 handshake from a byte stream without touching a socket.
 * `feed` collects input in m_buffer and moves from greeting to request to connect, consuming a
 * message only once it is complete and returning the bytes to send back. One call can pass through
 * both messages, so their answers are joined in order. On success the caller finds the target in
 * host() and port(), and m_buffer then holds early data; every error goes through `fail`, after
 * which further input is ignored.
 */
#include "features/terminal/domain/socks5_server.h"

#include <QHostAddress>

#include <algorithm>

namespace tarvik {

namespace {
constexpr char kVersion = 0x05;
constexpr quint8 kNoAuthentication = 0x00;
constexpr quint8 kNoAcceptableMethod = 0xFF;
constexpr quint8 kConnect = 0x01;
constexpr quint8 kIpv4 = 0x01;
constexpr quint8 kDomain = 0x03;
constexpr quint8 kIpv6 = 0x04;

// The method-selection answer: version and method.
QByteArray methodChosen(quint8 method)
{
    QByteArray out(2, '\0');
    out[0] = kVersion;
    out[1] = static_cast<char>(method);
    return out;
}

// Goes through quint8 because char may be signed: a length byte of 200 would otherwise read as
// -56.
quint8 byteAt(const QByteArray& b, qsizetype i)
{
    return static_cast<quint8>(b.at(i));
}
} // namespace

// Changes no state, so the caller can also use it to report how the connection attempt went.
QByteArray Socks5Server::reply(Reply code)
{
    // VER, REP, RSV, ATYP IPv4, 0.0.0.0, port 0.
    QByteArray out(10, '\0');
    out[0] = kVersion;
    out[1] = static_cast<char>(code);
    out[3] = static_cast<char>(kIpv4);
    return out;
}

// Wipes the half-read target and any buffered data, then hands `answer` back so that a caller can
// fail and return in one statement.
QByteArray Socks5Server::fail(const QString& why, const QByteArray& answer)
{
    m_state = State::failed;
    m_error = why;
    m_buffer.clear();
    m_host.clear();
    m_port = 0;
    return answer;
}

QByteArray Socks5Server::feed(const QByteArray& bytes)
{
    if (m_state == State::failed)
        return {};
    if (m_state == State::connect) {
        // Data sent before the tunnel is open waits, within reason.
        if (m_buffer.size() + bytes.size() > maxEarlyData)
            return fail(QStringLiteral("more than %1 bytes sent before the connection was made").arg(maxEarlyData),
                        reply(generalFailure));
        // The size was checked before appending, so the buffer can reach exactly maxEarlyData but
        // not pass it.
        m_buffer.append(bytes);
        return {};
    }
    // A greeting and a request are at most 2 + 255 and 4 + 1 + 255 + 2
    // bytes, so the buffer never holds more than that and one read.
    m_buffer.append(bytes);
    QByteArray out;
    if (m_state == State::greeting) {
        // VER, NMETHODS, METHODS.
        if (m_buffer.size() < 2)
            return out;
        if (m_buffer.at(0) != kVersion)
            return fail(QStringLiteral("not a SOCKS5 client (version %1)").arg(byteAt(m_buffer, 0)),
                        methodChosen(kNoAcceptableMethod));
        // The count gives the greeting's length: 05 02 00 02 announces two methods and is complete
        // at four bytes. A count of 0 offers nothing and is refused below.
        const int methods = byteAt(m_buffer, 1);
        if (m_buffer.size() < 2 + methods)
            return out;
        bool noAuthentication = false;
        for (int i = 0; i < methods; ++i)
            noAuthentication = noAuthentication || byteAt(m_buffer, 2 + i) == kNoAuthentication;
        if (!noAuthentication)
            return fail(QStringLiteral("the client offers no method without authentication"),
                        methodChosen(kNoAcceptableMethod));
        // Only the greeting is cut off, so the request's offsets start at 0 even when it came in
        // the same read.
        m_buffer.remove(0, 2 + methods);
        m_state = State::request;
        // Kept rather than returned, since the request may already be buffered; later failures
        // send `out +` their reply so the method answer still goes first.
        out = methodChosen(kNoAuthentication);
    }
    if (m_state == State::request) {
        // VER, CMD, RSV, ATYP, DST.ADDR, DST.PORT.
        if (m_buffer.size() < 5)
            return out;
        if (m_buffer.at(0) != kVersion)
            return out + fail(QStringLiteral("a request of version %1").arg(byteAt(m_buffer, 0)), reply(generalFailure));
        if (byteAt(m_buffer, 1) != kConnect)
            return out + fail(QStringLiteral("command %1 is not supported (only CONNECT)").arg(byteAt(m_buffer, 1)),
                              reply(commandNotSupported));
        // Nothing is consumed until the whole request is there, so an incomplete one is parsed
        // again from its first byte on the next call.
        const quint8 type = byteAt(m_buffer, 3);
        qsizetype addressLength = 0;
        qsizetype addressAt = 4;
        if (type == kIpv4) {
            addressLength = 4;
        } else if (type == kIpv6) {
            addressLength = 16;
        } else if (type == kDomain) {
            // The first address byte is the name's length, which is why five bytes were required
            // above. A four-letter name makes a request of 5 + 4 + 2 = 11 bytes.
            addressLength = byteAt(m_buffer, 4);
            addressAt = 5;
        } else {
            return out + fail(QStringLiteral("address type %1 is not supported").arg(type), reply(addressTypeNotSupported));
        }
        if (m_buffer.size() < addressAt + addressLength + 2)
            return out;
        const QByteArray address = m_buffer.mid(addressAt, addressLength);
        // The port comes high byte first: 01 BB is 1 * 256 + 187 = 443.
        const int port = (byteAt(m_buffer, addressAt + addressLength) << 8) | byteAt(m_buffer, addressAt + addressLength + 1);
        if (type == kIpv4) {
            m_host = QHostAddress(static_cast<quint32>((byteAt(address, 0) << 24) | (byteAt(address, 1) << 16)
                                                       | (byteAt(address, 2) << 8) | byteAt(address, 3)))
                         .toString();
        } else if (type == kIpv6) {
            Q_IPV6ADDR v6;
            for (int i = 0; i < 16; ++i)
                v6[i] = byteAt(address, i);
            m_host = QHostAddress(v6).toString();
        } else {
            // A name goes to the server as sent: letters, digits, dots,
            // hyphens and underscores only, as DNS allows.
            const bool plain = !address.isEmpty() && address.size() <= maxHostName
                && std::all_of(address.begin(), address.end(), [](char c) {
                       // Spelled out as ASCII ranges so the result does not depend on the locale;
                       // spaces, colons, control characters and bytes above 0x7F are all refused.
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '-' || c == '_';
                   });
            if (!plain)
                return out + fail(QStringLiteral("a host name that is empty, longer than %1 bytes or not plain")
                                      .arg(maxHostName),
                                  reply(hostUnreachable));
            // Lossless, as only ASCII passed the check.
            m_host = QString::fromLatin1(address);
        }
        if (port == 0)
            return out + fail(QStringLiteral("port 0"), reply(generalFailure));
        m_port = port;
        m_buffer.remove(0, addressAt + addressLength + 2);
        // Data that came along with the request falls under the same limit as data arriving later.
        if (m_buffer.size() > maxEarlyData)
            return out + fail(QStringLiteral("more than %1 bytes sent before the connection was made").arg(maxEarlyData),
                              reply(generalFailure));
        // Set last, once host, port and the remaining bytes are all in place for the caller to
        // read.
        m_state = State::connect;
    }
    return out;
}

} // namespace tarvik
