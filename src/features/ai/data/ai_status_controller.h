#pragma once

#include "core/util/clock.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/domain/ai_runtime_status.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tarvik {

// Is the model file at this path present and whole (downloaded into the
// models directory, or a file of the user's own)?
using ModelPresenceCheck = std::function<QCoro::Task<bool>(QString path)>;

// Owns the assistant's runtime status: the countdown while a request runs
// (estimated from recent durations), the last error and, in local mode,
// whether the selected model is present. Every change emits `changed` once.
class AiStatusController : public QObject {
    Q_OBJECT
public:
    AiStatusController(std::shared_ptr<AiConfigRepository> config, ModelPresenceCheck modelCheck,
                       std::shared_ptr<Clock> clock = nullptr, QObject* parent = nullptr);

    const AiRuntimeStatus& status() const { return m_status; }
    QCoro::Task<> init();
    // A request starts; `expected` is the caller's guess of its duration,
    // `backend` names where it goes (durations are kept per backend: a slow
    // on-device answer says nothing about a cloud one).
    void beginRequest(std::chrono::milliseconds expected, const QString& backend = QString());
    void completeRequest();
    void failRequest(const QString& message);
    // The request was stopped by its caller: no error, and its duration
    // does not count towards the estimate.
    void cancelRequest();

    // With no durations of the current backend: `expected`. With fewer than
    // `trustedSamples`: 0.7 × their average + 0.3 × `expected`. With more:
    // their average alone (rounded up to whole seconds). Clamped to 1..300.
    int estimateSeconds(std::chrono::milliseconds expected) const;
    static constexpr int trustedSamples = 3;
    QList<qint64> durations() const { return m_durations.value(m_backend); }
    // One countdown step (the 1-second timer calls it).
    void tick();

signals:
    void changed();

private:
    void finish(std::optional<std::optional<QString>> error);
    void recordDuration();

    std::shared_ptr<AiConfigRepository> m_config;
    ModelPresenceCheck m_modelCheck;
    std::shared_ptr<Clock> m_clock;
    AiRuntimeStatus m_status;
    QHash<QString, QList<qint64>> m_durations;
    QString m_backend;
    std::optional<qint64> m_startMs;
    QTimer* m_timer;
};

} // namespace tarvik
