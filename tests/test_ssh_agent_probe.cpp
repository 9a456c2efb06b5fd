/*
 * Tests the client side of the SSH agent protocol in two layers. The parser gets hand-built byte
 * arrays, both well formed and broken, and must yield a key count or nothing. The probe then talks
 * to a scripted agent on a local socket in a temporary folder, and its request, result and error
 * text are checked. That agent runs on its own thread and serves one connection, so a test starts
 * it, waits until it listens, probes, and joins it before reading what it received. Saved fuzzer
 * inputs are parsed again under a size bound.
 */
#include "features/terminal/data/ssh_agent_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

using namespace tarvik;

namespace {
// Big-endian, as the agent protocol sends its integers: u32(100) gives the bytes 00 00 00 64.
QByteArray u32(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
    return out;
}
// A protocol string is its length and then its bytes, with no terminator: str("k") is five bytes,
// 00 00 00 01 6b.
QByteArray str(const QByteArray& s)
{
    return u32(static_cast<quint32>(s.size())) + s;
}
QByteArray message(const QByteArray& body)
{
    return u32(static_cast<quint32>(body.size())) + body;
}
// The body is the answer type 0x0c, the key count, then a blob and a comment string per key. With
// count 0 the whole message is 9 bytes: 4 of length, 1 of type, 4 of count.
QByteArray identities(int count)
{
    QByteArray body = QByteArray(1, '\x0c') + u32(static_cast<quint32>(count));
    for (int i = 0; i < count; ++i)
        body += str("ssh-ed25519 blob " + QByteArray::number(i)) + str("comment");
    return message(body);
}

// An agent on a local socket that answers every request with `answer`, on
// its own thread (the probe blocks the thread that calls it).
class FakeAgent : public QThread {
public:
    FakeAgent(QString path, QByteArray answer) : m_path(std::move(path)), m_answer(std::move(answer)) {}
    // The server and its peer socket are created here, so they belong to this thread, and the
    // blocking waits need no event loop. One connection is served, then the thread ends.
    void run() override
    {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server.listen(m_path))
            return;
        m_ready.store(true);
        if (!server.waitForNewConnection(5000))
            return;
        QLocalSocket* peer = server.nextPendingConnection();
        QByteArray request;
        // Five bytes are a complete request, a length of 1 and one type byte. They may arrive in
        // pieces, so reading goes on until they are there or a wait fails.
        while (request.size() < 5 && peer->waitForReadyRead(5000))
            request += peer->readAll();
        m_request = request;
        // An empty answer means hanging up without a word, which the "hangs up" row relies on.
        if (!m_answer.isEmpty()) {
            peer->write(m_answer);
            peer->waitForBytesWritten(5000);
        }
        peer->disconnectFromServer();
        if (peer->state() != QLocalSocket::UnconnectedState)
            peer->waitForDisconnected(1000);
    }
    // Gives up after about 5 seconds (500 sleeps of 10 ms), so a failed listen() fails the test
    // instead of hanging it.
    bool waitReady()
    {
        for (int i = 0; i < 500 && !m_ready.load(); ++i)
            QThread::msleep(10);
        return m_ready.load();
    }
    QByteArray request() const { return m_request; }

private:
    QString m_path;
    QByteArray m_answer;
    QByteArray m_request;
    std::atomic<bool> m_ready{false};
};
} // namespace

// The agent's answer is another process's: only a well-formed identities
// answer gives a count.
class TestSshAgentProbe : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("count"); // -1: not an answer
        QTest::newRow("no keys") << identities(0) << 0;
        QTest::newRow("two keys") << identities(2) << 2;
        QTest::newRow("count larger than the body") << message(QByteArray(1, '\x0c') + u32(3) + str("k") + str("c"))
                                                   << -1;
        QTest::newRow("huge count") << message(QByteArray(1, '\x0c') + u32(0xffffffffu)) << -1;
        QTest::newRow("string longer than the body")
            << message(QByteArray(1, '\x0c') + u32(1) + u32(0x7fffffff) + "x") << -1;
        QTest::newRow("bytes after the last key") << message(QByteArray(1, '\x0c') + u32(0) + "junk") << -1;
        QTest::newRow("failure") << message(QByteArray(1, '\x05')) << -1;
        // The prefix promises 100 bytes but only 5 follow.
        QTest::newRow("length says more than came") << (u32(100) + QByteArray(1, '\x0c') + u32(0)) << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("zero length") << u32(0) << -1;
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, count);
        const std::optional<quint32> parsed = parseAgentIdentitiesAnswer(answer);
        QCOMPARE(parsed ? static_cast<int>(*parsed) : -1, count);
    }

    // Against a socket: the request is the agent protocol's, and every way
    // an agent can fail is said in words, within the time allowed.
    void probe_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("problem");
        QTest::newRow("two keys") << identities(2) << 2 << QString();
        QTest::newRow("refuses") << message(QByteArray(1, '\x05')) << -1 << "refused to list its keys";
        // Read as a length, the first four bytes "HTTP" are 0x48545450, over a billion.
        QTest::newRow("garbage") << QByteArray("HTTP/1.0 400 Bad\r\n\r\n") << -1 << "not an agent's";
        QTest::newRow("hangs up") << QByteArray() << -1 << "closed the connection";
    }
    void probe()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, count);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("agent.sock"));
        FakeAgent agent(path, answer);
        agent.start();
        QVERIFY(agent.waitReady());
        const AgentProbe result = probeAgent(path, 3000);
        // Joining the thread comes first: m_request has no lock, and is complete only once run()
        // has returned.
        agent.wait();
        // The explicit size is needed because the bytes start with zeros, which would end a plain
        // C string at once.
        QCOMPARE(agent.request(), QByteArray("\x00\x00\x00\x01\x0b", 5));
        QCOMPARE(result.identities ? static_cast<int>(*result.identities) : -1, count);
        if (problem.isEmpty())
            QVERIFY(result.problem.isEmpty());
        else
            QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
    }

    // Every input the fuzzer kept, replayed.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/agent_answer"));
        const QStringList files = dir.entryList(QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            const std::optional<quint32> count = parseAgentIdentitiesAnswer(bytes);
            // An accepted count must fit the input: 9 bytes of header plus at least 8 per key, for
            // two empty strings. Two keys thus need 25 bytes or more. The 64-bit arithmetic keeps
            // a huge count from wrapping round.
            QVERIFY(!count || quint64{*count} * 8 + 9 <= quint64(bytes.size()));
        }
    }

    void noAgentThere()
    {
        QTemporaryDir dir;
        const AgentProbe missing = probeAgent(dir.filePath(QStringLiteral("none.sock")), 500);
        QVERIFY(!missing.identities);
        QVERIFY(missing.problem.contains(QStringLiteral("does not answer")));
        // A listener that never answers costs the time allowed, no more.
        QLocalServer silent;
        QVERIFY(silent.listen(dir.filePath(QStringLiteral("silent.sock"))));
        QElapsedTimer t;
        t.start();
        const AgentProbe quiet = probeAgent(silent.fullServerName(), 300);
        QVERIFY(!quiet.identities);
        QVERIFY2(quiet.problem.contains(QStringLiteral("did not answer in time")), qPrintable(quiet.problem));
        // Ten times the 300 ms allowed, so a slow machine does not fail the test while a probe
        // that ignores its limit does.
        QVERIFY(t.elapsed() < 3000);
    }
};

QTEST_GUILESS_MAIN(TestSshAgentProbe)
#include "test_ssh_agent_probe.moc"
