// Several sessions at once against a real OpenSSH server
// (tests/scripts/with_sshd.sh): each keeps its own output, and the manager's
// shutdown leaves no session thread behind.
#include "app/app_routes.h"
#include "core/async/fire_and_forget.h"
#include "core/database/app_database_factory.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include <QRegularExpression>

using namespace tarvik;
using namespace tarvik::test;

class TestSessionManagerSsh : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    SshdFixture m_sshd;
    // One store serves both sessions through the wiring. It is built in initTestCase, because its
    // database factory needs the platform that resetServices returns.
    std::shared_ptr<SqliteHostKeyStore> m_hostKeys;

    // Both sessions get the same server and account from the fixture's environment and differ in
    // name alone, so output that turns up in the wrong session was mixed up on the client side.
    static ConnectionProfile profile(const QString& name)
    {
        ConnectionProfile p;
        p.name = name;
        p.host = SshdFixture::env("TARVIK_SSH_HOST");
        p.port = SshdFixture::port();
        p.username = SshdFixture::env("TARVIK_SSH_USER");
        p.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        return p;
    }
    // The rows on screen (below the scrollback).
    static QString screen(TerminalSession* s)
    {
        QString all;
        for (int row = 0; row < s->emulator()->visibleRows(); ++row)
            all += s->emulator()->lineText(s->emulator()->lineCount() - s->emulator()->visibleRows() + row) + QLatin1Char('\n');
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions of the whole class, so a machine without
        // the fixture reports a skip and not a failure.
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
        auto platform = resetServices(m_dir.path());
        m_hostKeys = std::make_shared<SqliteHostKeyStore>(std::make_shared<AppDatabaseFactory>(platform));
        QVERIFY(m_sshd.start());
    }

    void twoSessionsKeepTheirOwnOutputAndShutdownJoins()
    {
        TerminalSessionWiring wiring;
        wiring.hostKeys = m_hostKeys;
        auto manager = makeSessionManager(wiring);
        const int a = manager->open(profile(QStringLiteral("first")));
        const int b = manager->open(profile(QStringLiteral("second")));
        QCOMPARE(manager->displayName(b), QStringLiteral("second"));
        // The asker has to be in place before connect, which may ask about the server's key. The
        // lambda captures nothing, so its coroutine does not depend on the closure staying alive.
        for (int id : {a, b})
            manager->session(id)->setHostKeyAsker(
                [](HostKeyQuestion) -> QCoro::Task<HostKeyAnswer> { co_return HostKeyAnswer{true, false}; });
        // Both connects are started without waiting, so the two sign-ins overlap. Awaiting the
        // first would bring the sessions up one after the other.
        startDetached(manager->connect(a));
        startDetached(manager->connect(b));
        QTRY_COMPARE_WITH_TIMEOUT(manager->liveCount(), 2, 20000);
        // This gives the final check for zero its meaning: the counter does see the session
        // threads while they run.
        QVERIFY(SshPtyService::unjoinedThreads() >= 2);
        // The remote shell does the sum, so ALPHA-42 can come only from the command's output. The
        // echo of the typed line shows ALPHA-$((6*7)) and does not match.
        manager->session(a)->service()->write(QStringLiteral("echo ALPHA-$((6*7))\r"));
        manager->session(b)->service()->write(QStringLiteral("echo BETA-$((5*5))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(a)).contains(QStringLiteral("ALPHA-42")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(b)).contains(QStringLiteral("BETA-25")), 10000);
        // Text that is missing might just be late, so stray output gets 200 ms to arrive before
        // the checks that it is absent.
        spin(200);
        QVERIFY(!screen(manager->session(a)).contains(QStringLiteral("BETA")));
        QVERIFY(!screen(manager->session(b)).contains(QStringLiteral("ALPHA")));
        QVERIFY(!manager->session(a)->context().recentOutput().contains(QStringLiteral("BETA")));

        // A long output arrives whole (more than a round of reads and more
        // than the channel's first window), also while the session runs in
        // the background and when it comes to the front half way.
        manager->setShown({b});
        QVERIFY(manager->session(a)->isBackground());
        // 20000 lines of up to 44 bytes make about 870 kB, far more than the screen holds, so the
        // end marker shows only once the whole stream has been worked through.
        manager->session(a)->service()->write(QStringLiteral("seq -f 'line %g with some text to make it longer' 20000; echo END-$((3*3))\r"));
        // Under way (the screen shows only its last rows).
        const QRegularExpression numbered(QStringLiteral("line \\d+ with"));
        // The pattern asks for digits, so the echoed command with its "line %g with" does not
        // count as output.
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(a)).contains(numbered), 10000);
        manager->setShown({a});
        QVERIFY(!manager->session(a)->isBackground());
        QVERIFY(manager->session(b)->isBackground());
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(a)).contains(QStringLiteral("END-9")), 20000);
        const QString last = screen(manager->session(a));
        // This check must come first: indexOf gives -1 for missing text, and -1 would pass the
        // order check below.
        QVERIFY(last.indexOf(QStringLiteral("line 19999 with")) >= 0);
        QVERIFY(last.indexOf(QStringLiteral("line 19999 with")) < last.indexOf(QStringLiteral("line 20000 with")));
        // In the background from the start to the end.
        manager->setShown({b});
        // The new words "back" and "DONE" keep rows left over from the previous run from
        // satisfying the checks.
        manager->session(a)->service()->write(QStringLiteral("seq -f 'back %g with some text to make it longer' 20000; echo DONE-$((4*4))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(a)).contains(QStringLiteral("DONE-16")), 20000);
        QVERIFY(screen(manager->session(a)).contains(QStringLiteral("back 20000 with")));

        // Closing one leaves the other live.
        await(manager->close(a));
        QCOMPARE(manager->liveCount(), 1);
        manager->session(b)->service()->write(QStringLiteral("echo STILL-$((2+2))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screen(manager->session(b)).contains(QStringLiteral("STILL-4")), 10000);

        // Session b is still connected here, so shutdown has to end a running session. The counts
        // are compared at once, without a retry, so its thread must be joined by the time shutdown
        // returns.
        manager->shutdown();
        QCOMPARE(manager->count(), 0);
        QCOMPARE(SshPtyService::unjoinedThreads(), 0);
    }
};

QTEST_MAIN(TestSessionManagerSsh)
#include "test_session_manager_ssh.moc"
