#pragma once

#include "features/ai/domain/ai_reply_segments.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarvik {

// One question of a conversation and, later, its reply or its error. The
// controller changes it in place, so threads hold shared pointers.
struct AiExchange {
    QString question;
    std::optional<QList<AiReplySegment>> reply;
    std::optional<QString> error;
    // What the server sent with the error, in full (kept in memory only).
    std::optional<QString> errorDetails;
    qint64 timestamp = 0; // ms since the epoch

    bool isAnswered() const { return reply.has_value(); }
    bool isFailed() const { return error.has_value(); }
    bool isPending() const { return !reply && !error; }
};
using AiExchangePtr = std::shared_ptr<AiExchange>;
using AiThread = QList<AiExchangePtr>;

} // namespace tarvik
