#include "core/util/known_secrets.h"
#include "features/ai/domain/secret_filter.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tarvik;

// What leaves for a model: secrets out, everything else as it was.
class TestSecretFilter : public QObject {
    Q_OBJECT

private slots:
    void init() { KnownSecrets::forgetAll(); }
    void cleanup() { KnownSecrets::forgetAll(); }

    void takesSecretsOut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString key = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                           "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                                           "QyNTUxOQAAACBhZmFrZWtleWZha2VrZXlmYWtla2V5ZmFrZWtleQAAAJgAAAAA\n"
                                           "-----END OPENSSH PRIVATE KEY-----");
        QTest::newRow("private key") << "$ cat ~/.ssh/id_ed25519\n" + key + "\n$ "
                                     << "$ cat ~/.ssh/id_ed25519\n[redacted: private key]\n$ ";
        QTest::newRow("key whose first line scrolled away")
            << "QyNTUxOQAAACBhZmFrZWtleWZha2VrZXlmYWtla2V5ZmFrZWtleQAAAJgAAAAA\n-----END RSA PRIVATE KEY-----\nme@h:~$ "
            << "[redacted: private key]\nme@h:~$ ";
        QTest::newRow("key whose end has not arrived")
            << "me@h:~$ cat key.pem\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIEpAIBAAKC"
            << "me@h:~$ cat key.pem\n[redacted: private key]";
        QTest::newRow("environment pair") << "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
                                          << "export AWS_SECRET_ACCESS_KEY=[redacted: secret]";
        QTest::newRow("cloud key id") << "aws_access_key_id = AKIAIOSFODNN7EXAMPLE"
                                      << "aws_access_key_id = [redacted: cloud access key]";
        QTest::newRow("config pair") << "password=hunter2" << "password=[redacted: secret]";
        QTest::newRow("quoted YAML") << "  db_password: 's3cr3t!'" << "  db_password: '[redacted: secret]'";
        QTest::newRow("JSON") << "{\"api_key\": \"abc123def456\", \"n\": 1}"
                              << "{\"api_key\": \"[redacted: secret]\", \"n\": 1}";
        QTest::newRow("source-host token") << "GITHUB_TOKEN ghp_abcdefghijklmnopqrstuvwxyz0123456789"
                                           << "GITHUB_TOKEN [redacted: access token]";
        QTest::newRow("API key") << "OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwx"
                                 << "OPENAI_API_KEY=[redacted: API key]";
        QTest::newRow("chat token") << "SLACK=xoxb-123456789012-abcdefghijklmn" << "SLACK=[redacted: chat token]";
        QTest::newRow("JWT") << "token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"
                             << "token: [redacted: JWT]";
        QTest::newRow("basic header") << "Authorization: Basic dXNlcjpwYXNz"
                                      << "Authorization: Basic [redacted: credentials]";
        QTest::newRow("bearer in a command") << "curl -H 'Authorization: Bearer abc.def.ghi123' https://x"
                                             << "curl -H 'Authorization: Bearer [redacted: credentials]' https://x";
        QTest::newRow("bearer alone") << "using Bearer 0123456789abcdef" << "using Bearer [redacted: token]";
        QTest::newRow("password in a URL") << "git clone https://bob:hunter22@github.com/x.git"
                                           << "git clone https://bob:[redacted: password]@github.com/x.git";
        QTest::newRow("two on a line") << "user=me password=a1 token=b2" << "user=me password=[redacted: secret] "
                                                                           "token=[redacted: secret]";
    }
    void takesSecretsOut()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SecretFilter::redact(text), expected);
    }

    // Near misses stay as they are.
    void leavesWhatIsNotASecret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("password prompt") << "[sudo] password for me: ";
        QTest::newRow("prompt then next line") << "Password: \nLast login: Mon";
        QTest::newRow("passwd's prose") << "passwd: password updated successfully";
        QTest::newRow("YAML value with a comment") << "password_hash: sha512 (default)";
        QTest::newRow("passphrase prompt") << "Enter passphrase for key '/home/me/.ssh/id_ed25519':";
        QTest::newRow("short sk-") << "pip install sk-learn";
        QTest::newRow("AKIA alone") << "AKIA is the prefix of a key id";
        QTest::newRow("URL without a password") << "https://github.com/org/repo and ssh://me@host:22/";
        QTest::newRow("public key block") << "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOC\n"
                                             "-----END PUBLIC KEY-----";
        QTest::newRow("public key line") << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGZha2VrZXlmYWtla2V5 me@host";
        QTest::newRow("ordinary assignments") << "export HISTSIZE=1000 PATH=/usr/bin:/bin";
        QTest::newRow("words") << "The secret of a token economy is a passwordless login.";
    }
    void leavesWhatIsNotASecret()
    {
        QFETCH(QString, text);
        QCOMPARE(SecretFilter::redact(text), text);
    }

    // Secrets the app holds are found exactly, also where the terminal
    // broke the line inside one; each replacement is counted.
    void knownSecretsAnywhere()
    {
        KnownSecrets::remember(QStringLiteral("Tr0ub4dor&3xyz"), QStringLiteral("host password"));
        const SecretFilter::Result r =
            SecretFilter::filter(QStringLiteral("echo Tr0ub4dor&3xyz\nmysql -pTr0ub4dor\r\n&3xyz\nTr0ub4dor&3"));
        QCOMPARE(r.text, QStringLiteral("echo [redacted: host password]\nmysql -p[redacted: host password]\n"
                                        "Tr0ub4dor&3"));
        QCOMPARE(r.redactions, QStringList{QStringLiteral("known secret")});
        QCOMPARE(SecretFilter::filter(QStringLiteral("password=a b")).redactions,
                 QStringList{QStringLiteral("secret")});
    }

    // Text built to make patterns backtrack still comes through whole (the
    // fuzzer watches the time).
    void largeHostileText()
    {
        const QString texts[] = {
            QString(1 << 20, QLatin1Char('a')),
            QStringLiteral("password").repeated(100000),
            QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n").repeated(20000),
            QStringLiteral("-----END RSA PRIVATE KEY-----\n").repeated(20000),
            QStringLiteral("eyJ").repeated(300000),
            QStringLiteral("https://a:").repeated(100000),
        };
        for (const QString& text : texts) {
            const QString out = SecretFilter::redact(text);
            QVERIFY(!out.isEmpty());
        }
    }

    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/secret_filter"));
        const QStringList files = dir.entryList(QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        // As the fuzzer holds it.
        KnownSecrets::remember(QStringLiteral("hunter2hunter2"), QStringLiteral("host password"));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString out = SecretFilter::redact(QString::fromUtf8(f.readAll()));
            QVERIFY2(!out.contains(QLatin1String("hunter2hunter2")), qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestSecretFilter)
#include "test_secret_filter.moc"
