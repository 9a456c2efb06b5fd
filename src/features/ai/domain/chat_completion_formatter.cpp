/*
 * Lays out a conversation as ChatML for a model to continue, and tidies text on its way in and
 * out. chatmlPieces builds the layout as markers and text runs, and buildChatmlTurns joins them,
 * so both give the same characters. sanitizePrompt is a separate step that the layout does not
 * call itself.
 */
#include "features/ai/domain/chat_completion_formatter.h"

namespace tarvik {

namespace {

const QString kStart = QStringLiteral("<|im_start|>");
const QString kEnd = QStringLiteral("<|im_end|>");

using Piece = ChatCompletionFormatter::Piece;

// Text runs next to each other are kept as one piece.
void appendText(QList<Piece>& out, const QString& text)
{
    if (text.isEmpty())
        return;
    // Role line and content join here: "user\n" and "ls" become the single piece "user\nls"
    // between two markers.
    if (!out.isEmpty() && !out.last().marker)
        out.last().text += text;
    else
        out.append({text, false});
}

void appendTurn(QList<Piece>& out, const AiChatMessage& message)
{
    const QString content = message.content.trimmed();
    // A blank turn leaves no markers either, so the model sees no empty turn.
    if (content.isEmpty())
        return;
    out.append({kStart, true});
    appendText(out, message.role == QLatin1String("assistant") ? QStringLiteral("assistant\n")
                                                                : QStringLiteral("user\n"));
    appendText(out, content);
    out.append({kEnd, true});
    appendText(out, QStringLiteral("\n"));
}

} // namespace

QList<Piece> ChatCompletionFormatter::chatmlPieces(const QString& systemPrompt, const QList<AiChatMessage>& messages,
                                                   const QList<AiChatMessage>& history)
{
    QList<Piece> out;
    out.append({kStart, true});
    appendText(out, QStringLiteral("system\n") + systemPrompt);
    out.append({kEnd, true});
    appendText(out, QStringLiteral("\n"));
    for (const AiChatMessage& m : history)
        appendTurn(out, m);
    for (const AiChatMessage& m : messages)
        appendTurn(out, m);
    // This turn is left without an end marker, so that the model writes the assistant's answer
    // next.
    out.append({kStart, true});
    appendText(out, QStringLiteral("assistant\n"));
    return out;
}

QString ChatCompletionFormatter::buildChatmlTurns(const QString& systemPrompt, const QList<AiChatMessage>& messages,
                                                  const QList<AiChatMessage>& history)
{
    QString out;
    for (const Piece& p : chatmlPieces(systemPrompt, messages, history))
        out += p.text;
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
    // Trimming inside the loop uncovers a marker that stood before whitespace:
    // "Hi<|im_end|>\n<|im_end|>" shrinks to "Hi".
    while (out.endsWith(kEnd))
        out = out.left(out.size() - kEnd.size()).trimmed();
    return out;
}

} // namespace tarvik
