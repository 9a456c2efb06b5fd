#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace tarvik {

// A run of prose (trimmed, never empty).
struct AiReplyText {
    QString text;
    bool operator==(const AiReplyText&) const = default;
};
// The body of one fenced block and the tag after its opening fence.
struct AiReplyCode {
    QString code;
    std::optional<QString> language;
    bool operator==(const AiReplyCode&) const = default;
};
using AiReplySegment = std::variant<AiReplyText, AiReplyCode>;

QList<AiReplySegment> parseAiReply(const QString& reply);

// An answer still arriving: the parts that are finished (prose a fence
// followed, blocks whose closing fence came) and the part still being
// written, which may grow or turn out to be something else.
struct AiPartialReply {
    QList<AiReplySegment> finished;
    QString tail;
    // The tail is inside a block whose closing fence has not come.
    bool tailIsCode = false;
};
AiPartialReply parseAiPartialReply(const QString& soFar);
QString aiReplyToPlainText(const QList<AiReplySegment>& segments);

// {"k":"t","t":text} or {"k":"c","c":code,"l":language-or-null}.
nlohmann::ordered_json aiReplySegmentToMap(const AiReplySegment& segment);
std::optional<AiReplySegment> aiReplySegmentFromMap(const nlohmann::ordered_json& map);

// A code segment the dock may run: no tag, or bash/sh/shell/console/command/linux.
bool isRunnableLanguage(const std::optional<QString>& language);

QString truncateForFollowUp(const QString& text, int limit, bool fromEnd = true);
QString buildHowPrompt(const QString& question, const QString& answer);
QString buildWhatNextPrompt(const QString& question, const QString& answer);

} // namespace tarvik
