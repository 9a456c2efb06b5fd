#include "core/platform/http_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace tarvik {

QtHttpClient::QtHttpClient() : m_manager(std::make_unique<QNetworkAccessManager>())
{}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                             int timeoutMs, qint64 maxBodyBytes)
{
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
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, url, &refusedRedirect](const QUrl& target) {
        const QUrl to = url.resolved(target);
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
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, &tooLarge, maxBodyBytes](qint64 received, qint64) {
                         if (received > maxBodyBytes && !tooLarge) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });
    co_await raw;
    timer.stop();
    if (timedOut)
        throw HttpTimeoutError(QStringLiteral("No complete reply within %1 seconds").arg(timeoutMs / 1000.0));
    if (tooLarge)
        throw HttpTooLargeError(QStringLiteral("The reply is larger than %1 MB").arg(maxBodyBytes / 1048576));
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
    if (!status.isValid() || (code >= 1 && code < 200))
        throw HttpError(raw->errorString());
    HttpResponse response;
    response.status = status.toInt();
    response.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (response.contentType.isEmpty())
        response.contentType = raw->rawHeader("Content-Type");
    response.body = raw->readAll();
    if (response.body.size() > maxBodyBytes)
        throw HttpTooLargeError(QStringLiteral("The reply is larger than %1 MB").arg(maxBodyBytes / 1048576));
    co_return response;
}

} // namespace tarvik
