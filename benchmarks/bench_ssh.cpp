// `cat` of a 100 MB text file over SSH, in one run: through the app's whole
// path (SshPtyService → decoder → emulator → context → view), as a bare
// libssh read loop, and with the OpenSSH client (`ssh -tt … > /dev/null`).
// Run under tests/scripts/with_sshd.sh with QT_QPA_PLATFORM=offscreen.
#include "core/util/utf8_chunk_decoder.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/domain/terminal_context.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QThread>

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarvik;

namespace {
// Decimal megabytes, as in the rates below, which divide bytes by 1e6.
const qint64 kSize = 100LL * 1000 * 1000;

QString env(const char* n)
{
    return qEnvironmentVariable(n);
}

// Connects, then reads and throws away the output on this thread, without decoding or drawing. It
// shows what the transport alone can deliver. Returns MB/s, or -1 when connecting or logging in
// fails.
double bareLibssh(const QString& file)
{
    ssh_session s = ssh_new();
    // Named variables keep the bytes alive for the constData() pointers passed below. The port is
    // handed over by address, as libssh expects an unsigned int there.
    const QByteArray host = env("TARVIK_SSH_HOST").toUtf8(), user = env("TARVIK_SSH_USER").toUtf8();
    unsigned int port = env("TARVIK_SSH_PORT").toUInt();
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
    // A null user name makes libssh use the one set in the options.
    if (ssh_connect(s) != SSH_OK
        || ssh_userauth_password(s, nullptr, env("TARVIK_SSH_PASSWORD").toUtf8().constData()) != SSH_AUTH_SUCCESS)
        return -1;
    ssh_channel c = ssh_channel_new(s);
    ssh_channel_open_session(c);
    // A pty, as in the other two measurements, so the output goes through the remote tty here too.
    ssh_channel_request_pty_size(c, "xterm-256color", 80, 24);
    QElapsedTimer t;
    // Started after login, so the connection set-up is not part of this rate; openssh() below
    // times the whole process.
    t.start();
    ssh_channel_request_exec(c, ("cat " + file).toUtf8().constData());
    char buf[65536];
    qint64 total = 0;
    int n;
    // The read blocks until data comes. It returns 0 at the end of the output and a negative value
    // on an error, and either ends the loop.
    while ((n = ssh_channel_read(c, buf, sizeof buf, 0)) > 0)
        total += n;
    const double secs = t.nsecsElapsed() / 1e9;
    ssh_channel_close(c);
    ssh_channel_free(c);
    ssh_disconnect(s);
    ssh_free(s);
    return total / 1e6 / secs;
}

// Times the client from process start to exit and divides the fixed file size by that, so start-up
// and login are included.
double openssh(const QString& file)
{
    QProcess p;
    // The client writes straight to the null device, so no time goes into piping 100 MB back into
    // this process.
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    // -tt forces a tty although the client's input is not a terminal. The host key options keep it
    // from asking about the test server's key and from storing it in the user's file.
    p.start(QStringLiteral("ssh"),
            {QStringLiteral("-tt"), QStringLiteral("-i"), env("TARVIK_SSH_KEYS") + "/openssh", QStringLiteral("-o"),
             QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
             QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
             QStringLiteral("-p"), env("TARVIK_SSH_PORT"), env("TARVIK_SSH_USER") + "@" + env("TARVIK_SSH_HOST"),
             QStringLiteral("cat ") + file});
    p.waitForFinished(600000);
    return kSize / 1e6 / (t.nsecsElapsed() / 1e9);
}

// Counts the view's paints: how often the window redraws during a flood.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// How long a key press waits before the view handles it: a Shift press
// (no input to the remote) is queued like one from the window system every
// 100 ms while the flood runs.
class KeyProbe : public QObject {
public:
    // Milliseconds from posting to arrival at the view, one entry per probe.
    std::vector<double> waits;
    QElapsedTimer posted;
    // True while a probe is on its way. It keeps a second one from being posted, and key presses
    // that arrive without it are not recorded.
    bool pending = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && pending) {
            waits.push_back(posted.nsecsElapsed() / 1e6);
            pending = false;
        }
        return false;
    }
};

struct KeyWaits {
    double median = 0;
    double worst = 0;
};

// Returns MB/s, or -1 when the connection fails, in which case fps and keys are not written. keys
// is also left as it was when no probe was handled. The window and the session belong to this one
// call, so the two sizes are measured independently.
double wholePath(const QString& file, int cols, int rows, double* fps, KeyWaits* keys)
{
    TerminalEmulator* emulatorPtr = nullptr;
    SshPtyService service(nullptr, nullptr);
    // What the emulator sends back goes to the remote side. The service is declared first because
    // this callback refers to it.
    TerminalEmulator emulator([&service](const QByteArray& b) { service.write(QString::fromUtf8(b)); }, {}, {});
    emulatorPtr = &emulator;
    TerminalView view(&emulator);
    const QSizeF cell = view.cellSize();
    // Rounded up so that a fraction of a pixel can't cost a column: 80 cells of 8.43 would need
    // 674.4 pixels and get 675.
    view.resize(qCeil(cols * cell.width()), qCeil(rows * cell.height()));
    view.show();
    PaintCounter counter;
    view.installEventFilter(&counter);
    KeyProbe probe;
    view.installEventFilter(&probe);
    QElapsedTimer sinceKey;
    Utf8ChunkDecoder decoder;
    TerminalContext context;
    qint64 bytes = 0;
    bool done = false;
    QByteArray tail;
    // Runs for each chunk while the loops below process events: decode, draw into the emulator,
    // then add the text without escape sequences to the context.
    QObject::connect(&service, &RemotePtyService::output, [&](const QByteArray& chunk) {
        bytes += chunk.size();
        const QString text = decoder.add(chunk);
        emulatorPtr->write(text);
        context.append(TerminalContext::stripAnsi(text));
        // Keeps the last 1024 bytes over chunk borders, so the marker is found even when it
        // arrives in two pieces.
        tail = (tail + chunk).right(1024);
        if (tail.contains("BENCH-DONE-42"))
            done = true;
    });
    ConnectionProfile p;
    p.host = env("TARVIK_SSH_HOST");
    p.port = env("TARVIK_SSH_PORT").toInt();
    p.username = env("TARVIK_SSH_USER");
    p.password = env("TARVIK_SSH_PASSWORD");
    bool connected = false;
    bool failed = false;
    // The lambda captures nothing on purpose: the closure is gone after this statement, while the
    // coroutine goes on. Parameters live in the coroutine's frame, so the profile is passed by
    // value. The references stay valid because the loop below waits until one of the two flags is
    // set.
    [](SshPtyService& s, ConnectionProfile p, int c, int r, bool& ok, bool& bad) -> QCoro::Task<> {
        try {
            co_await s.connect(p, c, r, [](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; });
            ok = true;
        } catch (...) {
            // An exception has to become a flag, or the loop below would wait without end.
            bad = true;
        }
    }(service, p, cols, rows, connected, failed);
    while (!connected && !failed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (failed)
        return -1;
    QElapsedTimer settle;
    // Half a second for the login text and the prompt to arrive, so that they fall before the
    // starting point taken below.
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 before = bytes;
    counter.paints = 0;
    QElapsedTimer t;
    t.start();
    // The shell computes the 42, so the echoed command line doesn't contain the marker and can't
    // end the run early.
    service.write(QStringLiteral("cat ") + file + QStringLiteral("; echo BENCH-DONE-$((40+2))\n"));
    QElapsedTimer report;
    report.start();
    sinceKey.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // At most one probe is under way. The posted event waits for the next processEvents(), so
        // setting the clock and the flag after postEvent() is still in time.
        if (!probe.pending && sinceKey.elapsed() >= 100) {
            QCoreApplication::postEvent(&view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier));
            probe.posted.start();
            probe.pending = true;
            sinceKey.restart();
        }
        if (report.elapsed() > 5000) {
            // Progress goes to stderr, apart from the result lines on stdout.
            std::fprintf(stderr, "    … %.1f MB so far\n", (bytes - before) / 1e6);
            report.restart();
        }
    }
    const double secs = t.nsecsElapsed() / 1e9;
    *fps = counter.paints / secs;
    if (!probe.waits.empty()) {
        std::sort(probe.waits.begin(), probe.waits.end());
        keys->median = probe.waits[probe.waits.size() / 2];
        keys->worst = probe.waits.back();
    }
    return (bytes - before) / 1e6 / secs;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without buffering, each result shows as soon as it is measured, which matters in a run of
    // minutes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (env("TARVIK_SSH_PORT").isEmpty()) {
        std::fprintf(stderr, "run under tests/scripts/with_sshd.sh\n");
        return 2;
    }
    // A text file readable by the test user: printable lines of 100 chars.
    const QString file = QStringLiteral("/tmp/tarvik-bench-100mb.txt");
    // A file of the right size is left from an earlier run and used again.
    if (QFile(file).size() != kSize) {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        QByteArray line;
        // The characters run from '!' to 'z' (33 + 0 to 33 + 89), so none is a control character
        // or a blank. With the line feed the line has 100 bytes.
        for (int i = 0; i < 99; ++i)
            line += char('!' + (i * 7) % 90);
        line += '\n';
        // 10,000 lines of 100 bytes fill the block to exactly 1,000,000, so no line is cut, and
        // 100 blocks give the size checked above.
        QByteArray block;
        while (block.size() < 1000000)
            block += line;
        block.truncate(1000000);
        for (int i = 0; i < 100; ++i)
            f.write(block);
        f.close();
        // cat runs as the user who logs in over SSH, who may not be the file's owner.
        f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner);
    }
    QProcess sshd;
    sshd.start(QStringLiteral("/usr/sbin/sshd"),
               {QStringLiteral("-D"), QStringLiteral("-f"), env("TARVIK_SSHD_CONFIG_A")});
    sshd.waitForStarted();
    QThread::msleep(500);

    std::printf("cat of 100 MB (100-column lines) over SSH on loopback\n");
    std::printf("  bare libssh read loop        %7.1f MB/s\n", bareLibssh(file));
    std::printf("  OpenSSH client (ssh -tt)     %7.1f MB/s\n", openssh(file));
    double fps = 0;
    KeyWaits keys;
    const double small = wholePath(file, 80, 24, &fps, &keys);
    std::printf("  whole app path, 80x24        %7.1f MB/s  (view repainted %.0f times/s meanwhile; a key press "
                "waited %.1f ms median, %.1f ms worst)\n",
                small, fps, keys.median, keys.worst);
    // Uses the same output variables again, so the first results have to be printed before this
    // call.
    const double large = wholePath(file, 200, 60, &fps, &keys);
    std::printf("  whole app path, 200x60       %7.1f MB/s  (view repainted %.0f times/s meanwhile; a key press "
                "waited %.1f ms median, %.1f ms worst)\n",
                large, fps, keys.median, keys.worst);
    // Session threads end before anything they use is torn down.
    SshPtyService::shutdownAllSessions();
    sshd.kill();
    sshd.waitForFinished();
    return 0;
}
