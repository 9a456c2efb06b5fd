#include "core/platform/scoped_credential_store.h"
#include "test_support.h"

#include <QTest>

using namespace tarvik;
using namespace tarvik::test;

class TestScopedCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two data directories on one key ring keep their own secrets.
    void directoriesDoNotOverwriteEachOther()
    {
        auto ring = std::make_shared<FakeCredentialStore>();
        ScopedCredentialStore a(ring, QStringLiteral("/tmp/data-a"));
        ScopedCredentialStore b(ring, QStringLiteral("/tmp/data-b/"));
        QVERIFY(ScopedCredentialStore::scopeFor(QStringLiteral("/tmp/data-a"))
                != ScopedCredentialStore::scopeFor(QStringLiteral("/tmp/data-b")));
        QCOMPARE(ScopedCredentialStore::scopeFor(QStringLiteral("/tmp/data-b/")),
                 ScopedCredentialStore::scopeFor(QStringLiteral("/tmp/x/../data-b")));
        await(a.write(QStringLiteral("connection-1"), QStringLiteral("pw-a")));
        await(b.write(QStringLiteral("connection-1"), QStringLiteral("pw-b")));
        QCOMPARE(await(a.read(QStringLiteral("connection-1"))), std::optional<QString>(QStringLiteral("pw-a")));
        QCOMPARE(await(b.read(QStringLiteral("connection-1"))), std::optional<QString>(QStringLiteral("pw-b")));
        await(a.remove(QStringLiteral("connection-1")));
        QCOMPARE(await(a.read(QStringLiteral("connection-1"))), std::nullopt);
        QCOMPARE(await(b.read(QStringLiteral("connection-1"))), std::optional<QString>(QStringLiteral("pw-b")));
    }

    // Entries from before scoping are read, copied into the scope, and the
    // bare entry goes once this directory replaces or removes the secret.
    void bareEntriesAreMigratedOnRead()
    {
        auto ring = std::make_shared<FakeCredentialStore>();
        ring->secrets.insert(QStringLiteral("connection-7"), QStringLiteral("old-pw"));
        ScopedCredentialStore a(ring, QStringLiteral("/tmp/data-a"));
        QCOMPARE(await(a.read(QStringLiteral("connection-7"))), std::optional<QString>(QStringLiteral("old-pw")));
        QCOMPARE(ring->secrets.value(a.scopedKey(QStringLiteral("connection-7"))), QStringLiteral("old-pw"));
        QVERIFY(ring->secrets.contains(QStringLiteral("connection-7")));
        await(a.write(QStringLiteral("connection-7"), QStringLiteral("new-pw")));
        QVERIFY(!ring->secrets.contains(QStringLiteral("connection-7")));
        QCOMPARE(await(a.read(QStringLiteral("connection-7"))), std::optional<QString>(QStringLiteral("new-pw")));
        ring->secrets.insert(QStringLiteral("ai-api-key"), QStringLiteral("k"));
        await(a.remove(QStringLiteral("ai-api-key")));
        QVERIFY(ring->secrets.isEmpty() || !ring->secrets.contains(QStringLiteral("ai-api-key")));
    }

    // A memory-only key ring: the bare entry is the only durable copy and stays.
    void bareEntryStaysWhileSecretsAreMemoryOnly()
    {
        auto ring = std::make_shared<FakeCredentialStore>();
        ring->secrets.insert(QStringLiteral("connection-2"), QStringLiteral("old-pw"));
        ring->memoryOnly = true;
        ScopedCredentialStore a(ring, QStringLiteral("/tmp/data-a"));
        QVERIFY(!a.persistsSecrets());
        await(a.write(QStringLiteral("connection-2"), QStringLiteral("new-pw")));
        QCOMPARE(ring->secrets.value(QStringLiteral("connection-2")), QStringLiteral("old-pw"));
    }
};

QTEST_GUILESS_MAIN(TestScopedCredentialStore)
#include "test_scoped_credential_store.moc"
