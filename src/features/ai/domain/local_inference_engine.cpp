#include "features/ai/domain/local_inference_engine.h"

#include "core/error/app_error.h"

namespace tarvik {

QCoro::Task<QString> UnavailableInferenceEngine::generate(QList<AiChatMessage>, QString, QString, QString)
{
    throw AppError(QStringLiteral("on-device inference is not available in this build"));
    co_return QString();
}

} // namespace tarvik
