/*
 * Stores host profiles in SQLite and their passwords in a separate credential store, joined by a
 * key made from the row id. Each operation first gets the shared database handle, which is opened
 * and migrated on first use. Reading overlays the stored secret on the row, while writing sends
 * the password to the credential store and not to the table. Failed statements surface as
 * DatabaseError, but a row that cannot be parsed is only reported and skipped.
 */
#include "features/connections/data/sqlite_connection_repository.h"

#include "core/util/control_characters.h"
#include "core/util/known_secrets.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tarvik {

const std::vector<AppDatabaseFactory::Migration>& SqliteConnectionRepository::migrations()
{
    // Each step is applied once, in order, and never changed after it has
    // shipped: a later change is a new step.
    static const std::vector<AppDatabaseFactory::Migration> steps{
        // 1: profiles and the host keys the user has trusted.
        [](QSqlDatabase& db) {
            // AUTOINCREMENT matters beyond the table: SQLite then does not hand out the id of a
            // deleted row again, so a new host cannot pick up a secret left under an old id. No
            // method of this class reads or writes host_keys.
            execOrThrow(db,
                        QStringLiteral(
                            "CREATE TABLE connection_profiles ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                            "NULL, host TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL, "
                            "auth_method TEXT NOT NULL DEFAULT 'password', password TEXT NOT NULL DEFAULT '', "
                            "private_key_path TEXT NOT NULL DEFAULT '', keep_alive_seconds INTEGER NOT NULL "
                            "DEFAULT 0 )"));
            execOrThrow(db,
                        QStringLiteral("CREATE TABLE host_keys ( host TEXT PRIMARY KEY, fingerprint TEXT NOT NULL )"));
        },
        // 2: agent forwarding and an agent socket per host, and the
        // ~/.ssh/config alias a host was imported from.
        [](QSqlDatabase& db) {
            // SQLite accepts a new NOT NULL column only with a non-null default, which existing
            // rows then take on. Here it means that hosts saved earlier do not forward the agent.
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN forward_agent INTEGER NOT NULL "
                                       "DEFAULT 0"));
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN ssh_config_alias TEXT NOT NULL "
                                       "DEFAULT ''"));
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN identity_agent TEXT NOT NULL "
                                       "DEFAULT ''"));
        },
        // 3: the jump hosts a host is reached through.
        [](QSqlDatabase& db) {
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN jump_hosts TEXT NOT NULL "
                                       "DEFAULT ''"));
        },
        // 4: the port-forwarding rules of a host.
        [](QSqlDatabase& db) {
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN port_forwards TEXT NOT NULL "
                                       "DEFAULT ''"));
        },
        // 5: what the assistant may do for a host.
        [](QSqlDatabase& db) {
            // Unlike agent forwarding, both assistant columns default to 1, so hosts saved before
            // this step are treated as allowing them.
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN send_output_to_model INTEGER NOT "
                                       "NULL DEFAULT 1"));
            execOrThrow(db,
                        QStringLiteral("ALTER TABLE connection_profiles ADD COLUMN cloud_allowed INTEGER NOT NULL "
                                       "DEFAULT 1"));
        },
    };
    return steps;
}

QString SqliteConnectionRepository::credentialKey(qint64 id)
{
    // Id 7 gives "connection-7". Secrets already stored are found only under this exact form, so
    // changing it would orphan them.
    return QStringLiteral("connection-%1").arg(id);
}

SqliteConnectionRepository::SqliteConnectionRepository(std::shared_ptr<AppDatabaseFactory> factory,
                                                       std::shared_ptr<CredentialStore> secrets)
    : m_factory(std::move(factory)),
      m_secrets(std::move(secrets))
{}

namespace {
QSqlQuery prepared(QSqlDatabase& db, const QString& sql)
{
    // QSqlQuery reports a bad statement by returning false; this helper and run() turn that into
    // an exception, so callers need no checks of their own.
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw DatabaseError(databaseErrorText(q.lastError()));
    return q;
}

// Qt binds a null QString as SQL NULL; the text columns are NOT NULL.
QString text(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

// The column values shared by insert and update, in their statements' order.
void bindProfileColumns(QSqlQuery& q, const ConnectionProfile& profile)
{
    // Binds 14 values by position, so this order must match the placeholders of the INSERT and of
    // both UPDATE statements. The password is left out on purpose: no statement here takes it as a
    // value. A new column needs a place here, in those three statements and in the SELECT.
    q.addBindValue(text(profile.name));
    q.addBindValue(text(profile.host));
    q.addBindValue(profile.port);
    q.addBindValue(text(profile.username));
    q.addBindValue(authMethodName(profile.authMethod));
    q.addBindValue(text(profile.privateKeyPath));
    q.addBindValue(profile.keepAliveSeconds);
    q.addBindValue(profile.forwardAgent ? 1 : 0);
    q.addBindValue(text(profile.sshConfigAlias));
    q.addBindValue(text(profile.identityAgent));
    q.addBindValue(text(profile.jumpHosts));
    q.addBindValue(text(profile.portForwards));
    q.addBindValue(profile.sendOutputToModel ? 1 : 0);
    q.addBindValue(profile.cloudAllowed ? 1 : 0);
}

void run(QSqlQuery& q)
{
    if (!q.exec())
        throw DatabaseError(databaseErrorText(q.lastError()));
}
} // namespace

QCoro::Task<QSqlDatabase> SqliteConnectionRepository::database()
{
    if (!m_db) {
        // Opening suspends, so a second call can arrive here before the first has finished. The
        // check after the wait keeps whichever handle was stored first. If opening throws, m_db
        // stays empty and the next call tries again.
        QSqlDatabase db = co_await m_factory->openDatabase(migrations());
        if (!m_db)
            m_db = db;
    }
    // Copies of a QSqlDatabase refer to the same connection, so this opens nothing new.
    QSqlDatabase out = *m_db;
    co_return out;
}

QCoro::Task<> SqliteConnectionRepository::storeSecret(qint64 id, QString secret)
{
    // An empty secret deletes the entry, so clearing the password of a host does not leave the old
    // one behind to be overlaid at the next read.
    if (secret.isEmpty())
        co_await m_secrets->remove(credentialKey(id));
    else
        co_await m_secrets->write(credentialKey(id), secret);
}

void SqliteConnectionRepository::rememberSecret(const ConnectionProfile& profile)
{
    // The password field serves both login methods: with a private key it holds the key's
    // passphrase, and the label is chosen to match.
    KnownSecrets::remember(profile.password, profile.authMethod == AuthMethod::privateKey
                                                 ? QStringLiteral("key passphrase")
                                                 : QStringLiteral("host password"));
}

QCoro::Task<QList<ConnectionProfile>> SqliteConnectionRepository::findAll()
{
    QSqlDatabase db = co_await database();
    QSqlQuery q = prepared(db,
                           QStringLiteral("SELECT id, name, host, port, username, auth_method, password, "
                                          "private_key_path, keep_alive_seconds, forward_agent, ssh_config_alias, "
                                          "identity_agent, jump_hosts, port_forwards, send_output_to_model, cloud_allowed FROM connection_profiles ORDER BY name COLLATE NOCASE ASC"));
    run(q);
    QList<ConnectionProfile> profiles;
    QStringList unreadable;
    // All rows are read before the first wait on the credential store, so no other work can come
    // between two steps of the query.
    while (q.next()) {
        QVariantMap row;
        const QSqlRecord rec = q.record();
        // The row is passed on by column name, so parsing does not depend on the order of the
        // SELECT list.
        for (int i = 0; i < rec.count(); ++i)
            row.insert(rec.fieldName(i), q.value(i));
        try {
            profiles << ConnectionProfile::fromMap(row);
        } catch (const ProfileFormatError& e) {
            // One bad row must not hide every other host, nor be guessed
            // into something it is not: it is left in the file as it is.
            const QString name = row.value(QStringLiteral("name")).metaType().id() == QMetaType::QString
                ? singleLineText(row.value(QStringLiteral("name")).toString()).left(80)
                : QStringLiteral("?");
            // SQLite lets a TEXT column hold other types, so a name that did not arrive as a
            // string appears as "?". A real name is put on one line and cut to 80 characters to
            // keep the sentence short.
            unreadable << QStringLiteral("The saved host \"%1\" (row %2) cannot be read: %3.")
                              .arg(name, row.value(QStringLiteral("id")).toString(), e.message());
        }
    }
    // Replaces the earlier list as a whole once the query has been read, so a row that has become
    // readable is no longer named.
    m_unreadable = unreadable;
    for (auto& p : profiles) {
        if (!p.id)
            continue;
        const auto stored = co_await m_secrets->read(credentialKey(*p.id));
        // The credential store wins over the row. When it has no entry, the value from the
        // password column stays, which keeps a password saved in clear text by an older version
        // working until update() moves it.
        if (stored)
            p.password = *stored;
        // Called after the overlay, so that the password actually in use is the one registered.
        rememberSecret(p);
    }
    co_return profiles;
}

QCoro::Task<qint64> SqliteConnectionRepository::insert(ConnectionProfile profile)
{
    QSqlDatabase db = co_await database();
    // The password column gets a literal empty string, so a new row does not contain the secret.
    // The remaining columns use the 14 placeholders that bindProfileColumns fills.
    QSqlQuery q = prepared(db,
                           QStringLiteral("INSERT INTO connection_profiles (name, host, port, username, "
                                          "auth_method, password, private_key_path, keep_alive_seconds, forward_agent, "
                                          "ssh_config_alias, identity_agent, jump_hosts, port_forwards, send_output_to_model, "
                                          "cloud_allowed) VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    bindProfileColumns(q, profile);
    run(q);
    // The row has to be written before the secret, because the credential key is built from the id
    // that SQLite assigns here. Any id in the passed profile is ignored.
    const qint64 id = q.lastInsertId().toLongLong();
    rememberSecret(profile);
    co_await storeSecret(id, profile.password);
    co_return id;
}

QCoro::Task<> SqliteConnectionRepository::update(ConnectionProfile profile)
{
    // Without an id there is neither a row to change nor a key to store under, so this stops
    // before the secret is touched.
    if (!profile.id)
        throw DatabaseError(QStringLiteral("Cannot update a host that was never saved"));
    QSqlDatabase db = co_await database();
    // The secret goes first: a clear-text password left by an older version
    // is cleared from the row only once the secret is stored durably, so a
    // failing or memory-only key ring never costs the user a password.
    rememberSecret(profile);
    co_await storeSecret(*profile.id, profile.password);
    // Chooses between two statements that differ only in the password column: one empties it, the
    // other does not mention it. With a store that forgets on exit, a clear-text password already
    // in the row is therefore kept.
    const bool secretSafe = m_secrets->persistsSecrets();
    QSqlQuery q = prepared(db,
                           secretSafe ? QStringLiteral("UPDATE connection_profiles SET name = ?, host = ?, port = ?, "
                                                       "username = ?, auth_method = ?, password = '', "
                                                       "private_key_path = ?, keep_alive_seconds = ?, forward_agent = ?, "
                                                       "ssh_config_alias = ?, identity_agent = ?, jump_hosts = ?, "
                                                       "port_forwards = ?, send_output_to_model = ?, cloud_allowed = ? WHERE id = ?")
                                      : QStringLiteral("UPDATE connection_profiles SET name = ?, host = ?, port = ?, "
                                                       "username = ?, auth_method = ?, private_key_path = ?, "
                                                       "keep_alive_seconds = ?, forward_agent = ?, "
                                                       "ssh_config_alias = ?, identity_agent = ?, jump_hosts = ?, "
                                                       "port_forwards = ?, send_output_to_model = ?, cloud_allowed = ? WHERE id = ?"));
    bindProfileColumns(q, profile);
    // The id belongs to the WHERE clause, the 15th and last placeholder, so it must be bound after
    // the profile columns.
    q.addBindValue(*profile.id);
    run(q);
}

QCoro::Task<> SqliteConnectionRepository::remove(qint64 id)
{
    QSqlDatabase db = co_await database();
    QSqlQuery q = prepared(db, QStringLiteral("DELETE FROM connection_profiles WHERE id = ?"));
    q.addBindValue(id);
    run(q);
    // The secret goes only after the row is deleted. If the DELETE throws, the host is still
    // listed and still has its password. Trusted host keys are not touched.
    co_await m_secrets->remove(credentialKey(id));
}

} // namespace tarvik
