// Ten SSH sessions at once in the sessions screen, through the app's whole
// path (SessionManager → SshPtyService → emulator → view), against the
// OpenSSH server of tests/scripts/with_sshd.sh:
//  1. memory: each session's scrollback filled (10,000 lines kept of 11,000),
//     resident size of this process; beside it a tmux server holding ten
//     windows with the same history limit and output (the yardstick);
//  2. switching tabs: from the switch until the shown session's view has
//     painted;
//  3. flood: nine sessions run `yes` while the focused pane echoes typed
//     keys; how late the UI thread takes a key press, and how long until the
//     echo is on screen. The same echo with nothing flooding, in the same
//     run, is the baseline.
// Run with QT_QPA_PLATFORM=offscreen under tests/scripts/with_sshd.sh.
#include "../tests/test_support.h"
#include "app/app_routes.h"
#include "core/async/fire_and_forget.h"
#include "core/database/app_database_factory.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_view.h"
#include "features/terminal/presentation/terminal_workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// An unset or non-numeric variable reads as 0 and, like a negative one, falls back to ten
// sessions.
const int kSessions = qEnvironmentVariableIntValue("TARVIK_BENCH_SESSIONS") > 0 ? qEnvironmentVariableIntValue("TARVIK_BENCH_SESSIONS") : 10;

// Reads the kernel's status text for the process; pid 0 means this one. Returns kilobytes, or -1
// when the file can't be opened (process gone, no /proc) or has no VmRSS line.
qint64 residentKb(qint64 pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString screen(TerminalSession* s)
{
    QString all;
    for (int row = 0; row < s->emulator()->visibleRows(); ++row)
        all += s->emulator()->lineText(s->emulator()->lineCount() - s->emulator()->visibleRows() + row) + QLatin1Char('\n');
    return all;
}

// Runs the event loop while it waits, so session output, timers and paints go on meanwhile. The
// condition is checked before the clock, so one that already holds returns true at once. The limit
// is looked at between turns, so a slow event handler can stretch the wait past it. With a
// condition that stays false it serves as a timed pause that keeps the UI running.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints a widget gets.
struct PaintWatch : QObject {
    int paints = 0;
    // Returning false lets the event go on to the widget. The count therefore rises just before
    // the painting itself is done.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The shell works out $((40+2)), so FILL-DONE-42 appears in the output but not in the echoed
// command line. A search for it can't be fooled by the echo. The final \r stands for the Enter
// key.
const char* fillCommand = "seq -f 'line %g of the scrollback, with some text to fill a row of a terminal' 11000; "
                          "echo FILL-DONE-$((40+2))\r";

// Returns the tmux server's resident size in kilobytes, or -1 when its process id can't be had.
// The server is started here and killed before returning.
qint64 tmuxYardstick()
{
    // A tmux server of its own (socket name, empty config) with ten
    // windows, each printing the same lines into a 10,000-line history.
    const QString socket = QStringLiteral("tarvik-bench-%1").arg(QCoreApplication::applicationPid());
    // Runs one tmux command to its end, for at most ten seconds, and returns its trimmed output. A
    // command that fails to start gives an empty string.
    auto tmux = [&](QStringList args) {
        QProcess p;
        p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-L"), socket, QStringLiteral("-f"),
                                                    QStringLiteral("/dev/null")}
                                            + args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    // The trailing \r is cut off because this text goes to sh -c and is not typed. The sleep keeps
    // the window open: tmux closes a window when its command ends, and its history would go with
    // it.
    const QString fill = QString::fromLatin1(fillCommand).chopped(1) + QStringLiteral("; sleep 600");
    // The lone ";" argument separates two tmux commands in one call. The limit has to be set
    // before the windows below are opened, since a window keeps the history limit it was created
    // with.
    tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("120"),
          QStringLiteral("-y"), QStringLiteral("40"), QStringLiteral(";"), QStringLiteral("set-option"),
          QStringLiteral("-g"), QStringLiteral("history-limit"), QStringLiteral("10000")});
    for (int i = 0; i < kSessions; ++i)
        tmux({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("sh"), QStringLiteral("-c"), fill});
    // If the server didn't start, the output is empty and converts to 0, which the check on the
    // server id below turns into -1.
    const qint64 server = tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")})
                              .toLongLong();
    // Done when every window's history is full.
    waitUntil(
        [&] {
            const QStringList sizes = tmux({QStringLiteral("list-windows"), QStringLiteral("-a"), QStringLiteral("-F"),
                                            QStringLiteral("#{history_size}")})
                                          .split(QLatin1Char('\n'));
            return std::count_if(sizes.begin(), sizes.end(), [](const QString& s) { return s.toInt() >= 9999; })
                >= kSessions;
        },
        60000);
    // Has to come before kill-server, as the process's /proc entry vanishes with it.
    const qint64 kb = server > 0 ? residentKb(server) : -1;
    tmux({QStringLiteral("kill-server")});
    return kb;
}

// Milliseconds, both counted from the moment before the keys were posted. The two lists run in
// parallel, with one entry per marker.
struct Delays {
    QList<double> handled;
    QList<double> echoed;
};

// Types `count` keys into the focused view, one every 60 ms: how late each
// is taken by the UI thread, and how long until its echo is on screen.
Delays typeKeys(TerminalWorkspace* workspace, SessionManager* manager, int id, int count)
{
    Delays d;
    TerminalView* view = workspace->pageOf(id)->terminalView();
    TerminalSession* session = manager->session(id);
    for (int i = 0; i < count; ++i) {
        const QChar ch = QChar(u'a' + (i % 26));
        // For i = 27 the marker is k27b, since 27 % 26 = 1 picks the second letter. A marker is
        // several key presses, and its times are for the whole group.
        const QString marker = QStringLiteral("k%1%2").arg(i).arg(ch);
        QElapsedTimer t;
        t.start();
        double taken = -1;
        // Posted, as a real key press is: it waits its turn in the queue.
        for (const QChar c : marker) {
            // The event queue takes ownership of a posted event, so it has to be allocated with
            // new.
            QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(c)));
        }
        // Queued for the same object after the key events, and posted events of equal priority are
        // delivered in order. When this runs, the view has been given the whole marker, so the
        // time covers the wait in the queue plus the handling of the keys.
        QMetaObject::invokeMethod(view, [&] { taken = static_cast<double>(t.nsecsElapsed()) / 1e6; }, Qt::QueuedConnection);
        waitUntil([&] { return taken >= 0 && screen(session).contains(marker); }, 5000);
        d.handled << taken;
        d.echoed << static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (qEnvironmentVariableIsSet("TARVIK_BENCH_VERBOSE") && d.echoed.last() > 100)
            std::printf("    key %d: taken after %.1f ms, echoed after %.1f ms\n", i, taken, d.echoed.last());
        // The sleep blocks the UI thread, so what arrives meanwhile queues up; the processEvents()
        // after it works on that before the next marker is timed.
        QThread::msleep(60);
        QCoreApplication::processEvents();
    }
    return d;
}

// Sorts its own copy. For 30 values the median is index 15, the upper of the middle two, and p90
// is index 27. An empty list prints nothing, which also keeps v.last() valid.
void report(const char* what, QList<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty())
        return;
    std::printf("  %-44s median %7.1f ms   p90 %7.1f ms   worst %7.1f ms\n", what, v[v.size() / 2],
                v[std::min<qsizetype>(v.size() - 1, v.size() * 9 / 10)], v.last());
}
} // namespace

// The order matters: memory is read while the scrollbacks are freshly filled, and the idle key
// presses are timed before the floods start. Returns 2 without the script's environment and 1 when
// not all sessions connect.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTokens::apply(app);
    if (qEnvironmentVariableIsEmpty("TARVIK_SSH_PORT")) {
        std::fprintf(stderr, "run under tests/scripts/with_sshd.sh\n");
        return 2;
    }
    QTemporaryDir dir;
    auto platform = resetServices(dir.path());
    auto hostKeys = std::make_shared<SqliteHostKeyStore>(std::make_shared<AppDatabaseFactory>(platform));
    QProcess sshd;
    // -D keeps the server in the foreground, so this QProcess is the server itself and terminate()
    // below reaches it.
    sshd.start(QStringLiteral("/usr/sbin/sshd"),
               {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                qEnvironmentVariable("TARVIK_SSHD_CONFIG_A")});
    sshd.waitForStarted();
    // waitForStarted() says that the process runs, not that it listens on its port yet; this pause
    // gives it time to get there.
    QThread::msleep(300);

    TerminalSessionWiring wiring;
    wiring.hostKeys = hostKeys;
    auto manager = makeSessionManager(wiring);
    TerminalWorkspace::Services services;
    // The workspace gets a plain pointer while main keeps the ownership. The manager is declared
    // before the navigator, so it is destroyed after it.
    services.manager = manager.get();
    Navigator nav;
    auto* workspace = new TerminalWorkspace(services);
    nav.setHome(workspace);
    nav.resize(1280, 800);
    // The window must be shown: hidden widgets get no paint events, and the tab measurement waits
    // for one.
    nav.show();

    // Taken before the first session is opened, so the difference from the later reading includes
    // the sessions themselves.
    const qint64 before = residentKb();
    ConnectionProfile p;
    p.name = QStringLiteral("bench");
    p.host = qEnvironmentVariable("TARVIK_SSH_HOST");
    p.port = qEnvironmentVariable("TARVIK_SSH_PORT").toInt();
    p.username = qEnvironmentVariable("TARVIK_SSH_USER");
    p.password = qEnvironmentVariable("TARVIK_SSH_PASSWORD");
    QList<int> ids;
    for (int i = 0; i < kSessions; ++i) {
        const int id = manager->open(p);
        // Host key questions are answered in code, so the run doesn't stop for a person.
        manager->session(id)->setHostKeyAsker(
            [](HostKeyQuestion) -> QCoro::Task<HostKeyAnswer> { co_return HostKeyAnswer{true, false}; });
        ids << id;
        // Every tab is shown once, as a user opening them would.
        waitUntil([&] { return manager->session(id)->state() != PtyConnectionState::idle; }, 2000);
    }
    // The loop above waits only until a session has left the idle state; here they all have to be
    // live, within one minute.
    if (!waitUntil([&] { return manager->liveCount() == kSessions; }, 60000)) {
        std::fprintf(stderr, "only %d of %d sessions connected\n", manager->liveCount(), kSessions);
        return 1;
    }
    std::printf("%d sessions connected; resident %lld MB before any output\n", kSessions,
                static_cast<long long>(residentKb() / 1024));

    // 1. Memory with full scrollbacks.
    for (int id : ids)
        manager->session(id)->service()->write(QString::fromLatin1(fillCommand));
    // The marker is printed after seq has ended, so a session showing it has passed its 11000
    // lines. Running out of time is not fatal: the state of the sessions is printed and the report
    // says that not all were filled.
    const bool filled = waitUntil(
        [&] {
            return std::all_of(ids.begin(), ids.end(),
                               [&](int id) { return screen(manager->session(id)).contains(QStringLiteral("FILL-DONE-42")); });
        },
        qEnvironmentVariableIntValue("TARVIK_BENCH_FILL_MS") > 0 ? qEnvironmentVariableIntValue("TARVIK_BENCH_FILL_MS")
                                                                 : 180000);
    QCoreApplication::processEvents();
    if (!filled)
        for (int id : ids) {
            TerminalSession* s = manager->session(id);
            // Shows the last 160 characters of the screen on one line, with "|" in place of line
            // breaks.
            std::printf("  session %d: scrollback %d, screen ends with: %s\n", id, s->emulator()->scrollbackSize(),
                        qPrintable(screen(s).trimmed().right(160).replace(QLatin1Char('\n'), QLatin1Char('|'))));
        }
    int fullest = 0;
    for (int id : ids)
        fullest = std::max(fullest, manager->session(id)->emulator()->scrollbackSize());
    // Read before the tmux comparison, so that the work done for it doesn't count here.
    const qint64 after = residentKb();
    const qint64 tmuxKb = tmuxYardstick();
    std::printf("\nMemory, %d sessions with full scrollbacks (%s; largest scrollback %d lines):\n", kSessions,
                filled ? "all filled" : "NOT all filled", fullest);
    std::printf("  this app, whole process resident           %6lld MB (%lld MB before the output)\n",
                static_cast<long long>(after / 1024), static_cast<long long>(before / 1024));
    std::printf("  tmux server, 10 windows, history-limit 10000 %5lld MB\n", static_cast<long long>(tmuxKb / 1024));

    // 2. Switching tabs: until the shown view has painted.
    QList<double> switches;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kSessions; ++i) {
            // Steps of three keep neighbouring tabs from following each other. With ten sessions,
            // round 0 goes 0, 3, 6, 9, 2, 5, 8, 1, 4, 7 and reaches each tab once; the next round
            // starts one tab further.
            const int tab = (i * 3 + round) % kSessions;
            // Setting the tab that is already shown would be no switch to time.
            if (tab == workspace->currentTab())
                continue;
            TerminalView* view = workspace->pageOf(workspace->sessionsOfTab(tab).value(0))->terminalView();
            PaintWatch watch;
            // Installed before the switch, so the first paint can't be missed.
            view->installEventFilter(&watch);
            QElapsedTimer t;
            t.start();
            workspace->setCurrentTab(tab);
            // The count is looked at after an event loop turn has returned, so the time includes
            // the painting. A view that doesn't paint within two seconds is entered with about
            // that time.
            waitUntil([&] { return watch.paints > 0; }, 2000);
            switches << static_cast<double>(t.nsecsElapsed()) / 1e6;
            view->removeEventFilter(&watch);
        }
    std::printf("\nSwitching tabs (%lld switches):\n", static_cast<long long>(switches.size()));
    report("switch until the shown session has painted", switches);

    // 3. Key presses in the focused pane, idle and with nine sessions flooding.
    const int focused = workspace->sessionsOfTab(workspace->currentTab()).value(0);
    // cat swallows the input, so what appears on screen is the echo of the remote tty. -icanon
    // hands characters on without waiting for a line end, as the markers contain none.
    manager->session(focused)->service()->write(QStringLiteral("clear; stty -icanon; cat > /dev/null\r"));
    // The condition can't become true, so this is half a second of event loop in which the shell
    // carries out the commands.
    waitUntil([] { return false; }, 500);
    const Delays idle = typeKeys(workspace, manager.get(), focused, 30);
    for (int id : ids)
        if (id != focused)
            manager->session(id)->service()->write(QStringLiteral("yes 'flooding the terminal with a line of text'\r"));
    // Gives the floods time to get going before the keys are timed.
    waitUntil([] { return false; }, 1500);
    // The UI thread's longest gap between two turns of a 5 ms timer.
    QElapsedTimer gapClock;
    gapClock.start();
    qint64 lastTick = 0;
    qint64 worstGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = gapClock.nsecsElapsed();
        // The first tick has no predecessor and only sets the starting point.
        if (lastTick)
            worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
    });
    ticker.start(5);
    const Delays busy = typeKeys(workspace, manager.get(), focused, 60);
    ticker.stop();
    std::printf("\nKey presses in the focused pane (echoed by the remote tty):\n");
    report("idle: taken by the UI thread", idle.handled);
    report("idle: echo on screen", idle.echoed);
    report("9 sessions flooding: taken by the UI thread", busy.handled);
    report("9 sessions flooding: echo on screen", busy.echoed);
    std::printf("  UI thread's longest gap while flooding       %6.1f ms\n", static_cast<double>(worstGap) / 1e6);
    std::printf("  resident while flooding                      %6lld MB\n",
                static_cast<long long>(residentKb() / 1024));

    // Ctrl+C ends the yes command in the flooding sessions before they are shut down.
    for (int id : ids)
        if (id != focused)
            manager->session(id)->service()->write(QStringLiteral("\x03"));
    // The sessions are closed while the server is still there to talk to.
    manager->shutdown();
    sshd.terminate();
    sshd.waitForFinished();
    return 0;
}
