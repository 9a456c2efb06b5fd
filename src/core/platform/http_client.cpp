#include "core/platform/http_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace tarvik {

QtHttpClient::QtHttpClient() : m_manager(std::make_unique<QNetworkAccessManager>()) {}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                            int timeoutMs, qint64 maxBodyBytes)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_manager->post(request, body),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    bool timedOut = false;
    bool tooLarge = false;
    // Aborting (never deleting) the reply is what resumes the await below.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    timer.start(timeoutMs);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &tooLarge, maxBodyBytes](qint64 received, qint64) {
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
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status means the server answered; any error past that (such as 500)
    // is the caller's to judge. No status is a transport failure.
    const int code = raw->error();
    const bool transport = (code >= 1 && code < 200) || (code >= 300 && code < 400);
    if (!status.isValid() || transport)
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
