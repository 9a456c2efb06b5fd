/*
 * Checks the text form of port forward rules: reading one line, writing it back in a canonical
 * form, and reading lists in which a bad line must not cost the good ones. Most of it compares
 * parsed rules with rules built by hand, then reads the written text again to show that nothing is
 * lost on the way. Separate tables cover the lines that are refused and the addresses that count
 * as listening beyond loopback.
 */
#include "features/connections/domain/port_forward.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tarvik;

Q_DECLARE_METATYPE(tarvik::PortForward)

// Forward rules as people write them for OpenSSH, and what is refused.
class TestPortForward : public QObject {
    Q_OBJECT

    static PortForward rule(PortForward::Kind kind, QString bind, int bindPort, QString host = {}, int port = 0,
                            bool start = true)
    {
        // An empty bind address means that the rule gave none, while "*" stands for every
        // interface.
        PortForward r;
        r.kind = kind;
        r.bindAddress = std::move(bind);
        r.bindPort = bindPort;
        r.host = std::move(host);
        r.port = port;
        r.startWithSession = start;
        return r;
    }

private slots:
    void readsRules_data()
    {
        using K = PortForward::Kind;
        QTest::addColumn<QString>("line");
        QTest::addColumn<PortForward>("expected");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("local") << "L 8080:db.internal:5432" << rule(K::local, {}, 8080, "db.internal", 5432)
                               << "L 8080:db.internal:5432";
        // Blanks around the rule and the case of the letter are accepted but not kept, so the
        // canonical text differs from the input.
        QTest::newRow("lower case, blanks") << "  l   127.0.0.1:8080:db:5432 " << rule(K::local, "127.0.0.1", 8080, "db", 5432)
                                            << "L 127.0.0.1:8080:db:5432";
        // Port 0 is allowed on the listening side only. As a destination port it is refused, as
        // the table of bad rules shows.
        QTest::newRow("remote, any port") << "R 0:localhost:3000" << rule(K::remote, {}, 0, "localhost", 3000)
                                          << "R 0:localhost:3000";
        // A dynamic rule has no destination, so host stays empty and port 0. The word "manual"
        // clears startWithSession.
        QTest::newRow("dynamic, manual") << "D 1080 manual" << rule(K::dynamic, {}, 1080, {}, 0, false)
                                         << "D 1080 manual";
        // The brackets keep the colons of the address apart from those between the parts. They are
        // not stored, and writing puts them back.
        QTest::newRow("IPv6 in brackets") << "L [::1]:8080:[fe80::1]:80" << rule(K::local, "::1", 8080, "fe80::1", 80)
                                          << "L [::1]:8080:[fe80::1]:80";
        // A colon with nothing before it is not the same as no address: "D 1080" leaves the
        // address empty, "D :1080" stores "*".
        QTest::newRow("every interface") << "D :1080" << rule(K::dynamic, "*", 1080) << "D *:1080";
    }

    void readsRules()
    {
        QFETCH(QString, line);
        QFETCH(PortForward, expected);
        QFETCH(QString, canonical);
        QString error;
        const auto read = parsePortForward(line, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, expected);
        QCOMPARE(formatPortForward(*read), canonical);
        // The canonical text has to give the same rule again, also where it differs from what was
        // typed.
        QCOMPARE(parsePortForward(canonical), read);
    }

    void refusesWhatIsNotARule_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("no letter") << "8080:db:5432";
        QTest::newRow("unknown letter") << "X 8080:db:5432";
        QTest::newRow("too few parts") << "L 8080:db";
        QTest::newRow("too many parts") << "L a:1:b:2:c";
        QTest::newRow("dynamic with a destination") << "D 1080:db:22";
        // One more than 65535, the highest port there is.
        QTest::newRow("port too big") << "L 65536:db:22";
        QTest::newRow("destination port 0") << "L 8080:db:0";
        QTest::newRow("negative") << "L -1:db:22";
        QTest::newRow("unclosed bracket") << "L [::1:8080:db:22";
        QTest::newRow("bracket inside a name") << "L 8080:d[b]:22";
        QTest::newRow("empty host") << "L 8080::22";
        QTest::newRow("control character") << QStringLiteral("L 8080:d\u0007b:22");
        QTest::newRow("direction override") << QStringLiteral("L 8080:d\u202Eb:22");
        QTest::newRow("host too long") << "L 8080:" + QString(256, QLatin1Char('a')) + ":22";
        QTest::newRow("extra word") << "L 8080:db:22 now";
    }

    void refusesWhatIsNotARule()
    {
        QFETCH(QString, line);
        QString error;
        QVERIFY(!parsePortForward(line, &error));
        // A refusal has to come with a text that can be shown to the user.
        QVERIFY(!error.isEmpty());
    }

    // A list names each bad line and keeps the rest.
    void readsAListLineByLine()
    {
        QStringList problems;
        const auto rules = parsePortForwards(QStringLiteral("# tunnels\nL 5433:localhost:5432\n\nL oops\nD 1080\n"),
                                             &problems);
        QCOMPARE(rules.size(), 2);
        QCOMPARE(problems.size(), 1);
        // Comments and blank lines count towards the number but are no problems themselves: "L
        // oops" is the fourth line after the comment, a rule and a blank one.
        QVERIFY(problems[0].startsWith(QStringLiteral("line 4: ")));
        QCOMPARE(formatPortForwards(rules), QStringLiteral("L 5433:localhost:5432\nD 1080"));
    }

    void knowsWhatListensBeyondLoopback_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("beyond");
        QTest::newRow("default here") << "L 8080:db:1" << false;
        QTest::newRow("default on the server") << "R 8080:db:1" << false;
        QTest::newRow("127.0.0.2") << "L 127.0.0.2:8080:db:1" << false;
        QTest::newRow("::1") << "D [::1]:1080" << false;
        QTest::newRow("localhost") << "D localhost:1080" << false;
        QTest::newRow("every interface") << "D *:1080" << true;
        QTest::newRow("empty address") << "R :8080:db:1" << true;
        QTest::newRow("LAN address") << "L 192.168.1.5:8080:db:1" << true;
        QTest::newRow("0.0.0.0") << "L 0.0.0.0:8080:db:1" << true;
    }

    void knowsWhatListensBeyondLoopback()
    {
        QFETCH(QString, line);
        QFETCH(bool, beyond);
        // The result is used without a check, so each row has to be a valid rule.
        QCOMPARE(parsePortForward(line)->bindsBeyondLoopback(), beyond);
    }

    // Every input the fuzzer kept reads back the same after writing.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/port_forwards"));
        const QStringList files = dir.entryList(QDir::Files);
        // Without this a wrong data path would give an empty list, and the loop would pass without
        // testing anything.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Lines that are no rules are simply left out here, since kept inputs may hold
            // anything.
            const auto rules = parsePortForwards(QString::fromUtf8(f.readAll()));
            // Compares the rules and not the text, because writing drops comments and normalises
            // the spelling.
            QCOMPARE(parsePortForwards(formatPortForwards(rules)), rules);
        }
    }
};

QTEST_GUILESS_MAIN(TestPortForward)
#include "test_port_forward.moc"
