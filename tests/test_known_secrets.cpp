#include "core/error/app_error.h"
#include "core/util/control_characters.h"
#include "core/util/known_secrets.h"

#include <QTest>

using namespace tarvik;

class TestKnownSecrets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { KnownSecrets::forgetAll(); }

    // Every remembered secret is replaced wherever it appears, exactly;
    // a secret inside a longer one never leaves a piece of the longer one.
    void redactsExactlyAndLongestFirst_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("header echoed")
            << "401: Authorization: Bearer sk-live-0123456789abcdef was refused"
            << "401: Authorization: Bearer [redacted: API key] was refused";
        QTest::newRow("twice") << "hunter2pass and hunter2pass"
                               << "[redacted: host password] and [redacted: host password]";
        QTest::newRow("contained in another") << "key sk-live-0123456789abcdef-extra"
                                              << "key [redacted: API key]-extra";
        QTest::newRow("longer one that contains a shorter one") << "pw hunter2passphrase!"
                                                                << "pw [redacted: key passphrase]!";
        QTest::newRow("near miss stays") << "hunter2pas sk-live-0123" << "hunter2pas sk-live-0123";
        QTest::newRow("case differs") << "HUNTER2PASS" << "HUNTER2PASS";
        QTest::newRow("empty") << "" << "";
    }
    void redactsExactlyAndLongestFirst()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        KnownSecrets::remember(QStringLiteral("hunter2pass"), QStringLiteral("host password"));
        KnownSecrets::remember(QStringLiteral("sk-live-0123456789abcdef"), QStringLiteral("API key"));
        KnownSecrets::remember(QStringLiteral("hunter2passphrase"), QStringLiteral("key passphrase"));
        KnownSecrets::remember(QStringLiteral("abc"), QStringLiteral("too short to find"));
        KnownSecrets::remember(QString(), QStringLiteral("nothing"));
        QCOMPARE(KnownSecrets::redact(text), expected);
    }

    // An error made from a peer's words carries no secret on.
    void errorsAreRedactedWhenMade()
    {
        KnownSecrets::remember(QStringLiteral("s3cr3t-token"), QStringLiteral("API key"));
        const AppError e(QStringLiteral("echo: s3cr3t-token"));
        QCOMPARE(e.message(), QStringLiteral("echo: [redacted: API key]"));
        QVERIFY(!QByteArray(e.what()).contains("s3cr3t-token"));
    }

    // Characters that change how a text looks without being seen are
    // removed: what is shown is what the text holds.
    void invisibleCharactersAreRemoved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("right-to-left override")
            << QStringLiteral("echo safe; \u202Erm -rf ~/victim") << QStringLiteral("echo safe; rm -rf ~/victim");
        QTest::newRow("isolates") << QStringLiteral("a\u2066b\u2069c\u2067d\u2068e") << QStringLiteral("abcde");
        QTest::newRow("zero width") << QStringLiteral("r\u200Bm\u200C \u200D-\u2060r\uFEFFf")
                                    << QStringLiteral("rm -rf");
        QTest::newRow("tag characters") << QStringLiteral("ls") + QString::fromUcs4(U"\U000E0072\U000E006D")
                                        << QStringLiteral("ls");
        QTest::newRow("controls but tab and newline")
            << QStringLiteral("a\x1b[31mb\tc\nd\re\x7f\u0085") << QStringLiteral("a[31mb\tc\nde");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("abc");
        QTest::newRow("letters of every script stay")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u4F60\u597D e\u0301 \U0001F600")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u4F60\u597D e\u0301 \U0001F600");
    }
    void invisibleCharactersAreRemoved()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withoutInvisibleCharacters(text), expected);
        QCOMPARE(singleLineText(QStringLiteral("a\nb\tc")), QStringLiteral("a b c"));
    }
};

QTEST_APPLESS_MAIN(TestKnownSecrets)
#include "test_known_secrets.moc"
