// libFuzzer target: a model's reply (any bytes, as UTF-8) through the reply
// parser, its plain-text and stored map forms and back, and the follow-up
// prompt builders.
#include "features/ai/domain/ai_reply_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString reply = QString::fromUtf8(bytes);
    const QList<tarvik::AiReplySegment> segments = tarvik::parseAiReply(reply);
    const QString plain = tarvik::aiReplyToPlainText(segments);
    for (const tarvik::AiReplySegment& s : segments) {
        const auto map = tarvik::aiReplySegmentToMap(s);
        (void)tarvik::aiReplySegmentFromMap(map);
        (void)map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    (void)tarvik::buildHowPrompt(reply.left(200), plain);
    (void)tarvik::buildWhatNextPrompt(reply.left(200), plain);
    return 0;
}
