/*
 * Follows one request at a time and turns it into a status to show: busy, seconds waited, seconds
 * still expected. beginRequest() notes the start and runs the timer, tick() counts each second,
 * and completeRequest(), failRequest() or cancelRequest() ends it through finish(). A measured
 * duration joins the list of its backend, from which estimateSeconds() works out the next
 * countdown.
 */
#include "features/ai/data/ai_status_controller.h"

#include "core/di/service_locator.h"

#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace tarvik {

AiStatusController::AiStatusController(std::shared_ptr<AiConfigRepository> config, ModelPresenceCheck modelCheck,
                                       std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_modelCheck(std::move(modelCheck)),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_timer(new QTimer(this))
{
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &AiStatusController::tick);
}

QCoro::Task<> AiStatusController::init()
{
    const AiProviderConfig config = co_await m_config->load();
    // Stays false in cloud mode, and also when there is a path but no check to ask.
    bool loaded = false;
    const QString path = config.localModelPath.trimmed();
    if (config.mode != AiMode::cloud && !path.isEmpty() && m_modelCheck)
        loaded = co_await m_modelCheck(path);
    // A local server without a file of ours runs its own model.
    else if (config.mode != AiMode::cloud && path.isEmpty() && !config.localEndpoint.trimmed().isEmpty())
        loaded = true;
    // Ends a countdown that is still running, without recording a duration for it.
    m_timer->stop();
    m_startMs.reset();
    AiRuntimeStatus fresh;
    fresh.mode = config.mode;
    fresh.modelLoaded = loaded;
    m_status = fresh;
    emit changed();
}

int AiStatusController::estimateSeconds(std::chrono::milliseconds expected) const
{
    // Capped before the cast, so a huge guess cannot overflow the int.
    const auto expectedSeconds = static_cast<int>(std::min<qint64>(expected.count() / 1000, 100000));
    double estimate = expectedSeconds;
    const QList<qint64> durations = m_durations.value(m_backend);
    if (!durations.isEmpty()) {
        qint64 sum = 0;
        for (qint64 d : durations)
            sum += d;
        const qint64 average = sum / durations.size();
        // For durations of 4000 and 6000 ms and a guess of 8 s, the average is 5 s and the
        // estimate 5 × 0.7 + 8 × 0.3 = 5.9, rounded to 6.
        const double averageSeconds = std::round(average / 1000.0);
        // Enough answers measured: they alone say how long the next takes
        // (a guess of 8 s would otherwise keep a 0.2 s backend at "~2s").
        if (durations.size() >= trustedSamples)
            estimate = std::ceil(average / 1000.0);
        else
            estimate = std::round(averageSeconds * 0.7 + expectedSeconds * 0.3);
    }
    return std::clamp(static_cast<int>(estimate), 1, 300);
}

void AiStatusController::beginRequest(std::chrono::milliseconds expected, const QString& backend)
{
    // Set before estimateSeconds() is called below, which reads the durations of m_backend.
    m_backend = backend;
    m_startMs = m_clock->nowMicros() / 1000;
    m_status.elapsedSeconds = 0;
    m_status.busy = true;
    m_status.queuePosition = 1;
    m_status.queueLength = 1;
    m_status.etaSeconds = estimateSeconds(expected);
    m_status.errorMessage.reset();
    m_timer->stop();
    m_timer->start();
    emit changed();
}

void AiStatusController::tick()
{
    if (!m_status.busy)
        return;
    // Past the estimate the time waited so far is shown instead.
    ++m_status.elapsedSeconds;
    if (m_status.etaSeconds > 0)
        --m_status.etaSeconds;
    emit changed();
}

void AiStatusController::recordDuration()
{
    if (!m_startMs)
        return;
    const qint64 elapsed = m_clock->nowMicros() / 1000 - *m_startMs;
    // Taken out at once, so one start gives at most one duration.
    m_startMs.reset();
    if (elapsed <= 0)
        return;
    QList<qint64>& durations = m_durations[m_backend];
    durations.append(elapsed);
    // Only the five newest stay, so the average follows a backend that becomes faster or slower.
    if (durations.size() > 5)
        durations.removeFirst();
}

// The outer optional says whether to touch the error text: without a value the text stays as it
// is, otherwise the inner one replaces it.
void AiStatusController::finish(std::optional<std::optional<QString>> error)
{
    if (!m_status.busy)
        return;
    m_timer->stop();
    recordDuration();
    m_status.busy = false;
    m_status.etaSeconds = 0;
    m_status.elapsedSeconds = 0;
    m_status.queuePosition = 0;
    m_status.queueLength = 0;
    if (error)
        m_status.errorMessage = *error;
    emit changed();
}

void AiStatusController::completeRequest()
{
    finish(std::nullopt);
}

void AiStatusController::cancelRequest()
{
    // Dropped before finish(), so recordDuration() finds no start and adds nothing.
    m_startMs.reset();
    finish(std::nullopt);
}

void AiStatusController::failRequest(const QString& message)
{
    finish(std::optional<QString>(message));
}

} // namespace tarvik
