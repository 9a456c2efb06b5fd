#pragma once

#include "core/error/app_error.h"
#include "core/util/known_secrets.h"
#include "core/platform/http_client.h"
#include "features/ai/domain/ai_chat_message.h"
#include "features/ai/domain/ai_context_packet.h"
#include "features/ai/domain/ai_exchange.h"
#include "features/ai/domain/ai_provider_config.h"
#include "features/ai/domain/local_inference_engine.h"

#include <QCoroTask>
#include <QUrl>

#include <memory>

namespace tarvik {

// A failure worded for the user; shown as it is.
// A failed answer. `details`, when given, is what the server sent in full
// (its error page or JSON), for a "Details" view beside the short message.
class AiAssistantException : public AppError {
public:
    explicit AiAssistantException(QString message, std::optional<QString> details = std::nullopt)
        : AppError(std::move(message)),
          m_details(details ? std::optional<QString>(KnownSecrets::redact(*details)) : std::nullopt)
    {}
    const std::optional<QString>& details() const { return m_details; }

private:
    std::optional<QString> m_details;
};

// An answer that broke off after part of it had arrived: the connection was
// cut, the server sent an error mid-way, or the reply outgrew the size
// limit. `partial` is what came; the message says why it ends there.
class AiAnswerIncomplete : public AiAssistantException {
public:
    AiAnswerIncomplete(QString message, QString partial)
        : AiAssistantException(std::move(message)), m_partial(std::move(partial))
    {}
    const QString& partial() const { return m_partial; }

private:
    QString m_partial;
};

// Answers one question with one reply text: an OpenAI-compatible
// chat-completions request (cloud, or a local server), or the on-device
// engine. Each ask stands alone.
class AiAssistantService {
public:
    static constexpr int defaultTimeLimitMs = 90 * 1000;
    // Replies beyond this are refused with a clear error rather than read
    // into memory.
    static constexpr qint64 maxReplyBytes = qint64{8} * 1024 * 1024;

    AiAssistantService(std::shared_ptr<HttpClient> http, std::shared_ptr<LocalInferenceEngine> engine,
                       int timeLimitMs = defaultTimeLimitMs);

    // The endpoint is asked for a streamed reply (and one that is not
    // streamed is read whole); `soFar` sees the answer each time it grows,
    // in every mode. `stop` ends the request in every mode with
    // InferenceStopped, holding what had arrived. A time limit counts the
    // silence since the last piece, so a long answer written steadily runs
    // to its end.
    QCoro::Task<QString> ask(AiProviderConfig config, AiContextPacket packet, QString question,
                             QList<AiChatMessage> history = {}, std::stop_token stop = {}, AnswerSoFar soFar = {});

    // The chat-completions URI; throws AppError when the base does not parse.
    static QUrl chatUri(const AiProviderConfig& config);
    // What goes to a model: the question with its context, and the earlier
    // turns, each with secrets taken out (SecretFilter) unless the
    // configuration is a local one that turned that off.
    static QString outgoingUserPrompt(const AiProviderConfig& config, const AiContextPacket& packet,
                                      const QString& question);
    static QList<AiChatMessage> outgoingHistory(const AiProviderConfig& config, const QList<AiChatMessage>& history);
    // Everything one request carries, as it will leave: where to, and the
    // system prompt, the earlier turns and the question, in order. The body
    // sent is built from this, so a preview of it is what is sent.
    static AiSentRequest outgoingRequest(const AiProviderConfig& config, const AiContextPacket& packet,
                                         const QString& question, const QList<AiChatMessage>& history);
    // The request body, members in the order model, messages, temperature,
    // then "stream": true when `stream`.
    static QByteArray requestBody(const AiProviderConfig& config, const AiContextPacket& packet,
                                  const QString& question, const QList<AiChatMessage>& history, bool stream = false);
    // choices[0].message.content when it is a string, else empty.
    static QString extractContent(const QString& body);
    // Trimmed; beyond 200 characters the first 200 and "…".
    static QString safeBody(const QString& body);
    // What an error reply says, in the server's words: a JSON error's
    // message, an HTML page's title (or its text without tags), otherwise
    // the body itself; one line, at most 200 characters.
    static QString serverMessage(const QString& body, const QByteArray& contentType);
    // Why a 200 reply with no content cannot be read: it stops before its
    // JSON is complete, or it is not JSON at all; empty when it is JSON.
    static QString describeUnreadable(const QString& body);
    // The body decoded by the Content-Type's charset (JSON without one is
    // UTF-8; no usable charset otherwise is ISO-8859-1).
    static QString decodeBody(const QByteArray& body, const QByteArray& contentType);

private:
    QCoro::Task<QString> askEmbedded(AiProviderConfig config, AiContextPacket packet, QString question,
                                     QList<AiChatMessage> history, std::stop_token stop, AnswerSoFar soFar);

    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<LocalInferenceEngine> m_engine;
    int m_timeLimitMs;
};

} // namespace tarvik
