/*
 * Checks which connection profiles are accepted and which field and message are reported for the
 * others. Most tests start from the acceptable profile made by valid() and change only the fields
 * under test, so an error can be traced to that change. The validator returns a list of errors,
 * empty for a good profile, and several tests also check its length so that one mistake is not
 * reported twice. Tables cover the limits, such as port 65535 against 65536.
 */
#include "features/connections/domain/connection_validator.h"

#include <QTest>

using namespace tarvik;

namespace {
// Must itself pass validation: the rows that expect no error would otherwise fail for a reason
// that has nothing to do with them.
ConnectionProfile valid()
{
    ConnectionProfile p;
    p.name = QStringLiteral("web");
    p.host = QStringLiteral("example.org");
    p.port = 22;
    p.username = QStringLiteral("root");
    p.password = QStringLiteral("pw");
    return p;
}
} // namespace

class TestConnectionValidator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ipv4") << "192.168.1.10" << true;
        // Four groups of up to three digits are read as an address, so 256 is out of range. It
        // must not then be accepted as a host name.
        QTest::newRow("ipv4 out of range") << "192.168.1.256" << false;
        QTest::newRow("ipv4 zeros") << "0.0.0.0" << true;
        // With three groups it is no IPv4 address, and the digits and dots are accepted as a host
        // name.
        QTest::newRow("three groups is a name") << "1.2.3" << true;
        QTest::newRow("double dot") << "host..example" << false;
        QTest::newRow("leading dot") << ".host" << false;
        QTest::newRow("trailing dot") << "host." << false;
        // An underscore is accepted, although the strict rules for internet host names do not
        // allow it.
        QTest::newRow("underscore") << "my_server" << true;
        QTest::newRow("single letter") << "a" << true;
        QTest::newRow("leading dash") << "-host" << false;
        QTest::newRow("trailing dash") << "host-" << false;
        // Colons are not accepted, so an IPv6 address fails even in its shortest form.
        QTest::newRow("ipv6 loopback") << "::1" << false;
        // Blanks around the name are ignored, whereas a blank inside it is an error.
        QTest::newRow("padded") << "  example.org  " << true;
        // An Arabic-Indic digit one. Qt's isDigit() accepts such characters, so the check has to
        // be limited to ASCII.
        QTest::newRow("non-ascii digits") << QString::fromUtf8("\u0661.2.3.4") << false;
        QTest::newRow("non-ascii letter") << QString::fromUtf8("h\u00e9st") << false;
        QTest::newRow("space inside") << "my host" << false;
        QTest::newRow("five groups") << "1.2.3.4.5" << true;
        // The last group has four digits, so this does not count as an address and its range is
        // not checked: it passes as a name, unlike 192.168.1.256.
        QTest::newRow("four-digit group") << "1.2.3.1000" << true;
    }
    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, ok);
        ConnectionProfile p = valid();
        p.host = host;
        const auto errors = ConnectionValidator().validate(p);
        if (ok) {
            // The message may be evaluated even when the check passes. value(0) then gives an
            // empty error, where first() would fail on the empty list.
            QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).message));
        } else {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first(),
                     (ValidationError{QStringLiteral("host"), QStringLiteral("Enter a valid hostname or IP")}));
        }
    }

    void everyEmptyFieldIsReportedInOrder()
    {
        ConnectionProfile p;
        // Zero is just below the lowest port allowed, so the port is reported along with the
        // fields left empty.
        p.port = 0;
        // Validation goes on after the first error. The order of the list is compared too, since
        // QList equality depends on it.
        const QList<ValidationError> expected{
            {QStringLiteral("name"), QStringLiteral("Give this host a name")},
            {QStringLiteral("host"), QStringLiteral("Host is required")},
            {QStringLiteral("port"), QStringLiteral("Port must be between 1 and 65535")},
            {QStringLiteral("username"), QStringLiteral("Username is required")},
            {QStringLiteral("password"), QStringLiteral("Password is required")},
        };
        QCOMPARE(ConnectionValidator().validate(p), expected);
    }

    void numbersAndAuth_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("keepAlive");
        QTest::addColumn<bool>("keyAuth");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("keyPath");
        // Names the one field that must be reported; empty means that the profile is accepted.
        QTest::addColumn<QString>("failingField");
        QTest::newRow("port 65535") << 65535 << 0 << false << "pw"
                                    << ""
                                    << "";
        QTest::newRow("port 65536") << 65536 << 0 << false << "pw"
                                    << ""
                                    << "port";
        // Zero is accepted in the rows above, so -1 is the first value that is refused.
        QTest::newRow("keep-alive -1") << 22 << -1 << false << "pw"
                                       << ""
                                       << "keepAliveSeconds";
        // Blanks can be a real password, so they count as filled in. A key path of blanks, in the
        // last row, counts as missing.
        QTest::newRow("password of spaces") << 22 << 0 << false << "   "
                                            << ""
                                            << "";
        // With a key the password field holds the passphrase, which may be empty because not every
        // key has one.
        QTest::newRow("key auth, no passphrase") << 22 << 0 << true << ""
                                                 << "/k/id_ed25519"
                                                 << "";
        QTest::newRow("key path of spaces") << 22 << 0 << true << ""
                                            << "   "
                                            << "privateKeyPath";
    }
    void numbersAndAuth()
    {
        QFETCH(int, port);
        QFETCH(int, keepAlive);
        QFETCH(bool, keyAuth);
        QFETCH(QString, password);
        QFETCH(QString, keyPath);
        QFETCH(QString, failingField);
        ConnectionProfile p = valid();
        p.port = port;
        p.keepAliveSeconds = keepAlive;
        // Decides which of the two texts is required: the password, or the path of the key.
        p.authMethod = keyAuth ? AuthMethod::privateKey : AuthMethod::password;
        p.password = password;
        p.privateKeyPath = keyPath;
        const auto errors = ConnectionValidator().validate(p);
        if (failingField.isEmpty()) {
            QVERIFY(errors.isEmpty());
        } else {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().field, failingField);
        }
    }

    // Only the shape of the list: which names are saved hosts is known when
    // connecting.
    void jumpHosts_data()
    {
        // The raw list as typed, with commas between the hosts. An empty one means a direct
        // connection and is no error.
        QTest::addColumn<QString>("jumps");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << "" << "";
        QTest::newRow("names and addresses") << "bastion, ops@10.0.0.1:2222" << "";
        // Eight is the highest number accepted, and the next row goes one over it.
        QTest::newRow("eight") << "a,b,c,d,e,f,g,h" << "";
        QTest::newRow("nine") << "a,b,c,d,e,f,g,h,i" << "At most 8 jump hosts, separated by commas";
        // The part between the commas is a single blank, so parts are trimmed before they are
        // tested for being empty.
        QTest::newRow("empty between commas") << "a, ,b" << "A jump host between the commas is missing";
        // The comma at the end opens one more part, which is empty. It is not silently dropped.
        QTest::newRow("trailing comma") << "a," << "A jump host between the commas is missing";
    }
    void jumpHosts()
    {
        QFETCH(QString, jumps);
        QFETCH(QString, error);
        ConnectionProfile p = valid();
        p.jumpHosts = jumps;
        const auto errors = ConnectionValidator().validate(p);
        // The conditional keeps first() from being called on an empty list and lets one comparison
        // serve both outcomes.
        QCOMPARE(errors.isEmpty() ? QString() : errors.first().message, error);
        if (!errors.isEmpty())
            QCOMPARE(errors.first().field, QStringLiteral("jumpHosts"));
    }

    // The first bad line is named; good rules and comments pass.
    void portForwards()
    {
        ConnectionProfile p = valid();
        // A comment line, a complete L rule and a D rule with only a port and the word manual must
        // all pass together.
        p.portForwards = QStringLiteral("# db\nL 5433:localhost:5432\nD 1080 manual");
        QVERIFY(ConnectionValidator().validate(p).isEmpty());
        p.portForwards = QStringLiteral("L 5433:localhost:5432\nR 70000:localhost:1\nX");
        const auto errors = ConnectionValidator().validate(p);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().field, QStringLiteral("portForwards"));
        QCOMPARE(errors.first().message, QStringLiteral("Line 2: the port to listen on must be a number from 0 to 65535"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionValidator)
#include "test_connection_validator.moc"
