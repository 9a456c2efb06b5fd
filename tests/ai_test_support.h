#pragma once

#include "fake_credential_store.h"
#include "features/ai/data/ai_config_repository.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace tarvik::test {

// A chat-completions reply body whose first choice says `content`.
inline QByteArray chatReply(const QString& content)
{
    nlohmann::json j = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content.toStdString()}}}}}}};
    return QByteArray::fromStdString(j.dump());
}

// One server-sent event of a streamed reply adding `content` to the answer.
inline QByteArray chatDelta(const QString& content)
{
    nlohmann::json j = {{"choices", {{{"index", 0}, {"delta", {{"content", content.toStdString()}}}}}}};
    return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n";
}
// The events that close a streamed reply.
inline QByteArray chatStreamEnd()
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
}

// A configuration repository that always loads the given record.
class FixedAiConfig : public AiConfigRepository {
public:
    explicit FixedAiConfig(AiProviderConfig c)
        : AiConfigRepository(std::make_shared<FakeCredentialStore>()),
          config(std::move(c))
    {}
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    QCoro::Task<AiProviderConfig> load() override { co_return AiProviderConfig(config); }
    AiProviderConfig config;
};

} // namespace tarvik::test
