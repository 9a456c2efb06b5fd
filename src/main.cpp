/*
 * Command-line options are read first, because the data directory must be settled before the
 * services are built. The services then come up to completion, followed by the error hooks, the
 * log and the main window. Work that needs the finished window, such as choosing a destination or
 * taking a screenshot, is queued as callbacks that run from the event loop. The log is flushed
 * once that loop ends.
 */
#include "core/async/fire_and_forget.h"
#include "core/di/configure_dependencies.h"
#include "core/di/service_locator.h"
#include "core/error/error_hooks.h"
#include "core/error/fatal_signal_handler.h"
#include "core/platform/windows_platform_driver.h"
#include "features/logs/data/log_store.h"
#include "core/presentation/navigator.h"
#include "features/home/presentation/home_page.h"
#include "features/connections/presentation/connections_cubit.h"
#include "tarvik_app.h"
#include "tarvik_application.h"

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
    // The window is the timer's context object, so the callback is dropped if the window is
    // destroyed first.
    QTimer::singleShot(delayMs, window, [window, file] {
        const QPixmap shot = window->grab();
        if (!shot.save(file, "PNG"))
            std::fprintf(stderr, "Could not save screenshot to %s\n", qPrintable(file));
        // This runs after a failed save too, and the exit code stays 0; only stderr tells the
        // difference.
        QCoreApplication::quit();
    });
}
}

int main(int argc, char** argv)
{
    TarvikApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tarvik: SSH terminal with an AI assistant"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Keep every application file in <dir>."), QStringLiteral("dir"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window as PNG to <file> after the first frame, then quit."),
                                        QStringLiteral("file"));
    const QCommandLineOption screenshotDelay(QStringLiteral("screenshot-delay"),
                                             QStringLiteral("Milliseconds to wait before the screenshot (default 400)."),
                                             QStringLiteral("ms"), QStringLiteral("400"));
    const QCommandLineOption destination(QStringLiteral("destination"),
                                         QStringLiteral("Open on destination <name>: Hosts, AI, Settings or Logs."),
                                         QStringLiteral("name"));
    parser.addOptions({dataDir, screenshot, screenshotDelay, destination});
    // Ends the process here for --help, --version or an unknown option, so nothing below has run
    // by then.
    parser.process(app);

    if (parser.isSet(dataDir))
        PlatformDriverFactory::setStorageOverride(QDir(parser.value(dataDir)).absolutePath());

    // Blocks until the coroutine finishes while still processing events, which is why the
    // application object must already exist.
    QCoro::waitFor(configureDependencies());

    installErrorHooks();
    if (auto dir = PlatformDriverFactory::create()->storageDirectoryNow())
        installFatalSignalHandler(*dir);

    auto logStore = locate<LogStore>();
    logStore->info(QStringLiteral("Application started"), QStringLiteral("SYSTEM"));
    ServiceLocator::instance().registerLazySingleton<ConnectionsCubit>(
        [] { return std::make_shared<ConnectionsCubit>(locate<ConnectionRepository>()); });

    TarvikApp window;
    window.show();
    if (parser.isSet(destination)) {
        // The position in this list is the index given to select(), so the order must match the
        // home page's. "AI" is lower-cased to "ai" and gives 1; an unknown name gives -1 and
        // leaves the page as it is.
        const QStringList names{QStringLiteral("hosts"), QStringLiteral("ai"), QStringLiteral("settings"),
                                QStringLiteral("logs")};
        const int index = names.indexOf(parser.value(destination).toLower());
        QObject::connect(&window, &TarvikApp::ready, &window, [&window, index] {
            if (auto* home = qobject_cast<HomePage*>(window.navigator()->topPage()); home && index >= 0)
                home->select(index);
        });
    }
    if (parser.isSet(screenshot))
        scheduleScreenshot(&window, parser.value(screenshot), parser.value(screenshotDelay).toInt());

    const int rc = app.exec();
    // The log store is declared before the window, so this pointer outlives it.
    logStore->flushPendingWrites();
    return rc;
}
