#include "core/database/app_database_factory.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Reads the first column of the first row. A failed query or an empty result gives -1, a value no
// test here expects, so such a failure shows up as a mismatch.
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
        // Counts its runs, which is how the test tells a newly created file from one that already
        // has its schema.
        auto onCreate = [&created](QSqlDatabase& db) {
            ++created;
            execOrThrow(db, QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
            execOrThrow(db,
                        QStringLiteral("CREATE TABLE child (id INTEGER PRIMARY KEY, "
                                       "parent_id INTEGER REFERENCES parent(id))"));
        };
        {
            AppDatabaseFactory factory(platform);
            QSqlDatabase db = await(factory.openDatabase({onCreate}));
            QCOMPARE(created, 1);
            // One step was passed, so the version is 1.
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), 1);
            // SQLite keeps this setting per connection and not in the file, so it is checked again
            // after the reopening below.
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), 1);
            // Same file, same process: the shared connection, driver prepared once.
            QSqlDatabase again = await(factory.openDatabase({onCreate}));
            QCOMPARE(again.connectionName(), db.connectionName());
            QCOMPARE(factory.driverPreparations(), 1);
            QCOMPARE(created, 1);
            db.close();
        }
        QVERIFY(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("tarvik.db"))));

        // A new factory has no memory of the first one, so what stops the step from running again
        // must come from the file.
        AppDatabaseFactory reopened(platform);
        QSqlDatabase db = await(reopened.openDatabase({onCreate}));
        QCOMPARE(created, 1);
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), 1);
        QSqlQuery orphan(db);
        // There is no parent 99, so the insert must fail; this shows that the foreign key is
        // enforced and not merely declared.
        QVERIFY(!orphan.exec(QStringLiteral("INSERT INTO child (id, parent_id) VALUES (1, 99)")));
        db.close();
    }

    void failingSchemaLeavesNoHalfDatabase()
    {
        QTemporaryDir dir;
        AppDatabaseFactory factory(std::make_shared<FakePlatform>(dir.path()));
        // The first statement succeeds and the second is a syntax error, so there is real work to
        // undo.
        auto broken = [](QSqlDatabase& db) {
            execOrThrow(db, QStringLiteral("CREATE TABLE ok (id INTEGER)"));
            execOrThrow(db, QStringLiteral("CREATE TABLE broken ("));
        };
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase({broken})));
        int created = 0;
        // The same factory is used again. The step runs, which shows that the failed attempt did
        // not mark the file as created.
        QSqlDatabase db = await(factory.openDatabase({[&created](QSqlDatabase&) { ++created; }}));
        QCOMPARE(created, 1);
        // Table creation is transactional in SQLite, so the rollback also removed the table that
        // had been made successfully.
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
            // Creates the file first, so that the later opens meet a finished database and the
            // lock is the only obstacle.
            AppDatabaseFactory first(platform);
            QSqlDatabase db = await(first.openDatabase({[](QSqlDatabase&) {}}));
            db.close();
        }
        const QString path = QDir(dir.path()).filePath(AppDatabaseFactory::fileName);
        {
            // A second connection under its own name plays the other process; SQLite locks hold
            // between connections, even inside one program.
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            // Takes the lock at once, where a plain BEGIN would wait for the first access. It is
            // held until COMMIT.
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            // Fires only while the event loop runs, so the count shows whether the open gave way
            // during its wait. In 600 ms about 30 ticks are possible; asking for 10 leaves room
            // for a slow machine.
            ticker.start(20);
            QElapsedTimer t;
            t.start();
            // The second argument limits the wait in milliseconds. The check below accepts 550,
            // slightly under 600, to allow for timer inaccuracy.
            AppDatabaseFactory factory(platform, 600);
            QString error;
            try {
                QSqlDatabase db = await(factory.openDatabase({[](QSqlDatabase&) {}}));
            } catch (const DatabaseError& e) {
                error = e.message();
            }
            QCOMPARE(error, AppDatabaseFactory::inUseText);
            QVERIFY2(t.elapsed() >= 550, qPrintable(QString::number(t.elapsed())));
            // The UI thread went on: a tick roughly every 20 ms of the wait.
            QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
            // Looks up the factory's shared connection by name and closes it, so the next attempt
            // starts afresh. Passing false keeps database() from opening it.
            QSqlDatabase::database(QStringLiteral("tarvik:") + path, false).close();

            // Released while the next open waits: it succeeds.
            QTimer::singleShot(250, [&lock] { lock.exec(QStringLiteral("COMMIT")); });
            // The lock goes after 250 ms, well within the 3000 allowed here.
            AppDatabaseFactory patient(platform, 3000);
            QSqlDatabase db = await(patient.openDatabase({[](QSqlDatabase&) {}}));
            QVERIFY(db.isOpen());
            db.close();
            holder.close();
        }
        // Done after the block, because the connection and the query on it must be destroyed
        // before the name is removed; Qt warns about a connection still in use otherwise.
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }

    // A file of version 1 gets the later steps only, in order, in one
    // transaction: a failing step leaves the file as it was (data and
    // version), and a file newer than the steps known is refused untouched.
    void migrationsApplyTheMissingStepsOrNone()
    {
        QTemporaryDir dir;
        auto platform = std::make_shared<FakePlatform>(dir.path());
        // Collects the step numbers in the order in which they ran. It lives outside the database,
        // so a rollback does not shorten it.
        QStringList ran;
        auto v1 = [&ran](QSqlDatabase& db) {
            ran << QStringLiteral("1");
            execOrThrow(db, QStringLiteral("CREATE TABLE t (a TEXT)"));
            execOrThrow(db, QStringLiteral("INSERT INTO t (a) VALUES ('kept')"));
        };
        auto v2 = [&ran](QSqlDatabase& db) {
            ran << QStringLiteral("2");
            // A NOT NULL column added to a table with rows needs a default; the existing row gets
            // 7, which is checked further down.
            execOrThrow(db, QStringLiteral("ALTER TABLE t ADD COLUMN b INTEGER NOT NULL DEFAULT 7"));
        };
        // Changes data before it fails, so the rollback is tested on rows as well as on the
        // schema.
        auto v3broken = [&ran](QSqlDatabase& db) {
            ran << QStringLiteral("3");
            execOrThrow(db, QStringLiteral("UPDATE t SET a = 'changed'"));
            execOrThrow(db, QStringLiteral("CREATE TABLE broken ("));
        };
        auto v3 = [&ran](QSqlDatabase& db) {
            ran << QStringLiteral("3");
            execOrThrow(db, QStringLiteral("ALTER TABLE t ADD COLUMN c TEXT"));
        };
        const QString path = QDir(dir.path()).filePath(AppDatabaseFactory::fileName);
        const QString connection = QStringLiteral("tarvik:") + path;
        {
            AppDatabaseFactory factory(platform);
            QSqlDatabase db = await(factory.openDatabase({v1}));
            db.close();
        }
        {
            AppDatabaseFactory factory(platform);
            QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase({v1, v2, v3broken})));
            // The 1 comes from the first opening. Step 2 ran and succeeded, and step 3 noted
            // itself before failing.
            QCOMPARE(ran, (QStringList{"1", "2", "3"}));
            AppDatabaseFactory again(platform);
            // Passing v1 alone is a test in itself: had the version moved to 2, this open would be
            // refused as too new.
            QSqlDatabase db = await(again.openDatabase({v1}));
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), 1);
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT a FROM t")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("kept"));
            // A single column means that the one added by step 2 is gone too, although that step
            // had succeeded.
            QCOMPARE(q.record().count(), 1);
            // Releases the active SELECT before the connection is closed.
            q.finish();
            db.close();
        }
        ran.clear();
        {
            AppDatabaseFactory factory(platform);
            QSqlDatabase db = await(factory.openDatabase({v1, v2, v3}));
            // The file stands at version 1, so step 1 is skipped and the other two follow in
            // order.
            QCOMPARE(ran, (QStringList{"2", "3"}));
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), 3);
            QCOMPARE(scalar(db, QStringLiteral("SELECT b FROM t")), 7);
            db.close();
        }
        {
            AppDatabaseFactory older(platform);
            QString error;
            try {
                QSqlDatabase db = await(older.openDatabase({v1, v2}));
            } catch (const DatabaseError& e) {
                error = e.message();
            }
            // The message names the file's version, 3, and the number of steps known, 2.
            QCOMPARE(error, AppDatabaseFactory::newerText.arg(3).arg(2));
            // Closes the shared connection by name, so the next factory does not pick up what the
            // refused open used.
            QSqlDatabase::database(connection, false).close();
            AppDatabaseFactory current(platform);
            // With all three steps known the same file opens at version 3, so the refusal did not
            // alter it.
            QSqlDatabase db = await(current.openDatabase({v1, v2, v3}));
            QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), 3);
            db.close();
        }
    }

    void noStorageDirectoryFails()
    {
        // A platform without a storage directory must lead to an error, even when there are no
        // schema steps to run.
        AppDatabaseFactory factory(std::make_shared<FakePlatform>(std::nullopt));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(factory.openDatabase({})));
    }
};

QTEST_GUILESS_MAIN(TestAppDatabaseFactory)
#include "test_app_database_factory.moc"
