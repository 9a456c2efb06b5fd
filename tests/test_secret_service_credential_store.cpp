// Runs under tests/scripts/with_keyring.sh, which sets TARVIK_KEYRING_MODE:
// "unlocked" (a real gnome-keyring on a private bus), "none" (a private bus
// without a running key ring) or "nobus".
#include "core/database/app_database_factory.h"
#include "core/platform/secret_service_credential_store.h"
#include "features/connections/data/sqlite_connection_repository.h"
#include "test_support.h"

#include <QDirIterator>
#include <QElapsedTimer>

using namespace tarvik;
using tarvik::test::await;

class TestSecretServiceCredentialStore : public QObject {
    Q_OBJECT

    bool available() const { return qEnvironmentVariable("TARVIK_KEYRING_MODE") == QLatin1String("unlocked"); }

    struct Events {
        QStringList reasons;
        int kept = 0;
    };
    SecretServiceCredentialStore::Hooks hooksFor(Events& e)
    {
        return {[&e](const QString& r) { e.reasons << r; }, [&e] { ++e.kept; }};
    }

    // Every file under HOME (where a key ring or any fallback would write).
    bool homeContains(const QByteArray& needle)
    {
        QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (test::readAll(it.next()).contains(needle))
                return true;
        return false;
    }

private slots:
    void checkReportsTheEnvironment()
    {
        QElapsedTimer t;
        t.start();
        const QString reason = await(SecretServiceCredentialStore::checkAvailability(3000));
        if (available())
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
        else
            QVERIFY(!reason.isEmpty());
        qInfo() << "check took" << t.elapsed() << "ms:" << reason;
    }

    void roundTrip()
    {
        Events events;
        const QString secret = QStringLiteral("s3cr\u00e9t with spaces ");
        {
            SecretServiceCredentialStore store(QStringLiteral("tarvik-test"), hooksFor(events));
            QCOMPARE(await(store.read(QStringLiteral("connection-1"))), std::nullopt);
            await(store.write(QStringLiteral("connection-1"), secret));
            QCOMPARE(await(store.read(QStringLiteral("connection-1"))), std::optional<QString>(secret));
            await(store.write(QStringLiteral("connection-1"), secret + QStringLiteral("2")));
            QCOMPARE(await(store.read(QStringLiteral("connection-1"))),
                     std::optional<QString>(secret + QStringLiteral("2")));
            QCOMPARE(store.memoryOnly(), !available());
        }
        // A fresh store (the next run of the app) sees it only in a real key ring.
        SecretServiceCredentialStore again(QStringLiteral("tarvik-test"), hooksFor(events));
        const auto reread = await(again.read(QStringLiteral("connection-1")));
        if (available()) {
            QCOMPARE(reread, std::optional<QString>(secret + QStringLiteral("2")));
            QVERIFY(events.reasons.isEmpty());
            QCOMPARE(events.kept, 0);
        } else {
            QCOMPARE(reread, std::nullopt);
            // One reason per store, one notice per non-empty write.
            QCOMPARE(events.reasons.size(), 2);
            QCOMPARE(events.kept, 2);
            for (const QString& r : events.reasons)
                QVERIFY(!r.contains(secret));
        }
        await(again.remove(QStringLiteral("connection-1")));
        QCOMPARE(await(again.read(QStringLiteral("connection-1"))), std::nullopt);
        // Removing what is not there is fine.
        await(again.remove(QStringLiteral("connection-404")));
    }

    void secretNeverLandsInClearUnderHome()
    {
        Events events;
        SecretServiceCredentialStore store(QStringLiteral("tarvik-test"), hooksFor(events));
        const QByteArray planted = "planted-Pa55word-7f3c";
        await(store.write(QStringLiteral("connection-9"), QString::fromLatin1(planted)));
        QCOMPARE(await(store.read(QStringLiteral("connection-9"))),
                 std::optional<QString>(QString::fromLatin1(planted)));
        QVERIFY(!homeContains(planted));
        await(store.remove(QStringLiteral("connection-9")));
    }

    // The whole saving path with the real store: a planted password comes
    // back on reload and appears in no file under the data directory or HOME.
    void plantedPasswordIsInNoFile()
    {
        QTemporaryDir dir;
        auto platform = test::resetServices(dir.path());
        Events events;
        auto store = std::make_shared<SecretServiceCredentialStore>(QStringLiteral("tarvik-test"), hooksFor(events));
        auto factory = std::make_shared<AppDatabaseFactory>(platform);
        const QString planted = QStringLiteral("planted-Secr3t-91d2");
        ConnectionProfile p;
        p.name = QStringLiteral("web");
        p.host = QStringLiteral("web.example");
        p.username = QStringLiteral("deploy");
        p.password = planted;
        {
            SqliteConnectionRepository repo(factory, store);
            p.id = await(repo.insert(p));
        }
        SqliteConnectionRepository reloaded(factory, store);
        const auto all = await(reloaded.findAll());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().password, planted);
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(!test::readAll(file).contains(planted.toUtf8()), qPrintable(file));
        }
        QVERIFY(!homeContains(planted.toUtf8()));
        QCOMPARE(events.kept, available() ? 0 : 1);
        await(reloaded.remove(*p.id));
    }

    void concurrentFirstOperations()
    {
        Events events;
        SecretServiceCredentialStore store(QStringLiteral("tarvik-test"), hooksFor(events));
        auto a = store.write(QStringLiteral("a"), QStringLiteral("1"));
        auto b = store.write(QStringLiteral("b"), QStringLiteral("2"));
        await(std::move(a));
        await(std::move(b));
        QCOMPARE(await(store.read(QStringLiteral("a"))), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(await(store.read(QStringLiteral("b"))), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(events.reasons.size(), available() ? 0 : 1);
        await(store.remove(QStringLiteral("a")));
        await(store.remove(QStringLiteral("b")));
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceCredentialStore)
#include "test_secret_service_credential_store.moc"
