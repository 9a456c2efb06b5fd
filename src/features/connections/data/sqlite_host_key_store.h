#pragma once

#include "core/database/app_database_factory.h"
#include "features/connections/data/host_key_store.h"

#include <QSqlDatabase>

#include <memory>

namespace tarvik {

// Host keys in the "host_keys" table of "tarvik.db" (the file's schema steps
// are SqliteConnectionRepository::migrations()). Statements are always
// parameterised; errors propagate unchanged.
class SqliteHostKeyStore : public HostKeyStore {
public:
    explicit SqliteHostKeyStore(std::shared_ptr<AppDatabaseFactory> factory);

    QCoro::Task<std::optional<QString>> hostKeyFor(QString hostPort) override;
    QCoro::Task<> saveHostKey(QString hostPort, QString fingerprint) override;

private:
    QCoro::Task<QSqlDatabase> database();

    std::shared_ptr<AppDatabaseFactory> m_factory;
    std::optional<QSqlDatabase> m_db;
};

} // namespace tarvik
