#pragma once

#include "core/error/app_error.h"
#include "core/platform/abstract_platform_service.h"

#include <QCoroTask>
#include <QSqlDatabase>
#include <QSqlError>

#include <functional>
#include <memory>
#include <vector>

namespace tarvik {

class DatabaseError : public AppError {
public:
    using AppError::AppError;
};

// Opens the application database "tarvik.db" in the storage directory,
// foreign keys switched on at every open, one shared connection per file.
//
// The schema evolves by numbered migrations: `migrations[i]` takes a file of
// version i (PRAGMA user_version; 0 is a new file) to version i + 1. An open
// applies the ones the file lacks, in order, inside one transaction together
// with setting the new version, so a failing step leaves the file exactly as
// it was. A file of a later version than the list knows is refused untouched
// (`newerText`). Failures throw DatabaseError.
//
// A file locked by another process never blocks the UI thread: statements
// fail at once instead of waiting inside SQLite, the open retries between
// event-loop turns for up to `busyWaitMs`, and then fails with `inUseText`
// (as does any later statement that finds the file locked).
class AppDatabaseFactory {
public:
    static inline const QString fileName = QStringLiteral("tarvik.db");
    static constexpr int defaultBusyWaitMs = 5000;
    static constexpr int busyRetryMs = 100;
    static inline const QString inUseText =
        QStringLiteral("The database is in use by another process (is another copy of tarvik running with the same "
                       "data folder?)");
    static inline const QString newerText =
        QStringLiteral("The database was written by a newer version of tarvik (schema %1; this version knows up to "
                       "%2). It was left untouched; use the newer version, or another data folder.");
    using Migration = std::function<void(QSqlDatabase&)>;

    explicit AppDatabaseFactory(std::shared_ptr<AbstractPlatformService> platform,
                                int busyWaitMs = defaultBusyWaitMs);

    QCoro::Task<QSqlDatabase> openDatabase(std::vector<Migration> migrations);

    // How many times the SQLite driver was prepared (at most once).
    int driverPreparations() const { return m_driverPreparations; }

private:
    void ensureDriver();

    std::shared_ptr<AbstractPlatformService> m_platform;
    int m_busyWaitMs;
    bool m_driverReady = false;
    int m_driverPreparations = 0;
};

// Runs one statement, throwing DatabaseError with the driver's text on failure.
void execOrThrow(QSqlDatabase& db, const QString& sql);
// True when the statement failed because another connection holds a lock.
bool isBusy(const QSqlError& error);
// The driver's text, or `AppDatabaseFactory::inUseText` for a lock.
QString databaseErrorText(const QSqlError& error);

} // namespace tarvik
