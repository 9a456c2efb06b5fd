#pragma once

#include "core/platform/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace tarvik {

// The transfer was ended by `close` (pause, cancel, the owner going away).
class HttpClosedError : public HttpError {
public:
    using HttpError::HttpError;
};

struct HttpStreamHead {
    int status = 0;
    // -1 when the server sent none.
    qint64 contentLength = -1;
    QByteArray contentRange;
    QByteArray contentType;
};

// One streamed GET: the head first, then the body piece by piece, so a body
// of any size never sits in memory whole. The server is read no faster than
// the caller takes the pieces.
class HttpBodyStream {
public:
    virtual ~HttpBodyStream() = default;
    // Waits for the status line and headers (redirects already followed).
    // Throws HttpError when no reply came.
    virtual QCoro::Task<HttpStreamHead> head() = 0;
    // The next piece of the body; empty at its end. Throws HttpError when the
    // transfer broke, HttpClosedError after `close`.
    virtual QCoro::Task<QByteArray> nextChunk() = 0;
    // Ends the transfer at once: a pending head() or nextChunk() resumes with
    // HttpClosedError. Safe to call at any time, more than once.
    virtual void close() = 0;
};

// Opens streamed GETs. A request carries no credentials, so redirects are
// followed to other hosts, but never from HTTPS down to HTTP.
class HttpDownloader {
public:
    virtual ~HttpDownloader() = default;
    virtual std::unique_ptr<HttpBodyStream> get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers) = 0;
};

class QtHttpDownloader : public HttpDownloader {
public:
    // A transfer that receives nothing for this long fails.
    static constexpr int stallTimeoutMs = 60 * 1000;
    // Bytes Qt may buffer ahead of the reader.
    static constexpr qint64 readBufferBytes = qint64{1} << 20;

    QtHttpDownloader();
    ~QtHttpDownloader() override;
    std::unique_ptr<HttpBodyStream> get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tarvik
