/*
 * Runs the connection repository and the host-key store on real SQLite files in a temporary
 * folder, with a fake credential store in place of the system's key ring. For each test, init
 * makes a new folder and one database factory that both stores share. The file is opened and
 * brought to the current schema on first use, so a test can put an older database there before its
 * first call. Some tests also use the store's own connection for plain SQL, to plant old rows or
 * to see what was really written.
 */
#include "features/connections/data/sqlite_connection_repository.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QSqlQuery>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// The password has a default because few tests care about it. The host and port give the key
// "h.example:2200" that the host-key test uses.
ConnectionProfile profile(const QString& name, const QString& password = QStringLiteral("s3cret-pass"))
{
    ConnectionProfile p;
    p.name = name;
    p.host = QStringLiteral("h.example");
    p.port = 2200;
    p.username = QStringLiteral("u");
    p.password = password;
    return p;
}
} // namespace

namespace {
// Writes a fixture of an older schema where the store will open its file.
void seed(const QString& dir, const QString& fixture)
{
    {
        // The database and query objects live in an inner block because a connection may be
        // removed only when no object uses it any more. A failed check in here returns from seed
        // alone; the test is marked as failed, but its next line still runs.
        QSqlDatabase seed = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        seed.setDatabaseName(QDir(dir).filePath(AppDatabaseFactory::fileName));
        QVERIFY(seed.open());
        const QString script = QString::fromUtf8(readAll(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/db/") + fixture));
        // The SQLite driver runs one statement per exec, so the script is cut at each semicolon
        // that ends a line. A fixture must therefore not have such a line end inside a text value.
        for (const QString& statement : script.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
            QString sql;
            // Only lines that begin with the dashes are dropped. A piece made up of such lines
            // ends up empty and is skipped, because there is no statement in it to run.
            for (const QString& line : statement.split(QLatin1Char('\n')))
                if (!line.startsWith(QStringLiteral("--")))
                    sql += line + QLatin1Char('\n');
            if (sql.trimmed().isEmpty())
                continue;
            QSqlQuery q(seed);
            QVERIFY2(q.exec(sql), qPrintable(sql));
        }
        seed.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
}

} // namespace

class TestSqliteConnectionRepository : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the repository, so a test can look at the stored secrets or make the store fail
    // halfway through.
    std::shared_ptr<FakeCredentialStore> m_secrets;
    std::unique_ptr<SqliteConnectionRepository> m_repo;
    std::unique_ptr<SqliteHostKeyStore> m_hostKeys;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_secrets = std::make_shared<FakeCredentialStore>();
        auto factory = std::make_shared<AppDatabaseFactory>(std::make_shared<FakePlatform>(m_dir->path()));
        m_repo = std::make_unique<SqliteConnectionRepository>(factory, m_secrets);
        m_hostKeys = std::make_unique<SqliteHostKeyStore>(factory);
    }
    // The stores go first, so that they no longer use the connections when these are removed. None
    // may stay behind: the tests that take the first connection name would otherwise work on the
    // file of an earlier test.
    void cleanup()
    {
        m_repo.reset();
        m_hostKeys.reset();
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    void ordersByNameIgnoringCase()
    {
        // Inserted in an order other than the expected one, so plain insertion order does not
        // pass.
        for (const QString& n : {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha2")})
            await(m_repo->insert(profile(n)));
        const auto all = await(m_repo->findAll());
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].name, QStringLiteral("Alpha"));
        QCOMPARE(all[1].name, QStringLiteral("alpha2"));
        QCOMPARE(all[2].name, QStringLiteral("beta"));
        QCOMPARE(all[0].password, QStringLiteral("s3cret-pass"));
    }

    void insertIgnoresTheProfilesId()
    {
        ConnectionProfile p = profile(QStringLiteral("x"));
        // The database gives out the id. Inserting the same profile twice makes two rows with
        // different ids, so the name does not have to be unique either.
        p.id = 999;
        const qint64 first = await(m_repo->insert(p));
        const qint64 second = await(m_repo->insert(p));
        QVERIFY(first != 999 && second != first);
        QCOMPARE(await(m_repo->findAll()).size(), 2);
    }

    void secretsNeverReachTheDatabaseFile()
    {
        // An unusual text, so that a match in the byte search below cannot be chance.
        const QString secret = QStringLiteral("planted-Pa55word-7781");
        ConnectionProfile p = profile(QStringLiteral("web"), secret);
        // insert returns the new id and leaves the profile as it was. update needs the id to find
        // the row, and the credential key is made from it.
        p.id = await(m_repo->insert(p));
        p.port = 2222;
        await(m_repo->update(p));
        QCOMPARE(await(m_repo->findAll()).first().password, secret);
        QCOMPARE(m_secrets->secrets.value(SqliteConnectionRepository::credentialKey(*p.id)), secret);
        // The whole folder is searched and not just the database, because SQLite can keep copies
        // of changed pages in journal files next to it.
        QDirIterator it(m_dir->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(!readAll(file).contains(secret.toUtf8()), qPrintable(file));
        }
        // An empty password removes the stored secret.
        p.password.clear();
        await(m_repo->update(p));
        QVERIFY(!m_secrets->secrets.contains(SqliteConnectionRepository::credentialKey(*p.id)));
    }

    void legacyClearTextPasswordIsReadAndMovedOnUpdate()
    {
        await(m_repo->findAll()); // creates the schema
        QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::connectionNames().first());
        QSqlQuery q(db);
        // The port is left out, so the row gets the column's default, which is checked as 22
        // below. No secret is stored for this row, so its password can come only from the column.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO connection_profiles (name, host, username, password) "
                                      "VALUES ('old', 'h', 'u', 'legacy-pw')")));
        auto all = await(m_repo->findAll());
        QCOMPARE(all.first().password, QStringLiteral("legacy-pw"));
        QCOMPARE(all.first().port, 22);
        // Reading alone does not move the password; the update does. It then leaves the column,
        // while findAll still returns it, now from the credential store.
        await(m_repo->update(all.first()));
        QVERIFY(q.exec(QStringLiteral("SELECT password FROM connection_profiles")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString());
        QCOMPARE(await(m_repo->findAll()).first().password, QStringLiteral("legacy-pw"));
        // The old clear text does not linger in the file's free pages either.
        q.finish();
        QDirIterator it(m_dir->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(!readAll(file).contains("legacy-pw"), qPrintable(file));
        }
    }

    // A key ring that only keeps secrets in memory, or fails: an edit keeps
    // the old clear-text password in the row, so nothing is lost at exit.
    void legacyPasswordSurvivesAnUnusableKeyRing_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("memory only") << false;
        QTest::newRow("failing") << true;
    }

    void legacyPasswordSurvivesAnUnusableKeyRing()
    {
        QFETCH(bool, failing);
        // The first call creates the table that the INSERT below needs.
        await(m_repo->findAll());
        QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::connectionNames().first());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO connection_profiles (name, host, username, password) "
                                      "VALUES ('old', 'h', 'u', 'legacy-pw')")));
        // Read while the key ring still works, so the profile holds the password when the update
        // tries to store it.
        ConnectionProfile p = await(m_repo->findAll()).first();
        m_secrets->memoryOnly = !failing;
        m_secrets->failing = failing;
        p.name = QStringLiteral("renamed");
        // A failing key ring makes the update throw, and one that keeps secrets in memory lets it
        // succeed. The row must hold the old password in both cases, so the checks after this are
        // shared.
        if (failing)
            QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(m_repo->update(p)));
        else
            await(m_repo->update(p));
        QVERIFY(q.exec(QStringLiteral("SELECT password FROM connection_profiles")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("legacy-pw"));
        // A later run with a working key ring reads it and moves it.
        q.finish();
        m_secrets->memoryOnly = false;
        m_secrets->failing = false;
        // Stands for a restart of the app: what was held in memory is gone, so the password read
        // next can come only from the row.
        m_secrets->secrets.clear();
        p = await(m_repo->findAll()).first();
        QCOMPARE(p.password, QStringLiteral("legacy-pw"));
        await(m_repo->update(p));
        QVERIFY(q.exec(QStringLiteral("SELECT password FROM connection_profiles")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString());
    }

    // The host-key store shares the file with the hosts; either may open it
    // first.
    void hostKeysAreReplacedAndOutliveProfiles()
    {
        // The host-key store makes the first call here and so opens the file before the repository
        // does. An unknown host gives an empty optional and not an error.
        QVERIFY(!await(m_hostKeys->hostKeyFor(QStringLiteral("h.example:2200"))));
        const qint64 id = await(m_repo->insert(profile(QStringLiteral("web"))));
        await(m_hostKeys->saveHostKey(QStringLiteral("h.example:2200"), QStringLiteral("ssh-ed25519 MD5:aa")));
        // The second save for the same host and port replaces the first. The key is this text and
        // not a profile's id, so removing the profile leaves the host key in place.
        await(m_hostKeys->saveHostKey(QStringLiteral("h.example:2200"), QStringLiteral("ssh-ed25519 MD5:bb")));
        await(m_repo->remove(id));
        await(m_repo->remove(12345)); // not an error
        QCOMPARE(await(m_hostKeys->hostKeyFor(QStringLiteral("h.example:2200"))).value(),
                 QStringLiteral("ssh-ed25519 MD5:bb"));
        QVERIFY(await(m_repo->findAll()).isEmpty());
        // A host text that looks like SQL is only ever a value.
        await(m_hostKeys->saveHostKey(QStringLiteral("x'; DROP TABLE host_keys; --:22"), QStringLiteral("f")));
        QCOMPARE(await(m_hostKeys->hostKeyFor(QStringLiteral("x'; DROP TABLE host_keys; --:22"))).value(),
                 QStringLiteral("f"));
    }

    // A file written by schema version 1 opens as the current version: every
    // row and host key kept, the new columns at their defaults, and the row
    // with a sign-in method this version does not know named and left alone
    // (never read as a password host).
    void opensAVersionOneDatabase()
    {
        // Must come before the first call to a store, which opens the file and migrates it.
        seed(m_dir->path(), QStringLiteral("tarvik-v1.sql"));

        const auto all = await(m_repo->findAll());
        // The old file also has a third row, which is left out of the list and named in
        // unreadableRows. One bad row does not keep the others from loading.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].name, QStringLiteral("db"));
        QCOMPARE(all[0].password, QStringLiteral("legacy-pw"));
        QCOMPARE(all[1].name, QStringLiteral("web"));
        QCOMPARE(all[1].authMethod, AuthMethod::privateKey);
        QCOMPARE(all[1].privateKeyPath, QStringLiteral("/home/ops/.ssh/id_ed25519"));
        QCOMPARE(all[1].keepAliveSeconds, 30);
        QCOMPARE(all[1].forwardAgent, false);
        QCOMPARE(all[1].sshConfigAlias, QString());
        QCOMPARE(all[1].identityAgent, QString());
        QCOMPARE(all[1].jumpHosts, QString());
        QCOMPARE(m_repo->unreadableRows(),
                 QStringList{QStringLiteral("The saved host \"vault\" (row 3) cannot be read: the sign-in method "
                                            "\"kerberos\" is not known to this version.")});
        QCOMPARE(await(m_hostKeys->hostKeyFor(QStringLiteral("db.example:22"))).value(),
                 QStringLiteral("ssh-rsa MD5:00:ff:ee:dd:cc:bb:aa:99:88:77:66:55:44:33:22:11"));

        // Fills the columns that the migration added and compares the whole profile after reading
        // it back, so a column missing from either the write or the read shows up. The name is
        // unchanged, so the row keeps its place in the order.
        ConnectionProfile web = all[1];
        web.forwardAgent = true;
        web.sshConfigAlias = QStringLiteral("web");
        web.identityAgent = QStringLiteral("~/.agent.sock");
        web.jumpHosts = QStringLiteral("db");
        await(m_repo->update(web));
        QCOMPARE(await(m_repo->findAll())[1], web);

        QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::connectionNames().first());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        // SQLite keeps this number in the file for the application's use. It equals the count of
        // migrations, so a new migration moves both sides and this check needs no edit.
        QCOMPARE(q.value(0).toInt(), static_cast<int>(SqliteConnectionRepository::migrations().size()));
        // Looked at after another row was updated, to show that neither the migration nor that
        // write changed the unreadable one.
        QVERIFY(q.exec(QStringLiteral("SELECT auth_method FROM connection_profiles WHERE id = 3")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("kerberos"));
    }

    // Version 2 to now: the hosts keep what version 2 added, and gain an
    // empty jump chain that then saves and reads back.
    void opensAVersionTwoDatabase()
    {
        seed(m_dir->path(), QStringLiteral("tarvik-v2.sql"));
        const auto all = await(m_repo->findAll());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].name, QStringLiteral("bastion"));
        QCOMPARE(all[0].authMethod, AuthMethod::agent);
        QVERIFY(all[0].forwardAgent);
        QCOMPARE(all[0].sshConfigAlias, QStringLiteral("gw"));
        QCOMPARE(all[0].identityAgent, QStringLiteral("~/.agent.sock"));
        QCOMPARE(all[1].port, 2200);
        QCOMPARE(all[1].keepAliveSeconds, 15);
        // Loops over both hosts, since the migration has to fill the new column in the rows that
        // already exist.
        for (const ConnectionProfile& p : all)
            QCOMPARE(p.jumpHosts, QString());
        QCOMPARE(await(m_hostKeys->hostKeyFor(QStringLiteral("gw.example:22"))).value(),
                 QStringLiteral("ssh-ed25519 MD5:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00"));

        ConnectionProfile inner = all[1];
        // The chain mixes the name of a saved host with a written-out address. It is kept as one
        // text, and the comparison below needs it back exactly, with the space after the comma.
        inner.jumpHosts = QStringLiteral("bastion, ops@gw2.example:2222");
        await(m_repo->update(inner));
        QCOMPARE(await(m_repo->findAll())[1], inner);
    }

    // Version 3 to now: the jump chain stays, and the hosts gain an empty
    // list of forwards that then saves and reads back.
    void opensAVersionThreeDatabase()
    {
        seed(m_dir->path(), QStringLiteral("tarvik-v3.sql"));
        const auto all = await(m_repo->findAll());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[1].name, QStringLiteral("db"));
        QCOMPARE(all[1].jumpHosts, QStringLiteral("bastion"));
        QCOMPARE(all[1].keepAliveSeconds, 30);
        for (const ConnectionProfile& p : all)
            QCOMPARE(p.portForwards, QString());

        ConnectionProfile db = all[1];
        // Two forwards, one to a line. The line break is part of the stored text and must survive
        // the round trip.
        db.portForwards = QStringLiteral("L 5433:localhost:5432\nD 1080 manual");
        await(m_repo->update(db));
        QCOMPARE(await(m_repo->findAll())[1], db);
    }

    // Version 4 to now: the forwards stay, and the host lets the assistant
    // see its output and use the cloud until told otherwise.
    void opensAVersionFourDatabase()
    {
        seed(m_dir->path(), QStringLiteral("tarvik-v4.sql"));
        const auto all = await(m_repo->findAll());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].portForwards, QStringLiteral("L 5433:localhost:5432"));
        // Rows from before these columns must read as true, or hosts that were already saved would
        // lose the assistant after an update.
        QVERIFY(all[0].sendOutputToModel);
        QVERIFY(all[0].cloudAllowed);
        ConnectionProfile db = all[0];
        // True is also what the columns hold by default, so only false shows that the update
        // writes them and that findAll reads them.
        db.sendOutputToModel = false;
        db.cloudAllowed = false;
        await(m_repo->update(db));
        QCOMPARE(await(m_repo->findAll())[0], db);
    }

    void credentialStoreFailurePropagates()
    {
        // The error must reach the caller who awaits the insert. If it were swallowed, the host
        // would seem saved while its password was lost.
        m_secrets->failing = true;
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(m_repo->insert(profile(QStringLiteral("x")))));
    }
};

QTEST_GUILESS_MAIN(TestSqliteConnectionRepository)
#include "test_sqlite_connection_repository.moc"
