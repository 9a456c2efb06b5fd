#include "core/database/app_database_factory.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

namespace tarvik {

AppDatabaseFactory::AppDatabaseFactory(std::shared_ptr<AbstractPlatformService> platform)
    : m_platform(std::move(platform))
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

void execOrThrow(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(q.lastError().text());
}

QCoro::Task<QSqlDatabase> AppDatabaseFactory::openDatabase(OnCreate onCreate)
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
        QSqlDatabase existing = QSqlDatabase::database(connectionName, false);
        if (existing.isOpen())
            co_return existing;
    }
    QSqlDatabase db = QSqlDatabase::contains(connectionName)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    if (!db.open())
        throw DatabaseError(QStringLiteral("Cannot open %1: %2").arg(path, db.lastError().text()));
    try {
        execOrThrow(db, QStringLiteral("PRAGMA foreign_keys = ON"));
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
            throw DatabaseError(version.lastError().text());
        if (version.value(0).toInt() == 0) {
            if (!db.transaction())
                throw DatabaseError(db.lastError().text());
            try {
                if (onCreate)
                    onCreate(db);
                execOrThrow(db, QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
                if (!db.commit())
                    throw DatabaseError(db.lastError().text());
            } catch (...) {
                db.rollback();
                throw;
            }
        }
    } catch (...) {
        db.close();
        throw;
    }
    co_return db;
}

} // namespace tarvik
