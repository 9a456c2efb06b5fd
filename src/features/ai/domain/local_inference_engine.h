#pragma once

#include "core/error/app_error.h"
#include "features/ai/domain/ai_chat_message.h"

#include <QCoroTask>

#include <stop_token>

namespace tarvik {

// A generation ended because its caller asked it to stop (the assistant was
// closed); nothing failed.
class InferenceStopped : public AppError {
public:
    InferenceStopped() : AppError(QStringLiteral("The answer was stopped.")) {}
};

// Runs a GGUF model on the device for one request.
class LocalInferenceEngine {
public:
    virtual ~LocalInferenceEngine() = default;
    // Completes with the cleaned reply. A stop requested through `stop` ends
    // the work as soon as the model allows with InferenceStopped.
    virtual QCoro::Task<QString> generate(QList<AiChatMessage> history, QString modelPath, QString systemPrompt,
                                          QString userPrompt, std::stop_token stop) = 0;
};

} // namespace tarvik
