#include "features/security/data/security_settings_store.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

class TestSecuritySettings : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    void load_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<int>("grace");
        QTest::addColumn<bool>("sudo");
        QTest::newRow("nothing") << QString() << true << 15 << false;
        QTest::newRow("unknown grace") << "{\"lockGrace\":\"hour\",\"allowSavedPasswordForSudo\":true}" << true << 15
                                       << true;
        QTest::newRow("lock as text: whole default")
            << "{\"appLockEnabled\":\"no\",\"lockGrace\":\"minute1\"}" << true << 15 << false;
        QTest::newRow("grace as number: whole default")
            << "{\"appLockEnabled\":false,\"lockGrace\":60}" << true << 15 << false;
        QTest::newRow("array") << "[true]" << true << 15 << false;
        QTest::newRow("null") << "null" << true << 15 << false;
        QTest::newRow("only lock off") << "{\"appLockEnabled\":false}" << false << 15 << false;
        QTest::newRow("nulls take defaults") << "{\"appLockEnabled\":null,\"lockGrace\":null}" << true << 15 << false;
        QTest::newRow("five minutes") << "{\"lockGrace\":\"minutes5\"}" << true << 300 << false;
    }
    void load()
    {
        QFETCH(QString, stored);
        QFETCH(bool, lock);
        QFETCH(int, grace);
        QFETCH(bool, sudo);
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        if (!stored.isNull())
            await(await(PreferencesStore::obtain())->setString(SecuritySettingsStore::key, stored));
        const SecuritySettings s = await(SecuritySettingsStore().load());
        QCOMPARE(s.appLockEnabled, lock);
        QCOMPARE(lockGraceSeconds(s.lockGrace), grace);
        QCOMPARE(s.allowSavedPasswordForSudo, sudo);
        QCOMPARE(s.biometricEveryInsert, false);
    }

    void storedFormAndEveryCombinationRoundTrips()
    {
        QCOMPARE(QString::fromStdString(SecuritySettings::defaults.toMap().dump()),
                 QStringLiteral("{\"appLockEnabled\":true,\"lockGrace\":\"seconds15\","
                                "\"allowSavedPasswordForSudo\":false,\"biometricEveryInsert\":false}"));
        for (int bits = 0; bits < 8; ++bits)
            for (LockGrace g : allLockGraces()) {
                const SecuritySettings s{bool(bits & 1), g, bool(bits & 2), bool(bits & 4)};
                QCOMPARE(SecuritySettings::fromMap(s.toMap()), s);
            }
        QCOMPARE(lockGraceLabel(LockGrace::minute1), QStringLiteral("After 1 minute"));
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        const SecuritySettings changed = SecuritySettings::defaults.copyWith({.lockGrace = LockGrace::immediately});
        await(SecuritySettingsStore().save(changed));
        QCOMPARE(await(SecuritySettingsStore().load()), changed);
    }
};

QTEST_GUILESS_MAIN(TestSecuritySettings)
#include "test_security_settings.moc"
