#include "core/database/app_database_factory.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTimer>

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

    // Another process holds the file locked: the open waits between event
    // loop turns (timers keep firing), then says what is wrong; once the
    // lock goes within the wait, the open simply succeeds.
    void aLockedFileNeverBlocksTheEventLoop()
    {
        QTemporaryDir dir;
        auto platform = std::make_shared<FakePlatform>(dir.path());
        {
            AppDatabaseFactory first(platform);
            QSqlDatabase db = await(first.openDatabase([](QSqlDatabase&) {}));
            db.close();
        }
        const QString path = QDir(dir.path()).filePath(AppDatabaseFactory::fileName);
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start(20);
            QElapsedTimer t;
            t.start();
            AppDatabaseFactory factory(platform, 600);
            QString error;
            try {
                QSqlDatabase db = await(factory.openDatabase({}));
            } catch (const DatabaseError& e) {
                error = e.message();
            }
            QCOMPARE(error, AppDatabaseFactory::inUseText);
            QVERIFY2(t.elapsed() >= 550, qPrintable(QString::number(t.elapsed())));
            // The UI thread went on: a tick roughly every 20 ms of the wait.
            QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
            QSqlDatabase::database(QStringLiteral("tarvik:") + path, false).close();

            // Released while the next open waits: it succeeds.
            QTimer::singleShot(250, [&lock] { lock.exec(QStringLiteral("COMMIT")); });
            AppDatabaseFactory patient(platform, 3000);
            QSqlDatabase db = await(patient.openDatabase({}));
            QVERIFY(db.isOpen());
            db.close();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }

    void noStorageDirectoryFails()
    {
        AppDatabaseFactory factory(std::make_shared<FakePlatform>(std::nullopt));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase({})));
    }
};

QTEST_GUILESS_MAIN(TestAppDatabaseFactory)
#include "test_app_database_factory.moc"
