#include "core/database/app_database_factory.h"
#include "test_support.h"

#include <QDir>
#include <QSqlQuery>

using namespace tarvik;
using namespace tarvik::test;

namespace {
int scalar(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}
} // namespace

class TestAppDatabaseFactory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newFileRunsSchemaOnceAndExistingFileDoesNot()
    {
        QTemporaryDir dir;
        auto platform = std::make_shared<FakePlatform>(dir.path());
        int created = 0;
        auto onCreate = [&created](QSqlDatabase& db) {
            ++created;
            execOrThrow(db, QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
            execOrThrow(db,
                        QStringLiteral("CREATE TABLE child (id INTEGER PRIMARY KEY, "
                                       "parent_id INTEGER REFERENCES parent(id))"));
        };
        {
            AppDatabaseFactory factory(platform);
            QSqlDatabase db = await(factory.openDatabase(onCreate));
            QCOMPARE(created, 1);
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), 1);
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), 1);
            // Same file, same process: the shared connection, driver prepared once.
            QSqlDatabase again = await(factory.openDatabase(onCreate));
            QCOMPARE(again.connectionName(), db.connectionName());
            QCOMPARE(factory.driverPreparations(), 1);
            QCOMPARE(created, 1);
            db.close();
        }
        QVERIFY(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("tarvik.db"))));

        AppDatabaseFactory reopened(platform);
        QSqlDatabase db = await(reopened.openDatabase(onCreate));
        QCOMPARE(created, 1);
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), 1);
        QSqlQuery orphan(db);
        QVERIFY(!orphan.exec(QStringLiteral("INSERT INTO child (id, parent_id) VALUES (1, 99)")));
        db.close();
    }

    void failingSchemaLeavesNoHalfDatabase()
    {
        QTemporaryDir dir;
        AppDatabaseFactory factory(std::make_shared<FakePlatform>(dir.path()));
        auto broken = [](QSqlDatabase& db) {
            execOrThrow(db, QStringLiteral("CREATE TABLE ok (id INTEGER)"));
            execOrThrow(db, QStringLiteral("CREATE TABLE broken ("));
        };
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase(broken)));
        int created = 0;
        QSqlDatabase db = await(factory.openDatabase([&created](QSqlDatabase&) { ++created; }));
        QCOMPARE(created, 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'ok'")), 0);
        db.close();
    }

    void noStorageDirectoryFails()
    {
        AppDatabaseFactory factory(std::make_shared<FakePlatform>(std::nullopt));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase({})));
    }
};

QTEST_GUILESS_MAIN(TestAppDatabaseFactory)
#include "test_app_database_factory.moc"
