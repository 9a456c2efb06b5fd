#pragma once

#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tarvik::test {

// An HTTP/1.1 file server on 127.0.0.1 for download tests. Serves `file` at
// every path, honouring "Range: bytes=N-" unless told otherwise, and can
// misbehave in the ways real servers do: ignore the range, leave out
// Content-Range, answer a part that starts elsewhere, refuse with a status,
// send an HTML page, cut the connection at a chosen byte, or trickle the
// body slowly. Records every request head.
class DownloadTestServer : public QObject {
public:
    struct Behaviour {
        bool honourRange = true;
        bool omitContentRange = false;
        // A 206 whose Content-Range and body start at this byte whatever
        // was asked (-1: as asked).
        qint64 partStartsAt = -1;
        // Any other status: answered with `errorBody`.
        int status = 0;
        QByteArray errorBody;
        QByteArray errorContentType = "text/html";
        // Close the connection once the body reached this file offset,
        // having promised the full length (-1: never).
        qint64 cutAt = -1;
        // Trickle: this many bytes every `chunkDelayMs` (0: all at once).
        int chunkBytes = 0;
        int chunkDelayMs = 0;
        // Answer with a 302 to this path once, then serve.
        QByteArray redirectTo;
        // The body starts this many bytes before what its Content-Range
        // says (a server that lies about its part).
        qint64 bodyEarlyBy = 0;
        // Every ranged request is answered 416, whatever the file's size.
        bool alwaysUnsatisfiable = false;
        // No Content-Length: the body ends when the connection does.
        bool omitContentLength = false;
    };

    DownloadTestServer()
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
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    requests << head;
                    answer(s, head);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path = QStringLiteral("/model.gguf")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

    // The Range header of request `i`, or empty.
    QByteArray rangeOf(int i) const
    {
        for (const QByteArray& line : requests.value(i).split('\n'))
            if (line.toLower().startsWith("range:"))
                return line.mid(6).trimmed();
        return {};
    }

    QByteArray file;
    Behaviour behaviour;
    QList<QByteArray> requests;
    // Bytes of the body written so far, over all requests.
    qint64 bodyBytesSent = 0;

private:
    void answer(QTcpSocket* s, const QByteArray& request)
    {
        const Behaviour b = behaviour;
        if (!b.redirectTo.isEmpty() && !m_redirected) {
            m_redirected = true;
            s->write("HTTP/1.1 302 Found\r\nLocation: " + b.redirectTo
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        if (b.status != 0) {
            s->write("HTTP/1.1 " + QByteArray::number(b.status) + " Status\r\nContent-Type: " + b.errorContentType
                     + "\r\nContent-Length: " + QByteArray::number(b.errorBody.size()) + "\r\nConnection: close\r\n\r\n"
                     + b.errorBody);
            s->disconnectFromHost();
            return;
        }
        std::optional<qint64> from;
        static const QRegularExpression rangePattern(QStringLiteral("(?im)^range:\\s*bytes=(\\d+)-\\s*$"));
        const QRegularExpressionMatch m = rangePattern.match(QString::fromLatin1(request));
        if (m.hasMatch() && b.honourRange)
            from = m.captured(1).toLongLong();
        const qint64 size = file.size();
        if (from && (*from >= size || b.alwaysUnsatisfiable)) {
            const QByteArray body = "Requested range not satisfiable";
            s->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size)
                     + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
            return;
        }
        qint64 start = 0;
        QByteArray head;
        if (from) {
            start = b.partStartsAt >= 0 ? b.partStartsAt : *from;
            head = "HTTP/1.1 206 Partial Content\r\n";
            if (!b.omitContentRange)
                head += "Content-Range: bytes " + QByteArray::number(start) + "-" + QByteArray::number(size - 1) + "/"
                    + QByteArray::number(size) + "\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        // The body may start earlier than its Content-Range says; its
        // length is the body's own.
        start = std::max<qint64>(0, start - b.bodyEarlyBy);
        head += "Content-Type: application/octet-stream\r\n";
        if (!b.omitContentLength)
            head += "Content-Length: " + QByteArray::number(size - start) + "\r\n";
        head += "Connection: close\r\n\r\n";
        s->write(head);
        const qint64 stop = b.cutAt >= 0 ? std::min(b.cutAt, size) : size;
        if (b.chunkBytes <= 0) {
            sendBody(s, start, stop);
            s->disconnectFromHost();
            return;
        }
        auto* timer = new QTimer(s);
        auto at = std::make_shared<qint64>(start);
        QPointer<QTcpSocket> socket(s);
        QObject::connect(timer, &QTimer::timeout, s, [this, socket, timer, at, stop, b] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            const qint64 next = std::min(*at + b.chunkBytes, stop);
            sendBody(socket, *at, next);
            *at = next;
            if (*at >= stop) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(b.chunkDelayMs);
    }

    void sendBody(QTcpSocket* s, qint64 from, qint64 to)
    {
        if (to <= from)
            return;
        s->write(file.constData() + from, to - from);
        bodyBytesSent += to - from;
    }

    QTcpServer m_server;
    bool m_redirected = false;
};

} // namespace tarvik::test
