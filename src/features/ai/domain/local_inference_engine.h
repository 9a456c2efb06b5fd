#pragma once

#include "features/ai/domain/ai_chat_message.h"

#include <QCoroTask>

namespace tarvik {

// Runs a GGUF model on the device for one request.
class LocalInferenceEngine {
public:
    virtual ~LocalInferenceEngine() = default;
    virtual QCoro::Task<QString> generate(QList<AiChatMessage> history, QString modelPath, QString systemPrompt,
                                          QString userPrompt) = 0;
};

// The engine of builds without on-device inference: every request fails,
// which the assistant service reports as an on-device model failure.
class UnavailableInferenceEngine : public LocalInferenceEngine {
public:
    QCoro::Task<QString> generate(QList<AiChatMessage>, QString, QString, QString) override;
};

} // namespace tarvik
