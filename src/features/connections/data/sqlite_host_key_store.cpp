/*
 * Looks up and stores fingerprints keyed by host text in SQLite. Both public coroutines first
 * await database(), which opens the file when no connection is held yet and keeps it in m_db for
 * later calls, then hand their SQL to run(). A failed prepare or execute surfaces as a
 * DatabaseError when the task is awaited.
 */
#include "features/connections/data/sqlite_host_key_store.h"

#include "features/connections/data/sqlite_connection_repository.h"

#include <QSqlError>
#include <QSqlQuery>

namespace tarvik {

namespace {
// Values bind by position, so their order must match the question marks. The returned query stands
// before its first row; a reader has to call next().
QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw DatabaseError(databaseErrorText(q.lastError()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw DatabaseError(databaseErrorText(q.lastError()));
    return q;
}

// Qt binds a null QString as SQL NULL; the columns are NOT NULL.
QString text(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
}
} // namespace

SqliteHostKeyStore::SqliteHostKeyStore(std::shared_ptr<AppDatabaseFactory> factory) : m_factory(std::move(factory)) {}

QCoro::Task<QSqlDatabase> SqliteHostKeyStore::database()
{
    if (!m_db) {
        // One file, one list of schema steps, whichever store opens it first.
        QSqlDatabase db = co_await m_factory->openDatabase(SqliteConnectionRepository::migrations());
        // Another call may have filled m_db while this one was suspended; the connection stored
        // first is kept.
        if (!m_db)
            m_db = db;
    }
    QSqlDatabase out = *m_db;
    co_return out;
}

QCoro::Task<std::optional<QString>> SqliteHostKeyStore::hostKeyFor(QString hostPort)
{
    QSqlDatabase db = co_await database();
    QSqlQuery q = run(db, QStringLiteral("SELECT fingerprint FROM host_keys WHERE host = ? LIMIT 1"), {text(hostPort)});
    std::optional<QString> out;
    // No row gives nullopt, which a caller can tell apart from a stored empty text.
    if (q.next())
        out = q.value(0).toString();
    co_return out;
}

QCoro::Task<> SqliteHostKeyStore::saveHostKey(QString hostPort, QString fingerprint)
{
    QSqlDatabase db = co_await database();
    run(db, QStringLiteral("INSERT OR REPLACE INTO host_keys (host, fingerprint) VALUES (?, ?)"),
        {text(hostPort), text(fingerprint)});
}

} // namespace tarvik
