/*
 * Opens the SQLite file and brings its schema up to date before handing out the connection. The
 * path runs from driver check to storage directory, then to a connection named after the file, a
 * version read that is retried while the file is locked, and the missing migrations in one
 * transaction. An already open connection is returned directly, without reading the version again.
 * Failures after opening close the connection before they reach the caller.
 */
#include "core/database/app_database_factory.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>

namespace tarvik {

AppDatabaseFactory::AppDatabaseFactory(std::shared_ptr<AbstractPlatformService> platform, int busyWaitMs)
    : m_platform(std::move(platform)),
      m_busyWaitMs(busyWaitMs)
{}

void AppDatabaseFactory::ensureDriver()
{
    if (m_driverReady)
        return;
    // SQLite is linked into Qt's driver plugin; preparing it means checking
    // that the plugin is there.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw DatabaseError(QStringLiteral("The SQLite database driver is not available"));
    ++m_driverPreparations;
    m_driverReady = true;
}

bool isBusy(const QSqlError& error)
{
    // SQLITE_BUSY and SQLITE_LOCKED (and their extended codes).
    bool ok = false;
    // The low byte holds the primary result code: extended code 261 is 0x105, and masking leaves
    // 5, which counts as busy. A code that is not a number is never treated as busy.
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

QString databaseErrorText(const QSqlError& error)
{
    return isBusy(error) ? AppDatabaseFactory::inUseText : error.text();
}

void execOrThrow(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(databaseErrorText(q.lastError()));
}

QCoro::Task<QSqlDatabase> AppDatabaseFactory::openDatabase(std::vector<Migration> migrations)
{
    ensureDriver();
    const auto dir = co_await m_platform->getStorageDirectory();
    if (!dir)
        throw DatabaseError(QStringLiteral("No storage directory for the database"));
    if (!QDir().mkpath(*dir))
        throw DatabaseError(QStringLiteral("Cannot create %1").arg(*dir));
    const QString path = QDir(*dir).filePath(fileName);
    const QString connectionName = QStringLiteral("tarvik:") + path;

    if (QSqlDatabase::contains(connectionName)) {
        // The false argument stops Qt from opening the connection as a side effect of looking it
        // up.
        QSqlDatabase existing = QSqlDatabase::database(connectionName, false);
        if (existing.isOpen())
            co_return existing;
    }
    QSqlDatabase db = QSqlDatabase::contains(connectionName)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    // The driver's own busy handler would wait up to five seconds inside a
    // statement, on the UI thread. A statement that finds the file locked
    // fails at once instead, and the first read is retried here between
    // event-loop turns.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open())
        throw DatabaseError(QStringLiteral("Cannot open %1: %2").arg(path, db.lastError().text()));
    try {
        execOrThrow(db, QStringLiteral("PRAGMA foreign_keys = ON"));
        int userVersion = 0;
        QElapsedTimer waited;
        waited.start();
        // This is the first read of the file, so a lock shows up here. With the default limits it
        // is retried every 100 ms until about 5 seconds have passed; any other error ends the loop
        // at once.
        for (;;) {
            QSqlQuery version(db);
            if (version.exec(QStringLiteral("PRAGMA user_version")) && version.next()) {
                userVersion = version.value(0).toInt();
                break;
            }
            const QSqlError error = version.lastError();
            // Releases the statement before the coroutine sleeps or the connection is closed.
            version.finish();
            if (!isBusy(error) || waited.elapsed() >= m_busyWaitMs)
                throw DatabaseError(databaseErrorText(error));
            co_await QCoro::sleepFor(std::chrono::milliseconds(busyRetryMs));
        }
        const int target = static_cast<int>(migrations.size());
        if (userVersion > target)
            throw DatabaseError(newerText.arg(userVersion).arg(target));
        if (userVersion < 0)
            throw DatabaseError(QStringLiteral("The database has an invalid schema version (%1)").arg(userVersion));
        if (userVersion < target) {
            if (!db.transaction())
                throw DatabaseError(databaseErrorText(db.lastError()));
            try {
                // A file at version 1 with three migrations runs entries 1 and 2, then is marked
                // version 3. An empty entry is skipped but still counts as a version.
                for (int step = userVersion; step < target; ++step)
                    if (migrations[static_cast<std::size_t>(step)])
                        migrations[static_cast<std::size_t>(step)](db);
                execOrThrow(db, QStringLiteral("PRAGMA user_version = %1").arg(target));
                if (!db.commit())
                    throw DatabaseError(databaseErrorText(db.lastError()));
            } catch (...) {
                db.rollback();
                throw;
            }
        }
    } catch (...) {
        // Left open, the connection would be picked up by the early return of the next call, with
        // its schema not brought up to date.
        db.close();
        throw;
    }
    co_return db;
}

} // namespace tarvik
