#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tarvik::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: records each request's
// exact bytes and answers with the configured reply.
class HttpTestServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        int delayMs = 0; // before answering
        bool closeMidBody = false; // promise the full length, send half, close
        QByteArray extraHeaders; // whole header lines, each ending in \r\n
        QByteArray raw; // when set: sent as it is (status line and all), then closed
        // When set: the body is these pieces, written `pieceDelayMs` apart
        // with no length given; the connection closes after the last one
        // unless `holdOpen`.
        QList<QByteArray> pieces;
        int pieceDelayMs = 0;
        bool holdOpen = false;
    };

    HttpTestServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    buffer->append(s->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    requests << *buffer;
                    buffer->clear();
                    const Reply r = queued.isEmpty() ? reply : queued.takeFirst();
                    QTimer::singleShot(r.delayMs, s, [s, r] { answer(s, r); });
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Requests are answered with the queued replies first, in order, then
    // with `reply`.
    Reply reply;
    QList<Reply> queued;
    QList<QByteArray> requests;

private:
    static void writePieces(QTcpSocket* s, const Reply& reply, qsizetype next)
    {
        if (next >= reply.pieces.size()) {
            if (!reply.holdOpen)
                s->disconnectFromHost();
            return;
        }
        s->write(reply.pieces.at(next));
        s->flush();
        QTimer::singleShot(reply.pieceDelayMs, s, [s, reply, next] { writePieces(s, reply, next + 1); });
    }

    static void answer(QTcpSocket* s, const Reply& reply)
    {
        if (!reply.pieces.isEmpty()) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            if (!reply.contentType.isEmpty())
                head += "Content-Type: " + reply.contentType + "\r\n";
            head += reply.extraHeaders + "Connection: close\r\n\r\n";
            s->write(head);
            writePieces(s, reply, 0);
            return;
        }
        if (!reply.raw.isEmpty()) {
            s->write(reply.raw);
            s->flush();
            s->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        if (!reply.contentType.isEmpty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        head += reply.extraHeaders;
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (reply.closeMidBody) {
            s->write(head + reply.body.left(reply.body.size() / 2));
            s->flush();
            s->disconnectFromHost();
            return;
        }
        s->write(head + reply.body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
};

} // namespace tarvik::test
