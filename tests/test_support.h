#pragma once

#include "fake_clipboard_service.h"
#include "fake_clock.h"
#include "fake_credential_store.h"

#include "core/di/service_locator.h"
#include "core/platform/abstract_platform_service.h"
#include "core/preferences/preferences_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

#include <csignal>

namespace tarvik::test {

// While alive, no file of this process can grow past `bytes`: a write beyond
// that fails with EFBIG, as writes on a full disk fail with ENOSPC (the
// kernel's signal for it is ignored). Works without root, for every store.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 16)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Platform driver over a directory of the test's choosing.
class FakePlatform : public AbstractPlatformService {
public:
    explicit FakePlatform(std::optional<QString> dir, bool desktop = true, bool mobile = false)
        : m_dir(std::move(dir)),
          m_desktop(desktop),
          m_mobile(mobile)
    {}
    QCoro::Task<std::optional<QString>> getStorageDirectory() override
    {
        ++calls;
        // QCoro 0.8 moves from a non-const lvalue given to co_return: copy.
        std::optional<QString> copy = m_dir;
        co_return copy;
    }
    bool isDesktop() const override { return m_desktop; }
    bool isMobile() const override { return m_mobile; }
    int calls = 0;

private:
    std::optional<QString> m_dir;
    bool m_desktop;
    bool m_mobile;
};

// Fresh locator and preferences, with a fake platform over `dir`.
inline std::shared_ptr<FakePlatform> resetServices(std::optional<QString> dir, bool desktop = true)
{
    ServiceLocator::instance().reset();
    PreferencesStore::resetShared();
    auto platform = std::make_shared<FakePlatform>(std::move(dir), desktop);
    ServiceLocator::instance().registerSingleton<AbstractPlatformService>(platform);
    ServiceLocator::instance().registerSingleton<ClipboardService>(std::make_shared<FakeClipboardService>());
    return platform;
}

// The clipboard resetServices registered.
inline std::shared_ptr<FakeClipboardService> fakeClipboard()
{
    return std::static_pointer_cast<FakeClipboardService>(locate<ClipboardService>());
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

namespace detail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error, bool& done)
{
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
} // namespace detail

// Blocks on a coroutine, running the event loop, and returns its value or
// rethrows its exception (QCoro::waitFor hangs when the task throws).
template<typename T>
T await(QCoro::Task<T>&& task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    detail::capture<T>(std::move(task), out, error, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

inline void await(QCoro::Task<>&& task)
{
    std::exception_ptr error;
    bool done = false;
    detail::captureVoid(std::move(task), error, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (error)
        std::rethrow_exception(error);
}

// Runs the event loop until `cond` holds or `ms` milliseconds have passed;
// whether it held. For conditions another thread makes true.
inline bool waitFor(const std::function<bool()>& cond, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tarvik::test
