/*
 * Drives port forwards through a real sshd and checks what plain TCP clients see at either end. A
 * test opens a forward on port 0, reads the port it got from stats(), pushes bytes through it with
 * roundTrip() or curl, and then compares the reply and the forward's counters. The forward tests
 * share one connection, opened once before them, so they ask their forwards to close when done;
 * the session test builds its own service and runs the same kinds of forward from a profile's
 * rules. Blocking socket work that must overlap runs on extra threads, while results that settle
 * later are polled.
 */
#include "fake_connection_repository.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include "core/async/pending_result.h"
#include "features/terminal/data/ssh_connection.h"
#include "features/terminal/data/ssh_local_forward.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/data/ssh_remote_forward.h"
#include "features/terminal/domain/socks5_server.h"
#include "http_test_server.h"

#include <QProcess>
#include <QRandomGenerator>

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Echoes every connection back until its peer ends, then ends its side.
class EchoServer {
public:
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free one; getsockname
    // then tells which. The accept thread starts last, once m_fd and m_port are set.
    EchoServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 128);
        // getsockname reads this length as the room available and writes back the size used, so it
        // must be set before the call.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                // accept fails once the destructor shuts the listening socket down, which is how
                // this thread ends.
                if (c < 0)
                    return;
                // One thread for each connection, so that a slow peer does not hold up the others.
                // It is detached and captures only the descriptor by value, so it touches nothing
                // of the EchoServer and may outlive it.
                std::thread([c] {
                    char buffer[65536];
                    for (;;) {
                        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                        if (n <= 0)
                            break;
                        // send may take only part of the buffer, so the rest is offered again
                        // until all n bytes are gone. If 65536 were read and 40000 taken, the next
                        // call sends the remaining 25536.
                        for (ssize_t sent = 0; sent < n;) {
                            // MSG_NOSIGNAL turns a write to a vanished peer into an error return;
                            // without it SIGPIPE would end the whole test process.
                            const ssize_t w = ::send(c, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                            if (w <= 0)
                                return (void)::close(c);
                            sent += w;
                        }
                    }
                    ::shutdown(c, SHUT_WR);
                    ::close(c);
                }).detach();
            }
        });
    }
    // The shutdown comes first because it wakes the thread blocked in accept; closing the
    // descriptor alone need not do so on Linux, and join would then wait forever.
    ~EchoServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Connects to the loopback address and returns a descriptor the caller must close, or -1 with
// nothing left to close. Tests also use the -1 as proof that nobody listens on a port any more.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Limits each recv to 30 seconds of silence, so a stalled forward makes roundTrip return what
    // it has so far and the comparison fails, where it would otherwise hang.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends `data` through the forward on `port` (while reading), ends its side,
// and returns everything that came back until the other side ended.
QByteArray roundTrip(int port, const QByteArray& data)
{
    const int fd = connectTo(port);
    // A marker text, so that a refused connect cannot pass for a connection that was accepted and
    // then closed without data, which gives an empty array.
    if (fd < 0)
        return QByteArrayLiteral("<connect failed>");
    // Writing needs its own thread: the far end echoes while it is still receiving, so sending
    // megabytes without reading would fill the buffers in both directions and leave both sides
    // blocked in send.
    std::thread writer([fd, &data] {
        for (qsizetype sent = 0; sent < data.size();) {
            const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(std::min<qsizetype>(data.size() - sent, 65536)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(fd, SHUT_WR);
    });
    QByteArray back;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the peer's orderly end; a negative result is a timeout or a reset. Both finish
        // the loop and keep the bytes already read.
        if (n <= 0)
            break;
        back.append(buffer, n);
    }
    // The writer uses fd and a reference to data, so it must be finished before the descriptor is
    // closed and the function returns.
    writer.join();
    ::close(fd);
    return back;
}

// Runs curl through the SOCKS proxy `proxy` while the event loop serves
// the HTTP server; its output, or why it failed.
QByteArray curlThrough(const QString& proxy, const QString& url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                                        QStringLiteral("-x"), proxy, url});
    // The 30 seconds exceed curl's own limit of 20, so a stalled transfer normally comes back as
    // curl's error text and not as the marker below.
    if (!waitFor([&] { return curl.state() == QProcess::NotRunning; }, 30000))
        return QByteArrayLiteral("<curl did not finish>");
    if (curl.exitCode() != 0)
        return "<curl: " + curl.readAllStandardError() + ">";
    return curl.readAllStandardOutput();
}

// The same seed gives the same bytes, so a failure can be repeated. The fill works in whole 32-bit
// words, so size must be a multiple of 4: 256 KiB is 65536 words, while a size of 10 would set 8
// bytes and leave 2 uninitialized.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(out.data()), static_cast<qsizetype>(size / 4));
    return out;
}
} // namespace

// Forwards against real sshd, a local echo server and a local HTTP server:
// bytes arrive as sent, each way, for one large and for many parallel
// connections; what goes wrong is reported and disturbs nothing else.
class TestSshForward : public QObject {
    Q_OBJECT

    SshdFixture m_sshd;
    // Opened once in initTestCase and shared by the tests that call open(), so it has to survive
    // the failures they provoke.
    std::shared_ptr<SshConnection> m_connection;

    // Turns the callback style of the setup into a plain call: setupDone completes a PendingResult
    // and await() runs until that happens. Returns null, after logging the message, when the setup
    // reports an error.
    std::shared_ptr<SshConnection> connectToSshd()
    {
        SshConnectionSettings settings;
        settings.profile.host = QStringLiteral("127.0.0.1");
        settings.profile.port = SshdFixture::port();
        settings.profile.username = SshdFixture::env("TARVIK_SSH_USER");
        settings.profile.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        settings.setupTimeoutSeconds = 10;
        // Shared with the callback, which holds its own reference, so the result exists for as
        // long as the callback may run.
        auto setup = std::make_shared<PendingResult>();
        SshConnectionEvents events;
        events.trustHostKey = [](SshHostKeySeen) -> QCoro::Task<bool> { co_return true; };
        events.setupDone = [setup](SshSetupError e) { setup->complete(QVariant::fromValue(e)); };
        auto connection = SshConnection::create(settings, events);
        connection->start({});
        const auto result = await(awaitResult(setup)).value<SshSetupError>();
        if (result.kind != SshSetupError::none)
            qWarning() << result.message;
        return result.kind == SshSetupError::none ? connection : nullptr;
    }

    // Opens `forward` on the connection; nothing, or why not.
    std::optional<QString> open(const std::shared_ptr<SshChannelEndpoint>& forward)
    {
        // Success travels as an invalid QVariant and a failure as a valid one holding the text.
        // Even an empty reason would be valid, so it would still count as a failure.
        auto done = std::make_shared<PendingResult>();
        m_connection->openChannel(forward, [done](std::optional<QString> why) {
            done->complete(why ? QVariant(*why) : QVariant());
        });
        const QVariant v = await(awaitResult(done));
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    }

private slots:
    void initTestCase()
    {
        // Skipping here skips all the tests of the class, because none can run without the server.
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
        QVERIFY(m_sshd.start());
        m_connection = connectToSshd();
        QVERIFY(m_connection);
    }

    // Mixes one 16 MiB transfer with fifty of 256 KiB on a single forward, then checks contents,
    // counters and the release of the port. Different seeds give the connections different data,
    // so bytes delivered to the wrong one would show up as a mismatch.
    void carriesBytesBothWaysUnchanged()
    {
        EchoServer echo;
        // Local port 0 lets the system choose, so the test cannot collide with a port in use;
        // stats().bound holds the real number after opening.
        auto forward = std::make_shared<SshLocalForward>(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"),
                                                         echo.port());
        QCOMPARE(open(forward), std::nullopt);
        const int port = forward->stats().bound;
        QVERIFY(port > 0);

        // One connection far larger than any window or buffer.
        const QByteArray big = randomBytes(qsizetype{16} * 1024 * 1024, 7);
        // roundTrip blocks, so it runs on its own thread. The main thread later waits in get()
        // without running its event loop, which means the forward has to make progress without
        // that loop.
        auto bigBack = std::async(std::launch::async, [&] { return roundTrip(port, big); });
        // Fifty at once, each its own bytes.
        std::vector<std::future<QByteArray>> many;
        std::vector<QByteArray> sent;
        // All the payloads exist before the first transfer starts, because the tasks hold
        // references into this vector and growing it would move its elements.
        for (int i = 0; i < 50; ++i)
            sent.push_back(randomBytes(256 * 1024, 100 + static_cast<quint32>(i)));
        for (int i = 0; i < 50; ++i)
            many.push_back(std::async(std::launch::async, [&, i] { return roundTrip(port, sent[static_cast<size_t>(i)]); }));
        const QByteArray back = bigBack.get();
        // The sizes are compared first since two numbers explain a truncated transfer; the
        // contents are then only tested for equality, which keeps megabytes of binary out of the
        // log.
        QCOMPARE(back.size(), big.size());
        QVERIFY(back == big);
        for (int i = 0; i < 50; ++i)
            QVERIFY2(many[static_cast<size_t>(i)].get() == sent[static_cast<size_t>(i)], qPrintable(QString::number(i)));

        // Counted each way, and every connection has gone.
        QTRY_COMPARE(forward->stats().openConnections, 0);
        // One snapshot, taken after the open count has reached zero, so the figures checked below
        // belong together and are final.
        const SshLocalForward::Stats stats = forward->stats();
        QCOMPARE(stats.connections, qint64{51});
        // 16777216 bytes for the large transfer plus 50 times 262144 makes 29884416. An echo
        // returns what it gets, so both directions must show this same total.
        const qint64 total = big.size() + qint64{50} * 256 * 1024;
        QCOMPARE(stats.bytesOut, total);
        QCOMPARE(stats.bytesIn, total);
        QVERIFY(stats.listening);

        // Stopped: the port is free again.
        forward->requestClose();
        // Wakes the connection after the close request has been made. The listener is not expected
        // to be gone at once, so its state is polled next.
        m_connection->wake();
        QTRY_VERIFY(!forward->stats().listening);
        QCOMPARE(connectTo(port), -1);
    }

    // A port already in use says so, and a destination the server cannot
    // reach closes that connection and is reported, the listener staying.
    void failuresAreReported()
    {
        // Port 1 stands for a destination where nothing answers. Opening still succeeds, because
        // the destination matters only when a client connects.
        auto first = std::make_shared<SshLocalForward>(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), 1);
        QCOMPARE(open(first), std::nullopt);
        const int port = first->stats().bound;
        // Asks for the very port the first forward holds, which makes the clash certain.
        auto second =
            std::make_shared<SshLocalForward>(QStringLiteral("127.0.0.1"), port, QStringLiteral("127.0.0.1"), 1);
        const std::optional<QString> inUse = open(second);
        QVERIFY(inUse);
        QCOMPARE(*inUse, QStringLiteral("127.0.0.1:%1: Address already in use").arg(port));

        // Empty and not the connect marker: the listener did accept the client, and then closed it
        // without data once the destination could not be reached.
        QCOMPARE(roundTrip(port, QByteArrayLiteral("hello")), QByteArray());
        QTRY_VERIFY(!first->stats().lastRefusal.isEmpty());
        QVERIFY(first->stats().listening);
        first->requestClose();
        m_connection->wake();
    }

    // A dynamic forward is a SOCKS5 proxy: curl reaches a local HTTP server
    // through it by name and by address.
    void dynamicForwardServesSocksClients()
    {
        HttpTestServer http;
        http.reply.body = "through the tunnel";
        // An empty destination with port 0 makes the forward dynamic: each client names its own
        // target through SOCKS.
        auto forward = std::make_shared<SshLocalForward>(QStringLiteral("127.0.0.1"), 0, QString(), 0);
        QVERIFY(forward->isDynamic());
        QCOMPARE(open(forward), std::nullopt);
        const int port = forward->stats().bound;
        // With socks5h curl hands the name to the proxy to resolve; with socks5 below it resolves
        // by itself and sends an address. The two runs therefore cover both forms of a request.
        QCOMPARE(curlThrough(QStringLiteral("socks5h://127.0.0.1:%1").arg(port),
                             QStringLiteral("http://localhost:%1/by-name").arg(http.port())),
                 QByteArrayLiteral("through the tunnel"));
        QCOMPARE(curlThrough(QStringLiteral("socks5://127.0.0.1:%1").arg(port),
                             QStringLiteral("http://127.0.0.1:%1/by-address").arg(http.port())),
                 QByteArrayLiteral("through the tunnel"));
        QCOMPARE(http.requests.size(), 2);
        QTRY_COMPARE(forward->stats().openConnections, 0);
        // Each curl run is a new process with a single request, so two runs make two connections.
        QCOMPARE(forward->stats().connections, qint64{2});
        QVERIFY(forward->stats().bytesIn > 0);
        forward->requestClose();
        m_connection->wake();
    }

    // Rows pair what a client sends with the exact bytes it must get back. The first two fail at
    // the choice of method and expect one short answer; the others pass that step, so their
    // expected bytes are the chosen method followed by the error reply.
    void badSocksClientsGetTheProtocolsError_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray noAuth = QByteArray::fromHex("050100");
        const QByteArray chosen = QByteArray::fromHex("0500");
        QTest::newRow("garbage") << QByteArrayLiteral("GET / HTTP/1.1\r\n\r\n") << QByteArray::fromHex("05ff");
        QTest::newRow("only a password method") << QByteArray::fromHex("050102") << QByteArray::fromHex("05ff");
        QTest::newRow("bind") << noAuth + QByteArray::fromHex("050200017f0000010050")
                              << chosen + Socks5Server::reply(Socks5Server::commandNotSupported);
        // A name's length is a single byte in SOCKS5, so 255 is the longest a request can carry;
        // it must be read whole before the lookup fails.
        QTest::newRow("255-byte name") << noAuth + QByteArray::fromHex("05010003ff") + QByteArray(255, 'a')
                                              + QByteArray::fromHex("0050")
                                       << chosen + Socks5Server::reply(Socks5Server::hostUnreachable);
        // The server cannot connect there: the client hears it was refused.
        QTest::newRow("refused by the far side") << noAuth + QByteArray::fromHex("050100017f0000010001")
                                                 << chosen + Socks5Server::reply(Socks5Server::connectionRefused);
    }

    // Each gets its error reply and a closed socket; the forward serves on.
    void badSocksClientsGetTheProtocolsError()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, expected);
        EchoServer echo;
        auto forward = std::make_shared<SshLocalForward>(QStringLiteral("127.0.0.1"), 0, QString(), 0);
        QCOMPARE(open(forward), std::nullopt);
        const int port = forward->stats().bound;
        // An exact comparison up to the end of the stream, so it also proves that nothing follows
        // the error reply.
        QCOMPARE(roundTrip(port, sent), expected);
        QTRY_VERIFY(!forward->stats().lastRefusal.isEmpty());

        // A good client right after.
        QByteArray connect = QByteArray::fromHex("050100050100017f000001");
        // The port goes out high byte first, as SOCKS5 wants it: 8080 is 0x1f90 and becomes 1f,
        // then 90.
        connect.append(static_cast<char>(echo.port() >> 8));
        connect.append(static_cast<char>(echo.port() & 0xff));
        // The payload follows the request without waiting for any reply, so the forward must keep
        // these early bytes and pass them on once the destination is connected.
        const QByteArray back = roundTrip(port, connect + "echo me");
        QCOMPARE(back, QByteArray::fromHex("0500") + Socks5Server::reply(Socks5Server::succeeded) + "echo me");
        QVERIFY(forward->stats().listening);
        forward->requestClose();
        m_connection->wake();
    }

    // A remote forward: the server listens, and what connects there reaches
    // the echo server here. A port the server cannot listen on is refused
    // with its answer; a local destination that is down closes only that
    // connection; removed, the server stops listening.
    void remoteForwardReachesHere()
    {
        EchoServer echo;
        auto forward = std::make_shared<SshRemoteForward>(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"),
                                                          echo.port());
        QCOMPARE(open(forward), std::nullopt);
        // Here it is the server that picks the port, and the forward reports the number it was
        // given.
        const int port = forward->stats().bound;
        QVERIFY(port > 0);
        const QByteArray big = randomBytes(qsizetype{4} * 1024 * 1024, 11);
        std::vector<std::future<QByteArray>> many;
        std::vector<QByteArray> sent;
        for (int i = 0; i < 20; ++i)
            sent.push_back(randomBytes(64 * 1024, 300 + static_cast<quint32>(i)));
        auto bigBack = std::async(std::launch::async, [&] { return roundTrip(port, big); });
        for (int i = 0; i < 20; ++i)
            many.push_back(std::async(std::launch::async, [&, i] { return roundTrip(port, sent[static_cast<size_t>(i)]); }));
        QVERIFY(bigBack.get() == big);
        for (int i = 0; i < 20; ++i)
            QVERIFY2(many[static_cast<size_t>(i)].get() == sent[static_cast<size_t>(i)], qPrintable(QString::number(i)));
        QTRY_COMPARE(forward->stats().openConnections, 0);
        // The large transfer and the twenty small ones, 21 in all. The count is read before the
        // later "still here" connection adds to it.
        QCOMPARE(forward->stats().connections, qint64{21});

        // The sshd's own port is taken: the server says no.
        auto taken = std::make_shared<SshRemoteForward>(QStringLiteral("127.0.0.1"), SshdFixture::port(),
                                                        QStringLiteral("127.0.0.1"), echo.port());
        QCOMPARE(open(taken), QStringLiteral("the server refused to listen on 127.0.0.1:%1").arg(SshdFixture::port()));

        // The server can listen, so opening succeeds; the failure appears only when a client
        // arrives and port 1 on this side refuses the connection.
        auto down = std::make_shared<SshRemoteForward>(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), 1);
        QCOMPARE(open(down), std::nullopt);
        QCOMPARE(roundTrip(down->stats().bound, QByteArrayLiteral("anyone?")), QByteArray());
        QTRY_COMPARE(down->stats().lastRefusal, QStringLiteral("127.0.0.1:1: Connection refused"));

        // The first one is undisturbed, then removed.
        QCOMPARE(roundTrip(port, QByteArrayLiteral("still here")), QByteArrayLiteral("still here"));
        forward->requestClose();
        down->requestClose();
        m_connection->wake();
        QTRY_VERIFY(!forward->stats().listening);
        // QTRY_VERIFY evaluates its whole expression on each try, so the lambda connects afresh
        // every time, and closes the descriptor if it still got through. The flag checked above is
        // this side's view; this asks the server's port itself.
        QTRY_VERIFY([port] {
            const int fd = connectTo(port);
            if (fd >= 0)
                ::close(fd);
            return fd < 0;
        }());
    }

    // A host's rules run with its session: those marked start once it is
    // open, a manual one on demand; a port in use fails that rule alone and
    // the shell goes on; stopping frees the port; the session's end stops
    // every forward and says why.
    void sessionRunsTheHostsRules()
    {
        // Indexes 0 to 3 used below follow the order of the rule lines in the profile.
        EchoServer echo;
        const int taken = SshdFixture::port();
        ConnectionProfile profile;
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = SshdFixture::port();
        profile.username = SshdFixture::env("TARVIK_SSH_USER");
        profile.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        profile.portForwards = QStringLiteral("L 0:127.0.0.1:%1\nR 0:127.0.0.1:%1\nD 0 manual\nL 127.0.0.1:%2:x:1")
                                   .arg(echo.port())
                                   .arg(taken);
        SshPtyOptions options;
        options.setupTimeoutSeconds = 10;
        options.knownHostsFiles = QStringList{};
        SshPtyService service(std::make_shared<FakeConnectionRepository>(), options);
        QString output;
        QObject::connect(&service, &RemotePtyService::output,
                         [&output](const QByteArray& b) { output += QString::fromUtf8(b); });
        int changes = 0;
        QObject::connect(&service, &RemotePtyService::forwardsChanged, [&changes] { ++changes; });
        await(service.connect(profile, 80, 24, [](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; }));

        using State = ForwardStatus::State;
        // Fetches the list anew on each call, so that the polling checks see a change of state.
        auto stateOf = [&service](int i) { return service.forwards().at(i).state; };
        QCOMPARE(service.forwards().size(), 4);
        QTRY_COMPARE(stateOf(0), State::listening);
        QTRY_COMPARE(stateOf(1), State::listening);
        // Checked once the automatic rules are listening, so a manual rule started along with them
        // would be likely to show.
        QCOMPARE(stateOf(2), State::stopped);
        QTRY_COMPARE(stateOf(3), State::failed);
        QCOMPARE(service.forwards().at(3).error, QStringLiteral("127.0.0.1:%1: Address already in use").arg(taken));
        QVERIFY(changes > 0);

        const int local = service.forwards().at(0).boundPort;
        const int remote = service.forwards().at(1).boundPort;
        QCOMPARE(roundTrip(local, QByteArrayLiteral("via L")), QByteArrayLiteral("via L"));
        QCOMPARE(roundTrip(remote, QByteArrayLiteral("via R")), QByteArrayLiteral("via R"));
        // "via L" is 5 bytes, and it has come back through this rule once.
        QTRY_COMPARE(service.forwards().at(0).bytesIn, qint64{5});
        QCOMPARE(service.forwards().at(0).connections, qint64{1});

        service.startForward(service.forwards().at(2).id);
        QTRY_COMPARE(stateOf(2), State::listening);
        QByteArray socks = QByteArray::fromHex("050100050100017f000001");
        socks.append(static_cast<char>(echo.port() >> 8));
        socks.append(static_cast<char>(echo.port() & 0xff));
        // Only the end is compared, because the SOCKS replies come before the echoed text.
        QVERIFY(roundTrip(service.forwards().at(2).boundPort, socks + "via D").endsWith("via D"));

        // The shell is untouched by any of it.
        service.write(QStringLiteral("echo shell-$((40+2))\n"));
        // The shell has to work out 40+2, so a match on 42 cannot come from the terminal merely
        // echoing the typed command.
        QTRY_VERIFY(output.contains(QLatin1String("shell-42")));

        service.stopForward(service.forwards().at(0).id);
        // The state must change at once, while the port itself may take a moment to close and is
        // polled.
        QCOMPARE(stateOf(0), State::stopped);
        QTRY_VERIFY([local] {
            const int fd = connectTo(local);
            if (fd >= 0)
                ::close(fd);
            return fd < 0;
        }());
        service.removeForward(service.forwards().at(3).id);
        // Removing the last entry leaves indexes 0 to 2 in place for the checks after closing.
        QCOMPARE(service.forwards().size(), 3);

        await(service.close());
        for (const ForwardStatus& f : service.forwards()) {
            QCOMPARE(f.state, State::stopped);
            // Rule 0 was stopped by hand and may have no error text, so both outcomes are allowed
            // here; rule 1 was still running and has to name the reason, as checked after the
            // loop.
            QVERIFY(f.error.isEmpty() || f.error == QStringLiteral("the session ended"));
        }
        QCOMPARE(service.forwards().at(1).error, QStringLiteral("the session ended"));
    }

    // The connection may be null when the setup was skipped or failed. It is stopped and released
    // before shutdownAll(), then no thread may be left unjoined, and the sshd goes last so that it
    // is there while the client closes.
    void cleanupTestCase()
    {
        if (m_connection)
            m_connection->stop();
        m_connection.reset();
        SshConnection::shutdownAll();
        QCOMPARE(SshConnection::unjoinedThreads(), 0);
        m_sshd.stop();
    }
};

// Provides main() with an event loop but no display. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSshForward)
#include "test_ssh_forward.moc"
