/*
 * Feeds bytes to the SOCKS5 server and checks its answers, its state and the target it read,
 * without a socket. A client greets, is told the chosen method and sends its request; the server
 * then stands at connect or at failed. At connect it does not answer by itself, because the caller
 * must first make the connection and then send the reply. Bytes that come in the meantime are kept
 * as early data up to a bound, and a failed server answers nothing more.
 */
#include "features/terminal/domain/socks5_server.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tarvik;

namespace {
// Takes ints so that values such as 0xFF can be written without a narrowing error. Zero bytes are
// kept, where a plain C string would end at the first one.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(static_cast<char>(b));
    return out;
}
// Version 5, one method offered, and that is method 0, no authentication. The answer below is
// version 5 and the same method.
const QByteArray kGreeting = bytes({5, 1, 0});
const QByteArray kChosen = bytes({5, 0});
} // namespace

class TestSocks5Server : public QObject {
    Q_OBJECT

private slots:
    // What curl and browsers send, whole or a byte at a time.
    void acceptsConnect_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // The port comes high byte first: 0x1f is 31, and 31 * 256 + 0x90 (144) = 8080.
        QTest::newRow("IPv4") << bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}) << "127.0.0.1" << 8080;
        QTest::newRow("IPv6") << bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}) << "::1"
                              << 22;
        // The name is preceded by its length, 11, and ends without a zero byte. The port is 1 *
        // 256 + 187 = 443.
        QTest::newRow("host name") << bytes({5, 1, 0, 3, 11}) + "example.com" + bytes({1, 187}) << "example.com" << 443;
    }
    void acceptsConnect()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, host);
        QFETCH(int, port);
        // A network read can end anywhere, so the same input is also fed byte by byte and must
        // give the same result.
        for (bool piecewise : {false, true}) {
            Socks5Server server;
            const QByteArray all = kGreeting + request + "GET /";
            QByteArray answers;
            if (piecewise)
                for (char c : all)
                    answers += server.feed(QByteArray(1, c));
            else
                answers = server.feed(all);
            // Only the method choice has been answered. The request gets no success reply yet,
            // because nothing is connected at this point.
            QCOMPARE(answers, kChosen);
            QCOMPARE(server.state(), Socks5Server::State::connect);
            QCOMPARE(server.host(), host);
            QCOMPARE(server.port(), port);
            QCOMPARE(server.rest(), QByteArray("GET /"));
        }
        QCOMPARE(Socks5Server::reply(Socks5Server::succeeded), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    }

    // Everything else gets the protocol's error reply and ends.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray noMethod = bytes({5, 0xFF});
        // These inputs pass the greeting, so the method choice comes out before the error reply.
        const auto failed = [](int code) { return kChosen + Socks5Server::reply(static_cast<Socks5Server::Reply>(code)); };
        QTest::newRow("SOCKS4 client") << bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}) << noMethod;
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n") << noMethod;
        QTest::newRow("only username/password offered") << bytes({5, 1, 2}) << noMethod;
        // The protocol's codes: 7 for a command that is not supported, 8 for an address type, 4
        // for a host that cannot be reached and 1 for a general failure.
        QTest::newRow("BIND") << kGreeting + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}) << failed(0x07);
        QTest::newRow("UDP ASSOCIATE") << kGreeting + bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}) << failed(0x07);
        QTest::newRow("unknown address type") << kGreeting + bytes({5, 1, 0, 9, 1, 2, 3, 4, 0, 80}) << failed(0x08);
        // 255 is the most the length byte can say, and still too long, as a DNS name has at most
        // 253 characters.
        QTest::newRow("255-byte host name")
            << kGreeting + bytes({5, 1, 0, 3, 255}) + QByteArray(255, 'a') + bytes({0, 80}) << failed(0x04);
        QTest::newRow("empty host name") << kGreeting + bytes({5, 1, 0, 3, 0, 0, 80}) << failed(0x04);
        QTest::newRow("control characters in the name")
            << kGreeting + bytes({5, 1, 0, 3, 4}) + QByteArray("a\nb\x1b") + bytes({0, 80}) << failed(0x04);
        QTest::newRow("port 0") << kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 0}) << failed(0x01);
        QTest::newRow("request of another version") << kGreeting + bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80})
                                                    << failed(0x01);
    }
    void refuses()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        Socks5Server server;
        QCOMPARE(server.feed(input), answer);
        QCOMPARE(server.state(), Socks5Server::State::failed);
        QVERIFY(!server.error().isEmpty());
        QVERIFY(server.host().isEmpty());
        // Nothing more is read or answered.
        QCOMPARE(server.feed(kGreeting), QByteArray());
    }

    // The client's data before the connection is made is bounded.
    void earlyDataIsBounded()
    {
        Socks5Server server;
        server.feed(kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
        QCOMPARE(server.state(), Socks5Server::State::connect);
        server.feed(QByteArray(Socks5Server::maxEarlyData, 'x'));
        QCOMPARE(server.state(), Socks5Server::State::connect);
        // Exactly maxEarlyData bytes are accepted, and one more ends the session. The method
        // choice was returned by the first feed, so this answer is the error reply alone.
        QCOMPARE(server.feed("y"), Socks5Server::reply(Socks5Server::generalFailure));
        QCOMPARE(server.state(), Socks5Server::State::failed);
        QVERIFY(server.rest().isEmpty());
    }

    // Every input the fuzzer kept, replayed.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/socks5"));
        const QStringList files = dir.entryList(QDir::Files);
        // A missing folder gives an empty list, and the loop would then pass without testing
        // anything.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            Socks5Server server;
            server.feed(f.readAll());
            // An input may also be refused or end too early, so only an accepted one is checked:
            // it must name a host and a port other than 0.
            if (server.state() == Socks5Server::State::connect)
                QVERIFY(server.port() > 0 && !server.host().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestSocks5Server)
#include "test_socks5_server.moc"
