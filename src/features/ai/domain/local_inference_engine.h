#pragma once

#include "core/error/app_error.h"
#include "features/ai/domain/ai_chat_message.h"

#include <QCoroTask>

#include <functional>
#include <stop_token>

namespace tarvik {

// An answer ended because its caller asked it to stop (Stop, or the
// assistant was closed); nothing failed. `partial` is what had arrived.
class InferenceStopped : public AppError {
public:
    explicit InferenceStopped(QString partial = {})
        : AppError(QStringLiteral("The answer was stopped.")), m_partial(std::move(partial))
    {}
    const QString& partial() const { return m_partial; }

private:
    QString m_partial;
};

// Called on the caller's thread with the whole answer so far each time it
// grows.
using AnswerSoFar = std::function<void(const QString&)>;

// Runs a GGUF model on the device for one request.
class LocalInferenceEngine {
public:
    virtual ~LocalInferenceEngine() = default;
    // Completes with the cleaned reply. A stop requested through `stop` ends
    // the work as soon as the model allows with InferenceStopped, holding
    // what was written. `soFar`, when set, sees the reply as it is written.
    virtual QCoro::Task<QString> generate(QList<AiChatMessage> history, QString modelPath, QString systemPrompt,
                                          QString userPrompt, std::stop_token stop, AnswerSoFar soFar) = 0;
};

} // namespace tarvik
