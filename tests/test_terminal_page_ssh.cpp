/*
 * Drives real terminal pages inside a live navigator window by clicking dialogs, sending shell
 * input and polling the terminal's recent output until the expected state shows. The tests share
 * one host key store, one navigator and one sshd fixture, and Qt Test runs them in declaration
 * order. A key trusted in the first test is therefore already known to the later ones, which still
 * accept the host key dialog if it appears. Waits are polled with timeouts because connecting,
 * shell output and page deletion all finish through the event loop.
 */
#include "app/app_routes.h"
// The terminal screen against a real OpenSSH server (tests/scripts/with_sshd.sh):
// trust on first use through the dialog, stored in the real repository.
#include "core/async/fire_and_forget.h"
#include "core/database/app_database_factory.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "core/util/known_secrets.h"
#include "features/connections/data/sqlite_connection_repository.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/host_key_dialog.h"
#include "features/terminal/presentation/password_insert_sheet.h"
#include "features/terminal/presentation/server_prompts_dialog.h"
#include "features/terminal/presentation/terminal_page.h"
#include "fixed_security_settings.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QPushButton>

using namespace tarvik;
using namespace tarvik::test;

class TestTerminalPageSsh : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    SshdFixture m_sshd;
    std::shared_ptr<SqliteConnectionRepository> m_repo;
    std::shared_ptr<SqliteHostKeyStore> m_hostKeys;
    // Declared last, so it is destroyed first: the window and any page left in it go before the
    // stores, the fixture and the temporary directory.
    std::unique_ptr<Navigator> m_nav;

    // Builds a fresh copy from the environment on each call, so a test can change its own profile
    // without affecting the others.
    ConnectionProfile profile() const
    {
        ConnectionProfile p;
        p.name = QStringLiteral("test");
        p.host = SshdFixture::env("TARVIK_SSH_HOST");
        p.port = SshdFixture::port();
        p.username = SshdFixture::env("TARVIK_SSH_USER");
        p.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        return p;
    }
    // Returns while the push and the connection are still under way, so callers must wait on
    // connectionState() before writing. The pointer dangles once back() has led to the page's
    // deletion.
    TerminalPage* openPage()
    {
        TerminalSessionWiring wiring;
        wiring.hostKeys = m_hostKeys;
        auto* page = new TerminalPage(profile(), terminalSessionServices(wiring));
        startDetached(m_nav->push(page));
        return page;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip raised here makes Qt Test skip all the test functions, not just this setup.
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
        auto platform = resetServices(m_dir.path());
        auto database = std::make_shared<AppDatabaseFactory>(platform);
        m_repo = std::make_shared<SqliteConnectionRepository>(database, std::make_shared<FakeCredentialStore>());
        m_hostKeys = std::make_shared<SqliteHostKeyStore>(database);
        ServiceLocator::instance().registerSingleton<ConnectionRepository>(m_repo);
        AppTokens::apply(*qApp);
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(1000, 700);
        // The window has to be shown for the simulated clicks and the keyboard focus check to
        // work.
        m_nav->show();
        // An empty page at the bottom of the stack gives back() something to return to from a
        // terminal page.
        m_nav->setHome(new QWidget());
        QVERIFY(m_sshd.start());
    }

    void trustOnFirstUseThenConnectWithoutAsking()
    {
        // Host keys are looked up by host and port together: host "box" with port 2222 gives
        // "box:2222".
        const QString hostPort = QStringLiteral("%1:%2").arg(profile().host).arg(profile().port);
        TerminalPage* page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->findChild<HostKeyDialog*>(), 15000);
        QTest::mouseClick(m_nav->findChild<HostKeyDialog*>()->trustButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->connectionState(), PtyConnectionState::connected, 15000);
        // Comparing with a filled optional means that a missing entry fails the check too.
        QCOMPARE(await(m_hostKeys->hostKeyFor(hostPort)),
                 std::optional<QString>(SshdFixture::md5Fingerprint(QStringLiteral("A"), QStringLiteral("ed25519"))));
        // The remote shell has to do the sum: the echoed command line contains only
        // "page-$((6*7))", so "page-42" can come only from its execution.
        page->service()->write(QStringLiteral("echo page-$((6*7))\n"));
        QTRY_VERIFY_WITH_TIMEOUT(page->context().recentOutput().contains(QStringLiteral("page-42")), 10000);
        QVERIFY(m_nav->back()); // disconnect
        // Waits until the first page is really gone, so that the second connection starts without
        // it.
        QTRY_VERIFY(m_nav->findChild<TerminalPage*>() == nullptr);

        TerminalPage* again = openPage();
        QTRY_COMPARE_WITH_TIMEOUT(again->connectionState(), PtyConnectionState::connected, 15000);
        // Checked only after connecting: SSH settles the host key before login, so a dialog would
        // have had its chance to appear by now.
        QVERIFY(!m_nav->findChild<HostKeyDialog*>());
        // The remote shell leaving shows the closed state and the message.
        again->service()->write(QStringLiteral("exit\n"));
        QTRY_COMPARE_WITH_TIMEOUT(again->connectionState(), PtyConnectionState::closed, 10000);
        QVERIFY(m_nav->snackBarText().startsWith(QStringLiteral("Connection closed")));
    }

    // The saved password typed at a real prompt of the remote shell: exactly
    // the password and one line feed, nothing when the offer is declined.
    void savedPasswordAtARealPrompt()
    {
        SecuritySettings s;
        s.allowSavedPasswordForSudo = true;
        TerminalSessionWiring wiring;
        wiring.hostKeys = m_hostKeys;
        wiring.securitySettings = std::make_shared<FixedSecuritySettings>(s);
        auto* page = new TerminalPage(profile(), terminalSessionServices(wiring));
        startDetached(m_nav->push(page));
        // Either outcome ends the wait: a key stored by the earlier test connects directly, while
        // running this test alone brings up the dialog first.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->connectionState() == PtyConnectionState::connected || m_nav->findChild<HostKeyDialog*>(), 15000);
        if (auto* dialog = m_nav->findChild<HostKeyDialog*>())
            QTest::mouseClick(dialog->trustButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->connectionState(), PtyConnectionState::connected, 15000);
        // Typed at the shell's prompt, as a person would: what a shell does
        // with input typed ahead of its start is not what is tested here.
        QTRY_VERIFY2_WITH_TIMEOUT(page->context().recentOutput().trimmed().endsWith(QLatin1Char('$')),
                                  qPrintable(page->context().recentOutput().right(400)), 15000);
        // The remote read prints a sudo-like prompt without echoing input, then shows what it
        // received between brackets, so extra characters would be visible: "abc" gives "got[abc]".
        // The doubled backslash leaves \n for the remote printf, while the final line feed submits
        // the command.
        const QString ask = QStringLiteral("read -r -s -p '[sudo] password for %1: ' pw; echo; printf 'got[%s]\\n' "
                                           "\"$pw\"\n")
                                .arg(profile().username);
        page->service()->write(ask);
        // On a failure, the screen's recent output says what the shell did.
        QTRY_VERIFY2_WITH_TIMEOUT(m_nav->findChild<PasswordInsertSheet*>(),
                                  qPrintable(page->context().recentOutput().right(400)), 10000);
        m_nav->findChild<PasswordInsertSheet*>()
            ->findChild<QPushButton*>(QStringLiteral("InsertSavedPassword"))
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            page->context().recentOutput().contains(QStringLiteral("got[%1]").arg(profile().password)), 10000);

        page->service()->write(ask);
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->findChild<PasswordInsertSheet*>(), 10000);
        m_nav->findChild<PasswordInsertSheet*>()->findChild<QPushButton*>(QStringLiteral("NotNow"))->click();
        QTRY_VERIFY(!page->passwordOfferOpen());
        // The same read is still waiting here. Had declining sent even a line feed, read would
        // have ended with an empty value and printed "got[]" instead of "got[typed]".
        page->service()->write(QStringLiteral("typed\n"));
        QTRY_VERIFY_WITH_TIMEOUT(page->context().recentOutput().contains(QStringLiteral("got[typed]")), 10000);
        // QPointer turns null when the page is deleted, so the loop can stop early and the last
        // check never touches a dead object.
        QPointer<TerminalPage> gone(page);
        QVERIFY(m_nav->back());
        for (int i = 0; i < 100 && gone; ++i)
            spin(50);
        QVERIFY(!gone);
    }

    // A server's one-time-code question, end to end: an in-window form that
    // says the server asks, the answer hidden while typed, the session
    // connected once it is accepted; the typed code is a secret from then on.
    void serverQuestionsAskedInTheWindow()
    {
        if (!SshdFixture::kbdAvailable())
            QSKIP("pam_wrapper is not installed");
        QVERIFY(m_sshd.start(QStringLiteral("KBD")));
        // Brings the default server back on every later return, including those made by a failed
        // check, so the KBD mode does not outlast this test.
        auto restart = qScopeGuard([this] { m_sshd.start(); });
        ConnectionProfile p = profile();
        // Logs in by key with the saved password cleared, leaving the one-time code to be typed
        // into the form.
        p.authMethod = AuthMethod::privateKey;
        p.password.clear();
        p.privateKeyPath = SshdFixture::env("TARVIK_SSH_KEYS") + QStringLiteral("/openssh");
        TerminalSessionWiring wiring;
        wiring.hostKeys = m_hostKeys;
        auto* page = new TerminalPage(p, terminalSessionServices(wiring));
        startDetached(m_nav->push(page));
        // The host key question, if there is one, comes before authentication, so it must be
        // answered before the server's prompts can appear.
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->findChild<ServerPromptsDialog*>() || m_nav->findChild<HostKeyDialog*>(),
                                 15000);
        if (auto* dialog = m_nav->findChild<HostKeyDialog*>())
            QTest::mouseClick(dialog->trustButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->findChild<ServerPromptsDialog*>(), 15000);
        auto* form = m_nav->findChild<ServerPromptsDialog*>();
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
                 QStringLiteral("The server %1@%2 asks").arg(p.username, p.host));
        QVERIFY(form->findChild<QLabel*>(QStringLiteral("ServerPromptsOrigin"))->text().contains(
            QStringLiteral("not from Tarvik")));
        // A mismatch returns from the test, which keeps the [0] accesses below in range.
        QCOMPARE(form->inputs().size(), 1);
        QCOMPARE(form->inputs()[0]->echoMode(), QLineEdit::Password);
        QTRY_COMPARE(QApplication::focusWidget(), form->inputs()[0]);
        // Optional picture, taken before the code is typed; its result does not affect the test.
        if (!qEnvironmentVariableIsEmpty("TARVIK_SCREENSHOT_DIR"))
            m_nav->grab().save(qEnvironmentVariable("TARVIK_SCREENSHOT_DIR") + QStringLiteral("/server-prompts.png"));
        const QString code = SshdFixture::env("TARVIK_SSH_KBD_CODE");
        QTest::keyClicks(form->inputs()[0], code);
        QTest::keyClick(form->inputs()[0], Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->connectionState(), PtyConnectionState::connected, 15000);
        // The submitted code must now be replaced wherever redact() meets it: with code "123",
        // "code 123" becomes "code [redacted: server answer]".
        QCOMPARE(KnownSecrets::redact(QStringLiteral("code ") + code), QStringLiteral("code [redacted: server answer]"));
        QPointer<TerminalPage> gone(page);
        QVERIFY(m_nav->back());
        for (int i = 0; i < 100 && gone; ++i)
            spin(50);
        QVERIFY(!gone);
    }

    void cleanupTestCase() { m_sshd.stop(); }
};

// Creates the QApplication that the widgets and qApp rely on, then runs the slots. The moc include
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestTerminalPageSsh)
#include "test_terminal_page_ssh.moc"
