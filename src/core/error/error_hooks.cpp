/*
 * Routes Qt messages, toolkit errors and exceptions that escaped asynchronous code into the
 * installed application log. Each path copies its texts into a lambda and hands it to withAppLog,
 * which runs it at once on the log's own thread and queues it from other threads. The two toolkit
 * paths print the text before they log it, so it can be seen even when no log is installed.
 */
#include "core/error/error_hooks.h"

#include "core/async/uncaught_error_hook.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"

#include <QCoreApplication>

#include <cstdio>

namespace tarvik {

namespace {
QtMessageHandler g_previousHandler = nullptr;
thread_local bool t_inHook = false;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    // Writing the entry may itself raise a critical Qt message on this thread. It has been printed
    // above, and the flag keeps it from entering the log again without end.
    if (t_inHook)
        return;
    t_inHook = true;
    try {
        // A fatal message ends the process: on the log's own thread the entry
        // and everything pending are written before that.
        withAppLog([message, fatal = type == QtFatalMsg](AppLog& log) {
            log.error(message, toolkitLogTag);
            if (fatal)
                log.flushPendingWrites();
        });
    } catch (...) {}
    t_inHook = false;
}
} // namespace

void reportToolkitError(const QString& message, const std::optional<QString>& stackTrace)
{
    std::fprintf(stderr, "[Toolkit] %s\n", qPrintable(message));
    if (stackTrace && !stackTrace->isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(*stackTrace));
    try {
        std::optional<QString> details;
        if (stackTrace && !stackTrace->isEmpty())
            details = stackTrace;
        withAppLog([message, details](AppLog& log) { log.error(message, toolkitLogTag, details); });
    } catch (...) {}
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
        // An exception of another type that carries this text also counts as a closed transport,
        // so it becomes a warning and not a crash.
        if (text.contains(QLatin1String("Transport is closed")))
            transportClosed = true;
        withAppLog([text, trace, transportClosed](AppLog& s) {
            if (transportClosed)
                s.warning(QStringLiteral("SSH transport closed during cleanup: ") + text, QStringLiteral("SSH"), trace);
            else
                s.recordCrash(text, trace);
        });
    } catch (...) {}
}

void installErrorHooks()
{
    // Run this once: a second call would get messageHandler back as the previous handler, which
    // would then call itself endlessly.
    g_previousHandler = qInstallMessageHandler(messageHandler);
    setUncaughtErrorHook(handleUncaughtAsyncError);
}

} // namespace tarvik
