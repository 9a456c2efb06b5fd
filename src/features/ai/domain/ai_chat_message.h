#pragma once

#include <QList>
#include <QString>

namespace tarvik {

// One earlier turn of a conversation: role "user" or "assistant".
struct AiChatMessage {
    QString role;
    QString content;
    bool operator==(const AiChatMessage&) const = default;
    // "role: content".
    QString toString() const { return role + QStringLiteral(": ") + content; }
};

} // namespace tarvik
