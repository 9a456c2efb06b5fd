/*
 * Stores the first result, then signals it; awaiting skips the signal when the value is already
 * there, since a past emission would never resume it.
 */
#include "core/async/pending_result.h"

namespace tarvik {

void PendingResult::complete(QVariant value)
{
    if (m_value)
        return;
    m_value = std::move(value);
    Q_EMIT completed();
}

QCoro::Task<QVariant> awaitResult(std::shared_ptr<PendingResult> pending)
{
    if (!pending->isCompleted())
        co_await qCoro(pending.get(), &PendingResult::completed);
    co_return pending->value();
}

} // namespace tarvik
