#include "core/platform/http_download.h"

#include "core/async/async_wakeup.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tarvik {

namespace {

class QtHttpBodyStream : public QObject, public HttpBodyStream {
    Q_OBJECT
public:
    explicit QtHttpBodyStream(QNetworkReply* reply) : m_reply(reply), m_wakeup(this)
    {
        m_reply->setReadBufferSize(QtHttpDownloader::readBufferBytes);
        // The reader resumes from the event loop, never from inside close()
        // or a signal emission of the reply.
        const auto wake = [this] { m_wakeup.notify(); };
        connect(m_reply, &QNetworkReply::metaDataChanged, this, wake);
        connect(m_reply, &QNetworkReply::readyRead, this, wake);
        connect(m_reply, &QNetworkReply::finished, this, wake);
    }

    ~QtHttpBodyStream() override
    {
        // Aborting finishes the reply; deleting it later keeps Qt's own
        // handlers from running on a deleted object.
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }

    QCoro::Task<HttpStreamHead> head() override
    {
        for (;;) {
            throwIfClosed();
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (m_reply->isFinished()) {
                const int code = m_reply->error();
                if (!status.isValid() || (code >= 1 && code < 200))
                    throwTransportError();
                break;
            }
            // While Qt follows a redirect the status is the redirect's; the
            // reply only finishes when it refused to follow.
            const bool redirect = status.isValid() && status.toInt() >= 300 && status.toInt() < 400;
            if (status.isValid() && !redirect)
                break;
            co_await m_wakeup.wait();
        }
        HttpStreamHead head;
        head.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        head.contentLength = length.isValid() ? length.toLongLong() : -1;
        head.contentRange = m_reply->rawHeader("Content-Range");
        head.contentType = m_reply->rawHeader("Content-Type");
        co_return head;
    }

    QCoro::Task<QByteArray> nextChunk() override
    {
        for (;;) {
            throwIfClosed();
            if (m_reply->bytesAvailable() > 0)
                co_return m_reply->read(QtHttpDownloader::readBufferBytes);
            if (m_reply->isFinished()) {
                // An HTTP status with an error code (404, 416) is still a
                // body to read; only a broken transfer is an error.
                const int code = m_reply->error();
                if (code >= 1 && code < 200)
                    throwTransportError();
                co_return QByteArray();
            }
            co_await m_wakeup.wait();
        }
    }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        if (!m_reply->isFinished())
            m_reply->abort();
        // A reader waiting for data resumes and sees the stream closed.
        m_wakeup.notify();
    }

private:
    void throwIfClosed() const
    {
        if (m_closed)
            throw HttpClosedError(QStringLiteral("The transfer was stopped"));
    }

    [[noreturn]] void throwTransportError() const
    {
        if (m_reply->error() == QNetworkReply::OperationCanceledError)
            throw HttpTimeoutError(
                QStringLiteral("No data received for %1 seconds").arg(QtHttpDownloader::stallTimeoutMs / 1000));
        throw HttpError(m_reply->errorString());
    }

    QNetworkReply* m_reply;
    AsyncWakeup m_wakeup;
    bool m_closed = false;
};

} // namespace

QtHttpDownloader::QtHttpDownloader() : m_manager(std::make_unique<QNetworkAccessManager>())
{}

QtHttpDownloader::~QtHttpDownloader() = default;

std::unique_ptr<HttpBodyStream> QtHttpDownloader::get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // Qt's transfer timeout is an inactivity limit: it fires only when no
    // byte moved for that long, however long the whole download takes.
    request.setTransferTimeout(stallTimeoutMs);
    return std::make_unique<QtHttpBodyStream>(m_manager->get(request));
}

} // namespace tarvik

#include "http_download.moc"
