#pragma once

#include "features/ai/domain/ai_chat_message.h"
#include "features/ai/domain/ai_reply_segments.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarvik {

// What one request carried, as it left: where it went and every message
// (system prompt, earlier turns, the question with its context), each after
// the secret filter.
struct AiSentRequest {
    QString destination;
    QList<AiChatMessage> messages;
    bool operator==(const AiSentRequest&) const = default;
};

// One question of a conversation and, later, its reply or its error. The
// controller changes it in place, so threads hold shared pointers.
struct AiExchange {
    QString question;
    std::optional<QList<AiReplySegment>> reply;
    std::optional<QString> error;
    // What the server sent with the error, in full (kept in memory only).
    std::optional<QString> errorDetails;
    // Why an answer ends where it does when it is not whole ("Stopped.",
    // or the connection broke off); stored with the reply.
    std::optional<QString> note;
    // The answer so far while it arrives (memory only).
    QString partial;
    // What was sent for this exchange (memory only: it may hold what the
    // user chose not to filter for a local model).
    std::optional<AiSentRequest> sent;
    qint64 timestamp = 0; // ms since the epoch

    bool isAnswered() const { return reply.has_value(); }
    bool isFailed() const { return error.has_value(); }
    bool isPending() const { return !reply && !error; }
};
using AiExchangePtr = std::shared_ptr<AiExchange>;
using AiThread = QList<AiExchangePtr>;

} // namespace tarvik
