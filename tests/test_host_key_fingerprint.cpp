/*
 * Checks how a host key digest is written as text, how two such texts are compared, and which
 * sentence each kind of connection error gives. It works on strings and error objects alone and
 * opens no connection. The key type that formatFingerprint puts in front is what
 * fingerprintKeyType reads back and what fingerprintsMatch leaves out of account.
 */
#include "features/terminal/domain/host_key_fingerprint.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <QTest>

using namespace tarvik;

class TestHostKeyFingerprint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void format()
    {
        const QByteArray md5 = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QString bare = QStringLiteral("MD5:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
        // Sixteen bytes give 32 hex digits and 15 colons, 47 characters, after the four of "MD5:".
        QCOMPARE(bare.size() - 4, 47);
        QCOMPARE(formatFingerprint(md5, QStringLiteral("ssh-ed25519")), QStringLiteral("ssh-ed25519 ") + bare);
        // A blank or null key type is dropped together with its separating space. One with text is
        // written untrimmed, so " ssh-rsa " below ends up with two spaces before the digest.
        QCOMPARE(formatFingerprint(md5, QStringLiteral("  ")), bare);
        QCOMPARE(formatFingerprint(md5, QString()), bare);
        QCOMPARE(formatFingerprint(md5, QStringLiteral(" ssh-rsa ")), QStringLiteral(" ssh-rsa  ") + bare);
        QCOMPARE(fingerprintKeyType(QStringLiteral("ssh-ed25519 ") + bare), QStringLiteral("ssh-ed25519"));
        QCOMPARE(fingerprintKeyType(bare), QString());
    }

    void match_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("match");
        const QString fp = QStringLiteral("ssh-ed25519 MD5:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
        QTest::newRow("same") << fp << fp << true;
        QTest::newRow("blanks") << ("  " + fp + "\n") << fp << true;
        // Only the digest counts, in either case, so a stored value with no key type still
        // matches.
        QTest::newRow("uppercase bare stored") << "MD5:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF" << fp << true;
        QTest::newRow("other algorithm same digest")
            << "ecdsa-sha2-nistp256 MD5:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff" << fp << true;
        QTest::newRow("different digest")
            << "ssh-ed25519 MD5:ff:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff" << fp << false;
        QTest::newRow("no md5 part") << "SHA256:abcdef" << fp << false;
        // With no MD5 part on either side, the texts are compared whole, ignoring case.
        QTest::newRow("no md5 part equal ignoring case") << "SHA256:ABC"
                                                         << "sha256:abc" << true;
    }
    void match()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, match);
        QCOMPARE(fingerprintsMatch(a, b), match);
        // The rows give one order only; the answer must be the same with the sides swapped.
        QCOMPARE(fingerprintsMatch(b, a), match);
    }

    void describe()
    {
        // Authentication and host key errors have fixed sentences, so their own text "x" does not
        // appear. The other kinds carry their message along.
        QCOMPARE(describeError(SshAuthError(QStringLiteral("x"))),
                 QStringLiteral("Authentication failed. Check the username and password or key."));
        QCOMPARE(describeError(SshHostKeyError(QStringLiteral("x"))),
                 QStringLiteral("Host key mismatch \u2014 a different server may be answering."));
        QCOMPARE(describeError(SshSocketError(QStringLiteral("10.0.0.1"), QStringLiteral("Connection refused"))),
                 QStringLiteral("Cannot reach 10.0.0.1: Connection refused"));
        // With no address to name, the sentence falls back to the word "host".
        QCOMPARE(describeError(SshSocketError(QString(), QStringLiteral("No route"))),
                 QStringLiteral("Cannot reach host: No route"));
        QCOMPARE(describeError(SshClientError(QStringLiteral("kex failed"))), QStringLiteral("SSH error: kex failed"));
        QCOMPARE(describeError(AppError(QStringLiteral("Private key not found: /k"))),
                 QStringLiteral("Connection failed: Private key not found: /k"));
        // An exception from outside the AppError types gets the same wording, with its what()
        // text.
        QCOMPARE(describeError(std::runtime_error("boom")), QStringLiteral("Connection failed: boom"));
    }
};

QTEST_GUILESS_MAIN(TestHostKeyFingerprint)
#include "test_host_key_fingerprint.moc"
