/*
 * Turns the runtime's state into short labels, where busy hides an error and an error hides
 * whether a model is loaded.
 */
#include "features/ai/domain/ai_runtime_status.h"

namespace tarvik {

QString AiRuntimeStatus::stateLabel() const
{
    if (busy)
        return QStringLiteral("busy");
    if (isError())
        return QStringLiteral("error");
    if (mode == AiMode::local)
        return modelLoaded ? QStringLiteral("loaded") : QStringLiteral("unloaded");
    return QStringLiteral("idle");
}

QString AiRuntimeStatus::queueText() const
{
    if (!busy)
        return QString();
    // Without an estimate the time already spent is shown; with neither, the text is "~0s".
    if (etaSeconds <= 0 && elapsedSeconds > 0)
        return QStringLiteral("waiting %1s").arg(elapsedSeconds);
    return QStringLiteral("~%1s").arg(etaSeconds);
}

} // namespace tarvik
