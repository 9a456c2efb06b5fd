#include "core/error/error_hooks.h"

#include "core/async/uncaught_error_hook.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "features/logs/data/log_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>

namespace tarvik {

namespace {
QtMessageHandler g_previousHandler = nullptr;
thread_local bool t_inHook = false;

std::shared_ptr<LogStore> logStoreOrNull()
{
    auto& locator = ServiceLocator::instance();
    if (!locator.isRegistered<LogStore>())
        return nullptr;
    return locator.get<LogStore>();
}

// The log store lives on the UI thread; messages from other threads are
// queued there.
void onLogThread(std::function<void(LogStore&)> fn)
{
    auto store = logStoreOrNull();
    if (!store)
        return;
    if (QThread::currentThread() == store->thread()) {
        fn(*store);
        return;
    }
    std::weak_ptr<LogStore> weak = store;
    QMetaObject::invokeMethod(store.get(), [weak, fn] {
        if (auto s = weak.lock())
            fn(*s);
    }, Qt::QueuedConnection);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    if (t_inHook)
        return;
    t_inHook = true;
    try {
        onLogThread([message](LogStore& s) { s.error(message, toolkitLogTag); });
        if (type == QtFatalMsg) {
            if (auto s = logStoreOrNull(); s && QThread::currentThread() == s->thread())
                s->flushPendingWrites();
        }
    } catch (...) {
    }
    t_inHook = false;
}
}

void reportToolkitError(const QString& message, const std::optional<QString>& stackTrace)
{
    std::fprintf(stderr, "[Toolkit] %s\n", qPrintable(message));
    if (stackTrace && !stackTrace->isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(*stackTrace));
    try {
        std::optional<QString> details;
        if (stackTrace && !stackTrace->isEmpty())
            details = stackTrace;
        onLogThread([message, details](LogStore& s) { s.error(message, toolkitLogTag, details); });
    } catch (...) {
    }
}

void handleUncaughtAsyncError(std::exception_ptr error)
{
    try {
        QString text;
        QString trace;
        bool transportClosed = false;
        try {
            std::rethrow_exception(error);
        } catch (const TransportClosedError& e) {
            text = e.message();
            trace = e.stackTrace();
            transportClosed = true;
        } catch (const std::exception& e) {
            text = errorText(e);
            trace = errorStackTrace(e);
        } catch (...) {
            text = QStringLiteral("Unknown error");
        }
        if (text.contains(QLatin1String("Transport is closed")))
            transportClosed = true;
        onLogThread([text, trace, transportClosed](LogStore& s) {
            if (transportClosed)
                s.warning(QStringLiteral("SSH transport closed during cleanup: ") + text, QStringLiteral("SSH"),
                          trace);
            else
                s.recordCrash(text, trace);
        });
    } catch (...) {
    }
}

void installErrorHooks()
{
    g_previousHandler = qInstallMessageHandler(messageHandler);
    setUncaughtErrorHook(handleUncaughtAsyncError);
}

} // namespace tarvik
