#include "features/ai/domain/chat_completion_formatter.h"

namespace tarvik {

namespace {

const QString kStart = QStringLiteral("<|im_start|>");
const QString kEnd = QStringLiteral("<|im_end|>");

void appendTurn(QString& out, const AiChatMessage& message)
{
    const QString content = message.content.trimmed();
    if (content.isEmpty())
        return;
    out += kStart;
    out += message.role == QLatin1String("assistant") ? QStringLiteral("assistant\n") : QStringLiteral("user\n");
    out += content;
    out += kEnd;
    out += QLatin1Char('\n');
}

} // namespace

QString ChatCompletionFormatter::buildChatmlTurns(const QString& systemPrompt, const QList<AiChatMessage>& messages,
                                                  const QList<AiChatMessage>& history)
{
    QString out = kStart + QStringLiteral("system\n") + systemPrompt + kEnd + QLatin1Char('\n');
    for (const AiChatMessage& m : history)
        appendTurn(out, m);
    for (const AiChatMessage& m : messages)
        appendTurn(out, m);
    out += kStart + QStringLiteral("assistant\n");
    return out;
}

QString ChatCompletionFormatter::sanitizePrompt(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 32 || u == 9 || u == 10 || u == 13)
            out += c;
    }
    return out;
}

QString ChatCompletionFormatter::cleanReply(const QString& text)
{
    QString out = text.trimmed();
    while (out.endsWith(kEnd))
        out = out.left(out.size() - kEnd.size()).trimmed();
    return out;
}

} // namespace tarvik
