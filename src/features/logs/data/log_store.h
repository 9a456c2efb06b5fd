#pragma once

#include "core/logging/app_log.h"
#include "core/platform/abstract_platform_service.h"
#include "core/util/clock.h"
#include "features/logs/domain/log_entry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace tarvik {

// The application log: at most 300 entries in memory, mirrored to
// "app_logs.json" 500 ms after the last change, plus the last crash in
// "last_crash.json", kept until dismissed. File problems never reach callers:
// they are printed on the console and the in-memory state stays as it is; a
// failed write of the list (a full disk) leaves the old file untouched and is
// announced once through `persistFailed` until a write succeeds again.
// `changed` is emitted (synchronously, no payload) on every change.
// UI thread only.
class LogStore : public QObject, public AppLog {
    Q_OBJECT
public:
    static constexpr int maxEntries = 300;
    static constexpr int persistDelayMs = 500;
    static inline const QString logsFileName = QStringLiteral("app_logs.json");
    static inline const QString crashFileName = QStringLiteral("last_crash.json");

    explicit LogStore(std::shared_ptr<AbstractPlatformService> platform, std::shared_ptr<Clock> clock = Clock::system(),
                      QObject* parent = nullptr);
    ~LogStore() override;

    // Loads both files once; later calls do nothing. Never fails.
    QCoro::Task<> init();
    bool isLoaded() const { return m_loaded; }

    QList<LogEntry> entries() const { return m_entries; }
    std::optional<LogEntry> lastCrash() const { return m_lastCrash; }
    bool hasCrash() const { return m_lastCrash.has_value(); }

    void record(LogEntry entry);
    void info(const QString& message, const QString& tag) override;
    void warning(const QString& message, const QString& tag,
                 const std::optional<QString>& details = std::nullopt) override;
    void error(const QString& message, const QString& tag, const std::optional<QString>& details = std::nullopt,
               const std::optional<QString>& error = std::nullopt,
               const std::optional<QString>& stackTrace = std::nullopt) override;
    // A crash entry: becomes `lastCrash`, written to its file at once, and
    // appended to the list.
    void recordCrash(const QString& error, const QString& stackTrace) override;

    QCoro::Task<> clearLogs();
    QCoro::Task<> clearLastCrash();

    QString exportAsPlainText() const;

    // Orderly exit: waits for writes under way and writes a pending list at
    // once instead of losing the last half second of entries.
    void flushPendingWrites() override;

    qint64 nowMicros() const { return m_clock->nowMicros(); }

Q_SIGNALS:
    void changed();
    // Emitted after "app_logs.json" was written (tests observe the debounce).
    void logsPersisted();
    // Writing "app_logs.json" failed; `reason` names why.
    void persistFailed(const QString& reason);

private:
    QCoro::Task<std::optional<QString>> getFile(QString name);
    void schedulePersist();
    QCoro::Task<> persistLogs();
    QCoro::Task<> persistCrash(LogEntry entry);
    QByteArray encodeEntries() const;
    void persistFinished(const std::optional<QString>& failure);
    void notify();

    std::shared_ptr<AbstractPlatformService> m_platform;
    std::shared_ptr<Clock> m_clock;
    QList<LogEntry> m_entries;
    std::optional<LogEntry> m_lastCrash;
    bool m_loaded = false;
    bool m_loading = false;
    QTimer m_persistTimer;
    std::optional<QString> m_storageDir;
    std::optional<QString> m_persistError;
};

} // namespace tarvik
