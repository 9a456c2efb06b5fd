#include "core/logging/app_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace tarvik {

namespace {
struct Installed {
    std::mutex mutex;
    std::weak_ptr<AppLog> log;
    QThread* thread = nullptr;
};

Installed& installed()
{
    static Installed i;
    return i;
}

void runGuarded(const std::function<void(AppLog&)>& write, const std::shared_ptr<AppLog>& log)
{
    try {
        write(*log);
    } catch (...) {
        // Logging must never turn into a second failure.
    }
}
} // namespace

void installAppLog(std::weak_ptr<AppLog> log)
{
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.log = std::move(log);
    i.thread = QThread::currentThread();
}

void withAppLog(std::function<void(AppLog&)> write)
{
    auto& i = installed();
    std::weak_ptr<AppLog> weak;
    QThread* thread = nullptr;
    {
        std::lock_guard lock(i.mutex);
        weak = i.log;
        thread = i.thread;
    }
    if (QThread::currentThread() == thread) {
        if (auto log = weak.lock())
            runGuarded(write, log);
        return;
    }
    // The log lives on its own thread; a worker's entry is queued there. The
    // application object is the context: it lives on that thread and, once
    // it is gone, nothing is delivered.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != thread)
        return;
    QMetaObject::invokeMethod(
        app,
        [weak, write = std::move(write)] {
            if (auto log = weak.lock())
                runGuarded(write, log);
        },
        Qt::QueuedConnection);
}

namespace applog {
void info(const QString& message, const QString& tag)
{
    withAppLog([message, tag](AppLog& log) { log.info(message, tag); });
}

void warning(const QString& message, const QString& tag, const std::optional<QString>& details)
{
    withAppLog([message, tag, details](AppLog& log) { log.warning(message, tag, details); });
}

void error(const QString& message, const QString& tag, const std::optional<QString>& details)
{
    withAppLog([message, tag, details](AppLog& log) { log.error(message, tag, details); });
}
} // namespace applog

} // namespace tarvik
