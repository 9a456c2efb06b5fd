#pragma once

#include "core/error/app_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>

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
};

// Over one QNetworkAccessManager for the life of the client; TLS peers are
// always verified.
class QtHttpClient : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    QCoro::Task<HttpResponse> post(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                   int timeoutMs, qint64 maxBodyBytes) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tarvik
