/*
 * Checks that failures nobody catches reach the log store, whether they come from Qt messages,
 * detached coroutines or queued calls, and that they get the right level and tag. initTestCase()
 * connects one store to the log and installs the hooks once for all tests. init() empties that
 * store before each test, so the first entry is the one the test caused.
 */
#include "core/async/fire_and_forget.h"
#include "core/error/app_error.h"
#include "core/error/error_hooks.h"
#include "core/logging/app_log.h"
#include "features/logs/data/log_store.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Waits on a timer before it throws, so the exception comes out of the event loop after the
// starting call has returned, when no caller is left to catch it.
QCoro::Task<int> failingLater()
{
    QTimer timer;
    timer.start(1);
    co_await timer;
    throw AppError(QStringLiteral("async failure"));
}
} // namespace

class TestErrorHooks : public QObject {
    Q_OBJECT
    std::shared_ptr<LogStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        resetServices(std::nullopt);
        // Needs resetServices() to have run, because locate() looks up the platform service the
        // store is built on.
        m_store = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_store);
        installAppLog(m_store);
        installErrorHooks();
    }
    void init()
    {
        tarvik::test::await(m_store->clearLogs());
        // The last crash is cleared separately from the entries. One left over would make the
        // hasCrash() checks pass or fail for the wrong reason.
        tarvik::test::await(m_store->clearLastCrash());
    }

    void criticalToolkitMessageBecomesErrorEntry()
    {
        // Has to be announced before the call. Qt Test fails the test if the message never reaches
        // its own handler, so the hooks must pass it on.
        QTest::ignoreMessage(QtCriticalMsg, "layout exploded");
        qCritical("layout exploded");
        QCOMPARE(m_store->entries().size(), 1);
        const LogEntry e = m_store->entries().first();
        QCOMPARE(e.level, LogLevel::error);
        QCOMPARE(e.tag, toolkitLogTag);
        QCOMPARE(e.message, QStringLiteral("layout exploded"));
    }

    void warningsAreNotLogged()
    {
        QTest::ignoreMessage(QtWarningMsg, "just a warning");
        qWarning("just a warning");
        QVERIFY(m_store->entries().isEmpty());
    }

    void closedTransportIsAWarningNotACrash_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("by text") << false;
        QTest::newRow("by type") << true;
    }
    // Two ways lead to the same warning: the exception's type, whatever its text says, or a plain
    // AppError whose text tells that the transport is closed.
    void closedTransportIsAWarningNotACrash()
    {
        QFETCH(bool, typed);
        if (typed)
            handleUncaughtAsyncError(std::make_exception_ptr(TransportClosedError(QStringLiteral("channel gone"))));
        else
            handleUncaughtAsyncError(
                std::make_exception_ptr(AppError(QStringLiteral("Bad state: Transport is closed"))));
        QVERIFY(!m_store->hasCrash());
        QCOMPARE(m_store->entries().size(), 1);
        const LogEntry e = m_store->entries().first();
        QCOMPARE(e.level, LogLevel::warning);
        QCOMPARE(e.tag, QStringLiteral("SSH"));
        QVERIFY(e.message.startsWith(QStringLiteral("SSH transport closed during cleanup: ")));
    }

    void detachedCoroutineFailureIsRecordedAsCrash()
    {
        startDetached(failingLater());
        QTRY_VERIFY(m_store->hasCrash());
        QCOMPARE(m_store->lastCrash()->message, QStringLiteral("async failure"));
        // The stack trace captured at the throw makes it into the details.
        QVERIFY(m_store->lastCrash()->details->contains(QStringLiteral("Stack trace:\n#0")));
    }

    void queuedCallFailureIsRecordedAsCrash()
    {
        QObject context;
        // The call runs from the event loop, so the throw happens while QTRY_VERIFY polls, and
        // context must live until then. A standard exception is used to show that recording is not
        // limited to AppError.
        invokeLater(&context, [] { throw std::runtime_error("queued failure"); });
        QTRY_VERIFY(m_store->hasCrash());
        QCOMPARE(m_store->lastCrash()->message, QStringLiteral("queued failure"));
    }

    void toolkitErrorWithTrace()
    {
        reportToolkitError(QStringLiteral("paint failed"), QStringLiteral("#0 paint"));
        QCOMPARE(m_store->entries().first().details.value(), QStringLiteral("#0 paint"));
        QCOMPARE(m_store->entries().first().tag, toolkitLogTag);
    }
};

QTEST_GUILESS_MAIN(TestErrorHooks)
#include "test_error_hooks.moc"
