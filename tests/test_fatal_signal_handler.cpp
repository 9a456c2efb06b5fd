/*
 * Starts its own binary as a child that crashes on purpose, then reads the crash record the way
 * the next run of the program would. main() therefore has two roles: with --crash-child, a
 * directory and a mode it installs the handler and crashes, otherwise it runs the tests. The
 * record passes from child to parent through the temporary directory.
 */
#include "core/error/fatal_signal_handler.h"
#include "features/logs/data/log_store.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdint>
#include <cstring>

using namespace tarvik;
using namespace tarvik::test;

class TestFatalSignalHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crashFileIsReadBackByTheNextProcess_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("segfault") << "segv"
                                  << "Fatal signal SIGSEGV";
        QTest::newRow("abort") << "abort"
                               << "Fatal signal SIGABRT";
        // Running out of stack ends in a memory fault as well, so the expected signal is the same
        // as for a bad write.
        QTest::newRow("stack overflow") << "overflow"
                                        << "Fatal signal SIGSEGV";
    }
    void crashFileIsReadBackByTheNextProcess()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), dir.path(), mode});
        QVERIFY(child.waitForFinished(20000));
        // The child must die from the signal itself; a handler that ended the process with an
        // ordinary exit would fail here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        LogStore store(std::make_shared<FakePlatform>(dir.path()));
        await(store.init());
        QVERIFY(store.hasCrash());
        const LogEntry crash = *store.lastCrash();
        QCOMPARE(crash.message, message);
        QCOMPARE(crash.tag, QStringLiteral("CRASH"));
        QCOMPARE(crash.level, LogLevel::crash);
        QVERIFY(crash.details->startsWith(QStringLiteral("Crash: ") + message));
        QVERIFY(crash.details->contains(QStringLiteral("Stack trace:\n#0 0x")));
        // The time written from inside the handler is the local wall time.
        QVERIFY(qAbs(crash.timestampMicros - QDateTime::currentMSecsSinceEpoch() * 1000) < 60'000'000);
    }
};

namespace {
// Unbounded as far as the compiler can tell; overflows the stack.
int recurse(int depth, int limit)
{
    // Volatile keeps the 4096 bytes in every frame, so the stack fills up quickly.
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth == limit)
        return 0;
    // The addition after the call leaves work for the way back, which keeps the recursion from
    // being turned into a loop.
    return recurse(depth + 1, limit) + pad[0];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        installFatalSignalHandler(QString::fromLocal8Bit(argv[2]));
        const QByteArray mode(argv[3]);
        if (mode == "segv") {
            // A real fault on an unmapped page (not null: a sanitizer build
            // would report a null store itself instead of faulting).
            volatile std::uintptr_t unmapped = 16;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        } else if (mode == "abort") {
            std::abort();
        } else {
            // argc is 4 in this branch, so the limit is -1, and a depth counting up from 0 does
            // not meet it before the stack runs out.
            return recurse(0, argc == 4 ? -1 : 0);
        }
        // Reached if the write did not end the process. The parent then sees a normal exit and
        // fails its exitStatus() check.
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestFatalSignalHandler t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_fatal_signal_handler.moc"
