// Port forwarding through the app's connection against OpenSSH's `ssh -L`,
// in one run, against the sshd fixture (run under tests/scripts/with_sshd.sh):
//   1. 200 MB from a local source server through a local forward, each way
//      of doing it three times interleaved, medians in MB/s;
//   2. 50 parallel connections through one forward to an echo server, each
//      1 MB of its own bytes, checked byte for byte;
//   3. the shell's key-press round trip (a key written to the session until
//      its echo is back) idle and while a forward carries 200 MB.
#include "features/terminal/data/ssh_pty_service.h"

#include "fake_connection_repository.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvik;

namespace {
// Runs three measurements over one SSH session whose two local forwards lead to servers inside
// this process, one sending kSize bytes and one echoing. Blocking socket work is done on other
// threads while main keeps processing Qt events for the session, except when the ssh program is
// timed, which needs none. The forwards must be listening before their ports are read, and the
// session is closed before the sshd fixture is stopped. kSize is shared by the sender and the
// reader, which uses it to notice a short transfer.
const qint64 kSize = 200LL * 1000 * 1000;

QString env(const char* n)
{
    return qEnvironmentVariable(n);
}

// The port is left at 0 for the system to choose, and getsockname reads back which one it was. The
// caller owns the returned descriptor.
int listenLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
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
    return fd;
}

// Every connection gets kSize bytes (or, in echo mode, its own back).
class Server {
public:
    // The listener exists before the thread starts, so port() is valid as soon as the constructor
    // returns. Each connection gets a detached thread that holds only its own descriptor and the
    // mode, and so never touches the Server object.
    explicit Server(bool echo)
    {
        m_fd = listenLoopback(m_port);
        m_thread = std::thread([this, echo] {
            for (;;) {
                // Fails once the destructor has shut the listener down, and that ends the loop.
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                std::thread([c, echo] {
                    std::vector<char> buffer(1 << 16, 'x');
                    if (echo) {
                        for (ssize_t n; (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0;)
                            for (ssize_t sent = 0; sent < n;) {
                                // A send may take only part of the data, hence the loop over the
                                // rest. MSG_NOSIGNAL turns a vanished peer into an error return;
                                // without it the signal would end the whole benchmark.
                                const ssize_t w = ::send(c, buffer.data() + sent, size_t(n - sent), MSG_NOSIGNAL);
                                if (w <= 0)
                                    return (void)::close(c);
                                sent += w;
                            }
                    } else {
                        for (qint64 sent = 0; sent < kSize;) {
                            // The last piece is cut to what remains: after 3051 full buffers of
                            // 65536 bytes, 49664 are left of the 200000000.
                            const ssize_t w = ::send(c, buffer.data(), size_t(std::min<qint64>(kSize - sent, qint64(buffer.size()))), MSG_NOSIGNAL);
                            if (w <= 0)
                                break;
                            sent += w;
                        }
                    }
                    ::shutdown(c, SHUT_WR);
                    ::close(c);
                }).detach();
            }
        });
    }
    // The shutdown comes first because it wakes the thread blocked in accept, which a close alone
    // need not do. The join must follow, since destroying a thread that is still joinable ends the
    // program. Connection threads are not waited for.
    ~Server()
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

// MB/s reading everything the forward on `port` delivers.
double drain(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    // Started after the connection is made, so connecting is not part of the rate.
    QElapsedTimer t;
    t.start();
    std::vector<char> buffer(1 << 16);
    qint64 total = 0;
    // Ends when the sender closes or on an error; the byte count checked below tells a full
    // transfer from a broken one.
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        total += n;
    ::close(fd);
    if (total != kSize)
        std::fprintf(stderr, "    short read: %lld bytes\n", static_cast<long long>(total));
    // Bytes become MB and nanoseconds become seconds: 200 MB in 0.4 s is 500.
    return total / 1e6 / (t.nsecsElapsed() / 1e9);
}

// Tries 200 times with 25 ms between, about 5 seconds when connections are refused at once. A
// successful try is itself a connection to the listener and is closed immediately.
bool waitForPort(int port)
{
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        QThread::msleep(25);
    }
    return false;
}

// Sorts a copy, so the caller's rounds stay in order. An even count gives the upper of the middle
// two, an empty list 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The OpenSSH client's -L to the same source, timed from the first byte
// asked for (after its login), as the app's is.
double openSsh(int sourcePort)
{
    // Opening a listener and closing it at once is only a way to learn a free port number for ssh
    // to use.
    int freePort = 0;
    ::close(listenLoopback(freePort));
    QProcess ssh;
    // No remote command is run (-N), and the host key options keep ssh from stopping at a question
    // nobody would answer.
    ssh.start(QStringLiteral("ssh"),
              {QStringLiteral("-N"), QStringLiteral("-i"), env("TARVIK_SSH_KEYS") + "/openssh", QStringLiteral("-o"),
               QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
               QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
               QStringLiteral("-L"), QStringLiteral("%1:127.0.0.1:%2").arg(freePort).arg(sourcePort),
               QStringLiteral("-p"), env("TARVIK_SSH_PORT"), env("TARVIK_SSH_USER") + "@" + env("TARVIK_SSH_HOST")});
    // ssh opens its local port only after logging in, so a successful connection means the forward
    // is ready.
    if (!waitForPort(freePort))
        return -1;
    const double rate = drain(freePort);
    ssh.terminate();
    ssh.waitForFinished(5000);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (env("TARVIK_SSH_PORT").isEmpty()) {
        std::fprintf(stderr, "run under tests/scripts/with_sshd.sh\n");
        return 2;
    }
    test::SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd did not start\n");
        return 2;
    }
    Server source(false);
    Server echo(true);
    ConnectionProfile profile;
    profile.host = env("TARVIK_SSH_HOST");
    profile.port = env("TARVIK_SSH_PORT").toInt();
    profile.username = env("TARVIK_SSH_USER");
    profile.password = env("TARVIK_SSH_PASSWORD");
    // One forward per line, each with local port 0, so the bound ports have to be read back once
    // they are listening. The order matters: the source is entry 0 and the echo entry 1 below.
    profile.portForwards =
        QStringLiteral("L 0:127.0.0.1:%1\nL 0:127.0.0.1:%2").arg(source.port()).arg(echo.port());
    SshPtyOptions options;
    options.knownHostsFiles = QStringList{};
    SshPtyService service(std::make_shared<test::FakeConnectionRepository>(), options);
    QByteArray output;
    // Collects everything the shell prints; the key-press test searches this buffer for its echo.
    QObject::connect(&service, &RemotePtyService::output, [&output](const QByteArray& b) { output += b; });
    test::await(service.connect(profile, 80, 24, [](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; }));
    test::waitFor([&] {
        const auto f = service.forwards();
        return f.size() == 2 && f[0].state == ForwardStatus::State::listening
            && f[1].state == ForwardStatus::State::listening;
    });
    const int sourceForward = service.forwards().at(0).boundPort;
    const int echoForward = service.forwards().at(1).boundPort;

    std::printf("1. 200 MB through a local forward (MB/s, 3 rounds interleaved)\n");
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
        // drain blocks in recv, so it gets its own thread while this one goes on processing events
        // between waits of 5 ms.
        auto run = std::async(std::launch::async, [&] { return drain(sourceForward); });
        while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        ours.push_back(run.get());
        theirs.push_back(openSsh(source.port()));
        std::printf("   round %d: app %.1f, ssh -L %.1f\n", round + 1, ours.back(), theirs.back());
        // Shows each round as it finishes even when the output goes to a pipe.
        std::fflush(stdout);
    }
    std::printf("   median: app %.1f MB/s, ssh -L %.1f MB/s, ratio %.2f\n", median(ours), median(theirs),
                median(ours) / median(theirs));

    std::printf("2. 50 parallel connections of 1 MB through one forward\n");
    std::vector<std::future<bool>> many;
    QElapsedTimer parallel;
    parallel.start();
    for (int i = 0; i < 50; ++i) {
        many.push_back(std::async(std::launch::async, [echoForward, i] {
            QByteArray data(1024 * 1024, Qt::Uninitialized);
            // The connection's index is the seed, so each one sends different bytes and data mixed
            // up between connections would fail the comparison. 262144 numbers of 4 bytes fill the
            // 1 MiB exactly.
            QRandomGenerator random(static_cast<quint32>(i));
            random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
            const int fd = connectTo(echoForward);
            if (fd < 0)
                return false;
            // Sending needs its own thread because the echo comes back meanwhile. If everything
            // were sent before reading, the buffers in both directions could fill up and both ends
            // would wait forever. The shutdown at the end tells the echo server that no more is
            // coming, which in turn ends the read loop below.
            std::thread writer([fd, &data] {
                for (qsizetype sent = 0; sent < data.size();) {
                    const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                ::shutdown(fd, SHUT_WR);
            });
            QByteArray back;
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                back.append(buffer, n);
            // The writer uses both the descriptor and the data by reference to this scope, so it
            // must finish before either goes away.
            writer.join();
            ::close(fd);
            return back == data;
        }));
    }
    int identical = 0;
    for (auto& f : many) {
        // Events are processed while waiting for each result, because all the connections run
        // through the session.
        while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        identical += f.get() ? 1 : 0;
    }
    std::printf("   %d of 50 byte-identical, %.2f s\n", identical, parallel.nsecsElapsed() / 1e9);

    std::printf("3. key press round trip in the shell (ms, 60 each)\n");
    auto keyRoundTrips = [&](const char* label) {
        std::vector<double> waits;
        for (int i = 0; i < 60; ++i) {
            // Emptied before writing, so that only output arriving after this key press can match.
            output.clear();
            // Four digits from 1000 to 1059, sent in one write and different each time, so a late
            // echo of the previous mark is not taken for this one.
            const QByteArray mark = QByteArray::number(1000 + i);
            QElapsedTimer t;
            t.start();
            // Typed at the prompt: its echo is the round trip.
            service.write(QString::fromLatin1(mark));
            // Gives up after 5 seconds; such a press then counts as a wait of about 5000 ms.
            while (!output.contains(mark) && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            waits.push_back(t.nsecsElapsed() / 1e6);
            service.write(QStringLiteral("\x15")); // Ctrl+U clears the line
            // Leaves time for the cleared line to come back and be collected before the next round
            // empties the buffer.
            QThread::msleep(20);
            QCoreApplication::processEvents();
        }
        std::sort(waits.begin(), waits.end());
        // Of 60 sorted waits the median is index 30, the 90th percentile index 54 and the maximum
        // the last.
        std::printf("   %s: median %.1f, 90th percentile %.1f, max %.1f\n", label, waits[waits.size() / 2],
                    waits[waits.size() * 9 / 10], waits.back());
    };
    keyRoundTrips("idle");
    // Atomic because this thread clears it while the flood thread reads it.
    std::atomic<bool> flooding{true};
    auto flood = std::async(std::launch::async, [&] {
        double rate = 0;
        // The flag is looked at only between transfers, so the one in progress runs to its end.
        // The result is the rate of the last transfer, not an average.
        while (flooding)
            rate = drain(sourceForward);
        return rate;
    });
    // A head start, so the transfer is under way before the first key is timed.
    QThread::msleep(200);
    keyRoundTrips("while a forward carries 200 MB");
    // Cleared before the wait, which would otherwise never end. Events must still be processed
    // here, because the last transfer is still passing through the session.
    flooding = false;
    while (flood.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    std::printf("   (the forward meanwhile: %.1f MB/s)\n", flood.get());
    // The session is closed while its server is still running; the fixture is stopped last.
    test::await(service.close());
    SshPtyService::shutdownAllSessions();
    sshd.stop();
    return 0;
}
