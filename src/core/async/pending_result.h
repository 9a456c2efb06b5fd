#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>

namespace tarvik {

// A one-shot result that coroutines can await. Shared ownership keeps the
// object alive while anyone awaits it, so an await always resumes once
// `complete` is called.
class PendingResult : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_value.has_value(); }
    // First call wins; later calls are ignored.
    void complete(QVariant value);
    QVariant value() const { return m_value.value_or(QVariant()); }

Q_SIGNALS:
    void completed();

private:
    std::optional<QVariant> m_value;
};

QCoro::Task<QVariant> awaitResult(std::shared_ptr<PendingResult> pending);

} // namespace tarvik
