/*
 * Starts the application, runs its window and takes everything down again in a set order. Command
 * line options are read first, since the data directory must be known before the services are
 * configured, and the window comes only after those services exist. Options that open a page, a
 * host or a screenshot are attached as callbacks that act once the window is ready or a delay has
 * passed. After the event loop ends, sessions stop first, then the inference workers, and pending
 * writes are finished last.
 */
#include "core/async/fire_and_forget.h"
#include "app/configure_dependencies.h"
#include "core/di/service_locator.h"
#include "features/ai/data/gguf_inference_engine.h"
#include "core/error/error_hooks.h"
#include "core/error/fatal_signal_handler.h"
#include "core/logging/app_log.h"
#include "core/platform/process_hardening.h"
#include "core/platform/windows_platform_driver.h"
#include "core/preferences/preferences_store.h"
#include "core/util/file_io.h"
#include "core/presentation/navigator.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/home/presentation/home_page.h"
#include "features/terminal/domain/session_manager.h"
#include "app/tarvik_app.h"
#include "app/tarvik_application.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace tarvik;

namespace {
// Saves the window as PNG once it has been drawn and settled, then quits.
void scheduleScreenshot(TarvikApp* window, const QString& file, int delayMs)
{
    // The window is the timer's context, so nothing runs if it is destroyed first. The file name
    // is captured by value because the caller passes a temporary.
    QTimer::singleShot(delayMs, window, [window, file] {
        const QPixmap shot = window->grab();
        if (!shot.save(file, "PNG"))
            std::fprintf(stderr, "Could not save screenshot to %s\n", qPrintable(file));
        QCoreApplication::quit();
    });
}
} // namespace

namespace {
// "--version" and "--help" are answered before the GUI starts: they need no
// display, and a terminal or a packaging check may have none.
bool answeredWithoutGui(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // Arguments after "--" are not options: `tarvik -- --version` starts the application as
        // usual.
        if (arg == "--")
            break;
        if (arg == "--version" || arg == "-v") {
            std::printf("tarvik %s\n", TARVIK_VERSION);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (answeredWithoutGui(argc, argv))
        return 0;
    // Secrets live in this process's memory: none of it goes to a core file.
    disableCoreDumps();
    TarvikApplication app(argc, argv);
    // Qt derives per-application storage paths from this name, so it is set before any service
    // opens its files.
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tarvik: SSH terminal with an AI assistant"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Keep every application file in <dir>."), QStringLiteral("dir"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the window as PNG to <file> after the first frame, then quit."), QStringLiteral("file"));
    const QCommandLineOption screenshotDelay(
        QStringLiteral("screenshot-delay"), QStringLiteral("Milliseconds to wait before the screenshot (default 400)."),
        QStringLiteral("ms"), QStringLiteral("400"));
    const QCommandLineOption destination(QStringLiteral("destination"),
                                         QStringLiteral("Open on destination <name>: Hosts, Sessions, AI, Settings or Logs."),
                                         QStringLiteral("name"));
    const QCommandLineOption openHost(
        QStringLiteral("open-host"),
        QStringLiteral("Connect to the saved host named <name> at start (for screenshots)."), QStringLiteral("name"));
    const QCommandLineOption typeText(QStringLiteral("type"),
                                      QStringLiteral("With --open-host: type <text> into the session once it is open."),
                                      QStringLiteral("text"));
    parser.addOptions({dataDir, screenshot, screenshotDelay, destination, openHost, typeText});
    // Ends the process itself on `--help` or an unknown option, which is harmless here because no
    // service or session exists yet.
    parser.process(app);

    // A relative path is fixed against the current directory now: `--data-dir x` started in /tmp
    // gives /tmp/x.
    if (parser.isSet(dataDir))
        PlatformDriverFactory::setStorageOverride(QDir(parser.value(dataDir)).absolutePath());

    // Blocks until all services are entered, running events meanwhile; each `locate` below depends
    // on it.
    QCoro::waitFor(configureDependencies());

    installErrorHooks();
    // Without a storage directory there is no handler. The factory is asked after the override was
    // set, so `--data-dir` applies here too.
    if (auto dir = PlatformDriverFactory::create()->storageDirectoryNow())
        installFatalSignalHandler(*dir);

    applog::info(QStringLiteral("Application started"), QStringLiteral("SYSTEM"));

    // Declared before the window and so destroyed after it; this reference also keeps the manager
    // there for the shutdown after the event loop.
    auto sessions = locate<SessionManager>();
    TarvikApp window;
    window.setLiveSessionCount([sessions] { return sessions->liveCount(); });
    // Done before `show`, so the window does not appear in one place and then jump to another.
    try {
        window.restoreSavedGeometry(*QCoro::waitFor(PreferencesStore::obtain()));
    } catch (const std::exception&) {
        // No stored place: the default size.
    }
    window.show();
    if (parser.isSet(destination)) {
        const QStringList names{QStringLiteral("hosts"), QStringLiteral("sessions"), QStringLiteral("ai"),
                                QStringLiteral("settings"), QStringLiteral("logs")};
        // The position in the list is the number given to `select`, so the order must match the
        // home page's: "AI" becomes "ai" and gives 2. An unknown name gives -1, which `open`
        // ignores.
        const int index = names.indexOf(parser.value(destination).toLower());
        auto open = [&window, index] {
            if (auto* home = qobject_cast<HomePage*>(window.navigator()->topPage()); home && index >= 0)
                home->select(index);
        };
        // The start may already be over (nothing to wait for when the lock is off).
        if (window.isReady())
            open();
        else
            QObject::connect(&window, &TarvikApp::ready, &window, open);
    }
    if (parser.isSet(openHost)) {
        const QString name = parser.value(openHost);
        const QString text = parser.value(typeText);
        auto cubit = locate<ConnectionsCubit>();
        // Each connection stores its own copy of the lambda, so the flag is shared between the
        // copies. It is set before the session is opened, and a state change caused by the opening
        // cannot start a second one.
        auto opened = std::make_shared<bool>(false);
        // The window may become ready before or after the hosts are loaded, so both signals try,
        // and whichever comes second finds both conditions met.
        auto tryOpen = [&window, cubit, sessions, name, text, opened] {
            if (*opened || !window.isReady())
                return;
            // The name must match exactly, including case, and the first match wins. With no match
            // the flag stays false and the next signal tries again.
            for (const ConnectionProfile& p : cubit->state().profiles) {
                if (p.name != name)
                    continue;
                *opened = true;
                // The id is kept instead of a pointer because the session may be closed during the
                // 1.5 seconds; the lookup then gives null and nothing is typed. The text goes out
                // as given, with no Enter added.
                const int id = sessions->open(p);
                if (!text.isEmpty())
                    QTimer::singleShot(1500, &window, [sessions, id, text] {
                        if (TerminalSession* session = sessions->session(id); session && session->service())
                            session->service()->write(text);
                    });
                return;
            }
        };
        QObject::connect(cubit.get(), &ConnectionsCubit::stateChanged, &window, tryOpen);
        QObject::connect(&window, &TarvikApp::ready, &window, tryOpen);
    }
    // The delay counts from here, not from the window becoming ready. Text that is not a number
    // converts to 0.
    if (parser.isSet(screenshot))
        scheduleScreenshot(&window, parser.value(screenshot), parser.value(screenshotDelay).toInt());

    const int rc = app.exec();
    // Session threads end before anything they use is torn down: every
    // session is closed, its thread joined, and the objects let go.
    sessions->shutdown();
    // The event loop has ended, so objects marked with `deleteLater` would otherwise wait; a null
    // receiver means those of every object in this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GgufInferenceEngine::stopAllWorkers();
    // Comes after the sessions and workers have stopped, so that what they logged on the way out
    // is included.
    withAppLog([](AppLog& log) { log.flushPendingWrites(); });
    // The window's place and the last tabs are on disk before the process ends.
    waitForBackgroundWrites();
    return rc;
}
