/*
 * Checks the conversion of a connection profile to and from the key-value form of a stored row.
 * The tests cover a full round trip, the values that take the place of absent entries, and the
 * refusal of entries with the wrong type. They work on plain values without shared state, so they
 * can run in any order.
 */
#include "features/connections/domain/connection_profile.h"

#include <QTest>

using namespace tarvik;

class TestConnectionProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTripsThroughTheRowForm()
    {
        // The values are given by position, from the id 42 to the keep-alive of 30 seconds. Each
        // differs from the default checked in the next test, so a member lost on the way shows up
        // in the comparison.
        ConnectionProfile p{42,
                            QStringLiteral("web"),
                            QStringLiteral("10.0.0.1"),
                            2222,
                            QStringLiteral("ops"),
                            AuthMethod::privateKey,
                            QStringLiteral("phrase"),
                            QStringLiteral("/k/id"),
                            30};
        const QVariantMap map = p.toMap();
        // The method is stored as the text of its name and not as a number, so renaming an
        // enumerator must not change this string.
        QCOMPARE(map.value(QStringLiteral("auth_method")).toString(), QStringLiteral("privateKey"));
        QCOMPARE(ConnectionProfile::fromMap(map), p);
        p.authMethod = AuthMethod::agent;
        p.password.clear();
        QCOMPARE(p.toMap().value(QStringLiteral("auth_method")).toString(), QStringLiteral("agent"));
        QCOMPARE(ConnectionProfile::fromMap(p.toMap()), p);
        // A profile that was never stored has no id, and this must come back as no id and not as
        // 0.
        p.id.reset();
        QVERIFY(ConnectionProfile::fromMap(p.toMap()).id == std::nullopt);
        // The identity is made of host and port only; name and user are not part of it.
        QCOMPARE(p.serverIdentity(), QStringLiteral("10.0.0.1:2222"));
    }

    void defaultsForMissingMembers()
    {
        // Port, method, key path, keep-alive and id are absent here, while the password is present
        // but null. Both kinds of gap must give a default and not an error.
        const QVariantMap row{{QStringLiteral("name"), QStringLiteral("n")},
                              {QStringLiteral("host"), QStringLiteral("h")},
                              {QStringLiteral("username"), QStringLiteral("u")},
                              {QStringLiteral("password"), QVariant()}};
        const ConnectionProfile p = ConnectionProfile::fromMap(row);
        QCOMPARE(p.port, 22);
        QCOMPARE(p.authMethod, AuthMethod::password);
        QCOMPARE(p.password, QString());
        QCOMPARE(p.privateKeyPath, QString());
        QCOMPARE(p.keepAliveSeconds, 0);
        QVERIFY(!p.id);
    }

    void wrongTypesAreErrors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("number for name") << "name" << QVariant(5);
        // QVariant could turn the text "22" into a number by itself. The row must be refused all
        // the same, so the stored type is checked before any conversion.
        QTest::newRow("text for port") << "port" << QVariant(QStringLiteral("22"));
        // A fraction is refused and not cut to 22.
        QTest::newRow("real for port") << "port" << QVariant(22.5);
        QTest::newRow("text for id") << "id" << QVariant(QStringLiteral("1"));
        // An empty value replaces the host here. Unlike the password, the host has no default, so
        // this is an error.
        QTest::newRow("missing host") << "host" << QVariant();
        QTest::newRow("number for key path") << "private_key_path" << QVariant(1);
        // A method from a later version is never read as a password host.
        QTest::newRow("unknown auth method") << "auth_method" << QVariant(QStringLiteral("kerberos"));
        QTest::newRow("number for auth method") << "auth_method" << QVariant(1);
        QTest::newRow("text for forward_agent") << "forward_agent" << QVariant(QStringLiteral("yes"));
    }
    void wrongTypesAreErrors()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // The base row is acceptable as it stands, so the single entry put in below is the only
        // possible cause of the exception.
        QVariantMap row{{QStringLiteral("name"), QStringLiteral("n")},
                        {QStringLiteral("host"), QStringLiteral("h")},
                        {QStringLiteral("username"), QStringLiteral("u")}};
        // Replaces the entry if the key is there, as for name and host, and adds it otherwise.
        row.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(ProfileFormatError, ConnectionProfile::fromMap(row));
    }
};

QTEST_GUILESS_MAIN(TestConnectionProfile)
#include "test_connection_profile.moc"
