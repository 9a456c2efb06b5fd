#pragma once

#include "core/error/app_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>

class QNetworkAccessManager;

namespace tarvik {

// A failure of the HTTP exchange itself (refused, name resolution, TLS,
// broken reply): the client's own text.
class HttpError : public AppError {
public:
    using AppError::AppError;
};
class HttpTimeoutError : public HttpError {
public:
    using HttpError::HttpError;
};
class HttpTooLargeError : public HttpError {
public:
    using HttpError::HttpError;
};
// The caller asked the exchange to stop.
class HttpStoppedError : public HttpError {
public:
    using HttpError::HttpError;
};

struct HttpResponse {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// POST with a limit on the whole exchange (body included) and on the reply
// size. Any HTTP status is a response; only transport failures throw.
class HttpClient {
public:
    // Redirects followed (to the same origin only) before a request counts
    // as caught in a loop.
    static constexpr int maxRedirects = 10;
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                           int timeoutMs, qint64 maxBodyBytes) = 0;
    // The same for a reply read as it arrives: `onData` gets each piece of
    // a successful (2xx) reply's body in order, the moment it is read (the
    // response still holds the whole body). The time limit is a silence
    // limit: it counts from the last byte that arrived, so a long answer
    // written steadily is never cut by it. A stop requested through `stop`
    // ends the exchange with HttpStoppedError; the pieces given before stand.
    virtual QCoro::Task<HttpResponse> postStreamed(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                                   QByteArray body, int silenceLimitMs, qint64 maxBodyBytes,
                                                   std::function<void(const QByteArray&)> onData,
                                                   std::stop_token stop) = 0;
};

// Over one QNetworkAccessManager for the life of the client; TLS peers are
// always verified.
class QtHttpClient : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    QCoro::Task<HttpResponse> post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                   int timeoutMs, qint64 maxBodyBytes) override;
    QCoro::Task<HttpResponse> postStreamed(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                           int silenceLimitMs, qint64 maxBodyBytes,
                                           std::function<void(const QByteArray&)> onData,
                                           std::stop_token stop) override;

private:
    QCoro::Task<HttpResponse> exchange(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                       int timeoutMs, qint64 maxBodyBytes,
                                       std::function<void(const QByteArray&)> onData, std::stop_token stop);

    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tarvik
