#include "core/platform/http_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <optional>

namespace tarvik {

QtHttpClient::QtHttpClient() : m_manager(std::make_unique<QNetworkAccessManager>())
{}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                             int timeoutMs, qint64 maxBodyBytes)
{
    HttpResponse response = co_await exchange(std::move(url), std::move(headers), std::move(body), timeoutMs,
                                              maxBodyBytes, {}, {});
    co_return response;
}

QCoro::Task<HttpResponse> QtHttpClient::postStreamed(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                                     QByteArray body, int silenceLimitMs, qint64 maxBodyBytes,
                                                     std::function<void(const QByteArray&)> onData,
                                                     std::stop_token stop)
{
    if (!onData)
        onData = [](const QByteArray&) {};
    HttpResponse response = co_await exchange(std::move(url), std::move(headers), std::move(body), silenceLimitMs,
                                              maxBodyBytes, std::move(onData), std::move(stop));
    co_return response;
}

QCoro::Task<HttpResponse> QtHttpClient::exchange(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                                 QByteArray body, int timeoutMs, qint64 maxBodyBytes,
                                                 std::function<void(const QByteArray&)> onData, std::stop_token stop)
{
    const bool streamed = static_cast<bool>(onData);
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Redirects are checked one by one: a request carries credentials
    // (Authorization), which may only go back to the origin they were meant
    // for. A redirect elsewhere ends the request without following it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_manager->post(request, body),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    bool timedOut = false;
    bool tooLarge = false;
    std::optional<QUrl> refusedRedirect;
    // Counted here: Qt 6.4 ends a loop of redirects after a few rounds as a
    // "success" with status 100 instead of an error.
    QList<QUrl> visited{url};
    bool loop = false;
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, url, &refusedRedirect, &visited, &loop](const QUrl& target) {
        const QUrl to = url.resolved(target);
        if (visited.contains(to) || visited.size() > maxRedirects) {
            loop = true;
            raw->abort();
            return;
        }
        visited << to;
        if (to.scheme() == url.scheme() && to.host().compare(url.host(), Qt::CaseInsensitive) == 0
            && to.port(url.scheme() == QLatin1String("https") ? 443 : 80)
                == url.port(url.scheme() == QLatin1String("https") ? 443 : 80)) {
            emit raw->redirectAllowed();
            return;
        }
        refusedRedirect = to;
        raw->abort();
    });
    // Aborting (never deleting) the reply is what resumes the await below.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    timer.start(timeoutMs);
    // A stop may be asked from any thread; the reply is aborted on its own.
    // The call may still be queued when the exchange has ended (the reply
    // finished first): what it touches outlives this frame, and a reply
    // already gone is skipped.
    auto stopped = std::make_shared<std::atomic_bool>(false);
    std::stop_callback onStop(stop, [raw, stopped] {
        QMetaObject::invokeMethod(
            raw,
            [reply = QPointer<QNetworkReply>(raw), stopped] {
                *stopped = true;
                if (reply)
                    reply->abort();
            },
            Qt::QueuedConnection);
    });
    QByteArray streamedBody;
    if (streamed) {
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &timer, timeoutMs, &onData, &streamedBody] {
            timer.start(timeoutMs);
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Only a success is handed on as it comes; anything else is the
            // server's error, read whole at the end.
            if (status < 200 || status >= 300)
                return;
            const QByteArray piece = raw->readAll();
            if (piece.isEmpty())
                return;
            streamedBody += piece;
            onData(piece);
        });
    }
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, &tooLarge, maxBodyBytes](qint64 received, qint64) {
                         if (received > maxBodyBytes && !tooLarge) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });
    co_await raw;
    timer.stop();
    if (*stopped)
        throw HttpStoppedError(QStringLiteral("Stopped"));
    if (timedOut && streamed)
        throw HttpTimeoutError(QStringLiteral("Nothing arrived for %1 seconds").arg(timeoutMs / 1000.0));
    if (timedOut)
        throw HttpTimeoutError(QStringLiteral("No complete reply within %1 seconds").arg(timeoutMs / 1000.0));
    if (tooLarge)
        throw HttpTooLargeError(QStringLiteral("The reply is larger than %1 MB").arg(maxBodyBytes / 1048576));
    if (loop)
        throw HttpError(QStringLiteral("The server redirected the request in a loop (%1 redirects, back to %2)")
                            .arg(visited.size())
                            .arg(visited.last().toString(QUrl::RemoveUserInfo)));
    if (refusedRedirect)
        throw HttpError(QStringLiteral("The server redirected the request to another site (%1); it was not sent there")
                            .arg(refusedRedirect->toString(QUrl::RemoveUserInfo)));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status means the server answered, whatever error Qt reports about
    // the status itself (a 400 comes as ProtocolInvalidOperationError): the
    // body is the server's word and the caller's to judge. No status, or a
    // connection that failed mid-reply (network and proxy errors, below
    // 200), is a transport failure.
    const int code = raw->error();
    if (code == QNetworkReply::TooManyRedirectsError)
        throw HttpError(QStringLiteral("The server redirected the request in a loop (too many redirects)"));
    if (code == QNetworkReply::InsecureRedirectError)
        throw HttpError(QStringLiteral("The server redirected the request from HTTPS to plain HTTP; it was not "
                                       "followed"));
    if (!status.isValid() || (code >= 1 && code < 200))
        throw HttpError(raw->errorString());
    // A success status with an error: the body itself could not be read
    // (it failed to decompress, or broke off); the status came from the
    // server, the failure did not.
    if (status.toInt() >= 200 && status.toInt() < 300 && code != QNetworkReply::NoError) {
        if (raw->errorString().startsWith(QLatin1String("Decompression failed")))
            throw HttpError(QStringLiteral("The server's compressed reply could not be unpacked: it is damaged, or "
                                           "unpacks to far more than was sent (a decompression bomb)"));
        throw HttpError(QStringLiteral("The reply could not be read: ") + raw->errorString());
    }
    // Only a final answer is a response (a 1xx is not, and neither is a
    // redirect Qt stopped following).
    if (status.toInt() < 200 || status.toInt() > 599 || (status.toInt() >= 300 && status.toInt() < 400))
        throw HttpError(QStringLiteral("The server gave no final answer (HTTP status %1)").arg(status.toInt()));
    HttpResponse response;
    response.status = status.toInt();
    response.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (response.contentType.isEmpty())
        response.contentType = raw->rawHeader("Content-Type");
    response.body = streamedBody + raw->readAll();
    if (response.body.size() > maxBodyBytes)
        throw HttpTooLargeError(QStringLiteral("The reply is larger than %1 MB").arg(maxBodyBytes / 1048576));
    co_return response;
}

} // namespace tarvik
