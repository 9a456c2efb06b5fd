#pragma once

#include "features/ai/domain/ai_chat_message.h"

#include <QList>
#include <QString>

namespace tarvik {

// The text an on-device model reads and the clean-up of what it writes. Such
// a model has no chat endpoint: the turns are laid out in ChatML.
class ChatCompletionFormatter {
public:
    // A run of the ChatML text: one of the template's own turn markers
    // ("<|im_start|>", "<|im_end|>"), or the text between two of them.
    struct Piece {
        QString text;
        bool marker = false;
        bool operator==(const Piece&) const = default;
    };

    // "<|im_start|>system\n" + system prompt + "<|im_end|>\n", then every turn
    // of `history` and then of `messages` whose trimmed content is not empty
    // ("assistant" for the role "assistant", "user" for any other), and at
    // the end "<|im_start|>assistant\n" for the model to continue.
    static QString buildChatmlTurns(const QString& systemPrompt, const QList<AiChatMessage>& messages,
                                    const QList<AiChatMessage>& history);
    // The same text in pieces, so a reader can tell the markers it placed
    // from the same characters inside a prompt or a turn (remote output and
    // questions may hold them). Joined, they are buildChatmlTurns' text.
    static QList<Piece> chatmlPieces(const QString& systemPrompt, const QList<AiChatMessage>& messages,
                                     const QList<AiChatMessage>& history);
    // The text without UTF-16 code units below 32 other than tab, line feed
    // and carriage return; everything else kept in order.
    static QString sanitizePrompt(const QString& text);
    // Trimmed, then every trailing "<|im_end|>" removed, trimming again after each.
    static QString cleanReply(const QString& text);
};

} // namespace tarvik
