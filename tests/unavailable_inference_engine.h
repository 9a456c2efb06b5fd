#pragma once

#include "core/error/app_error.h"
#include "features/ai/domain/local_inference_engine.h"

namespace tarvik {

// An engine whose every request fails, for screens that never reach it.
class UnavailableInferenceEngine : public LocalInferenceEngine {
public:
    QCoro::Task<QString> generate(QList<AiChatMessage>, QString, QString, QString, std::stop_token, AnswerSoFar) override
    {
        throw AppError(QStringLiteral("on-device inference is not available here"));
        co_return QString();
    }
};

} // namespace tarvik
