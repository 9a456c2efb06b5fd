#pragma once

#include "core/database/app_database_factory.h"
#include "core/platform/credential_store.h"
#include "features/connections/data/connection_repository.h"

#include <QSqlDatabase>

#include <memory>

namespace tarvik {

// Profiles in "tarvik.db" (whose host keys are SqliteHostKeyStore's). Passwords never go into the
// database: the "password" column is written empty and the secret is kept in
// the credential store under "connection-<id>". Rows from older versions that
// still hold a password in the column are read, and moved on the next update.
// Statements are always parameterised. Errors propagate unchanged.
class SqliteConnectionRepository : public ConnectionRepository {
public:
    // The schema steps of "tarvik.db", oldest first (see AppDatabaseFactory).
    static const std::vector<AppDatabaseFactory::Migration>& migrations();
    static QString credentialKey(qint64 id);

    SqliteConnectionRepository(std::shared_ptr<AppDatabaseFactory> factory, std::shared_ptr<CredentialStore> secrets);

    QCoro::Task<QList<ConnectionProfile>> findAll() override;
    QStringList unreadableRows() const override { return m_unreadable; }
    QCoro::Task<qint64> insert(ConnectionProfile profile) override;
    QCoro::Task<> update(ConnectionProfile profile) override;
    QCoro::Task<> remove(qint64 id) override;

private:
    QCoro::Task<QSqlDatabase> database();
    QCoro::Task<> storeSecret(qint64 id, QString secret);
    // Every host secret the app holds is kept out of its log and messages.
    static void rememberSecret(const ConnectionProfile& profile);

    std::shared_ptr<AppDatabaseFactory> m_factory;
    std::shared_ptr<CredentialStore> m_secrets;
    std::optional<QSqlDatabase> m_db;
    QStringList m_unreadable;
};

} // namespace tarvik
