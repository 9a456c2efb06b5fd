// libFuzzer target: a model's reply (any bytes, as UTF-8) through the
// on-device clean-up and the ChatML builder (as history), the reply parser, its plain-text and stored map forms and back, and the follow-up
// prompt builders, and every code segment through the danger check and the
// control-character removal that comes before a command is shown or sent.
#include "features/ai/domain/ai_reply_segments.h"
#include "features/ai/domain/chat_completion_formatter.h"
#include "features/ai/domain/command_danger.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString raw = QString::fromUtf8(bytes);
    // On-device: the cleaned reply ends in no marker and no blank; as
    // history it becomes a ChatML text with no refused control character.
    const QString reply = tarvik::ChatCompletionFormatter::cleanReply(raw);
    if (reply.endsWith(QStringLiteral("<|im_end|>")) || reply != reply.trimmed())
        std::abort();
    const QString prompt = tarvik::ChatCompletionFormatter::sanitizePrompt(tarvik::ChatCompletionFormatter::buildChatmlTurns(
        raw, {{QStringLiteral("user"), raw}}, {{QStringLiteral("assistant"), raw}}));
    for (const QChar c : prompt)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            std::abort();
    // Whatever the turns hold, the template places exactly its own markers:
    // the system turn's two, two per turn (both are non-blank when the
    // trimmed reply is), and the last one.
    QString joined;
    int markers = 0;
    for (const auto& piece : tarvik::ChatCompletionFormatter::chatmlPieces(raw, {{QStringLiteral("user"), raw}},
                                                                          {{QStringLiteral("assistant"), raw}})) {
        joined += tarvik::ChatCompletionFormatter::sanitizePrompt(piece.text);
        markers += piece.marker ? 1 : 0;
    }
    if (joined != prompt || markers != (raw.trimmed().isEmpty() ? 3 : 7))
        std::abort();
    const QList<tarvik::AiReplySegment> segments = tarvik::parseAiReply(reply);
    const QString plain = tarvik::aiReplyToPlainText(segments);
    for (const tarvik::AiReplySegment& s : segments) {
        const auto map = tarvik::aiReplySegmentToMap(s);
        (void)tarvik::aiReplySegmentFromMap(map);
        (void)map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (const auto* code = std::get_if<tarvik::AiReplyCode>(&s)) {
            const QString clean = tarvik::sanitizeProposedCommand(code->code);
            for (const QChar c : clean)
                if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
                    std::abort();
            if (tarvik::isDangerousCommand(clean))
                (void)tarvik::dangerReason(clean);
        }
    }
    (void)tarvik::buildHowPrompt(reply.left(200), plain);
    (void)tarvik::buildWhatNextPrompt(reply.left(200), plain);
    // An answer still arriving: what is finished so far is what the whole
    // answer begins with.
    const tarvik::AiPartialReply partial = tarvik::parseAiPartialReply(reply);
    if (partial.finished.size() > segments.size())
        std::abort();
    for (qsizetype i = 0; i < partial.finished.size(); ++i)
        if (!(partial.finished[i] == segments[i]))
            std::abort();
    return 0;
}
