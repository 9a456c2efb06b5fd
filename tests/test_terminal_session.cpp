#include "core/async/fire_and_forget.h"
#include "core/logging/app_log.h"
#include "core/util/known_secrets.h"
#include "fake_pty_service.h"
#include "features/logs/data/log_store.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/domain/terminal_session.h"
#include "features/terminal/domain/terminal_settings_source.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace tarvik;
using namespace tarvik::test;

// The session's life without a screen: the screen's part is played by the
// test (host-key answers, credentials), the remote by a fake service.
class TestTerminalSession : public QObject {
    Q_OBJECT

    QList<QPointer<FakePtyService>> made;
    QMap<QString, QString> savedKeys;
    bool failKeySave = false;
    QList<ConnectionProfile> savedProfiles;
    std::shared_ptr<LogStore> log;

    FakePtyService* service() const { return made.isEmpty() ? nullptr : made.last().data(); }

    struct FixedTerminalSettings : TerminalSettingsSource {
        TerminalSettings settings;
        QCoro::Task<TerminalSettings> load() override { co_return TerminalSettings(settings); }
        QCoro::Task<> save(TerminalSettings) override { co_return; }
    };
    std::shared_ptr<FixedTerminalSettings> terminalSettings;

    std::unique_ptr<TerminalSession> make(AuthMethod method = AuthMethod::password,
                                          const QString& password = QStringLiteral("pw"))
    {
        made.clear();
        TerminalSessionServices s;
        s.makeService = [this] {
            auto* f = new FakePtyService();
            made << f;
            return f;
        };
        s.saveHostKey = [this](QString hostPort, QString fingerprint) -> QCoro::Task<> {
            if (failKeySave)
                throw AppError(QStringLiteral("disk full"));
            savedKeys.insert(hostPort, fingerprint);
            co_return;
        };
        s.saveProfile = [this](ConnectionProfile p) -> QCoro::Task<std::optional<QString>> {
            savedProfiles << p;
            co_return std::nullopt;
        };
        if (terminalSettings)
            s.terminalSettings = terminalSettings;
        ConnectionProfile p;
        p.id = 7;
        p.host = QStringLiteral("box.example");
        p.port = 22;
        p.username = QStringLiteral("me");
        p.authMethod = method;
        p.password = password;
        auto session = std::make_unique<TerminalSession>(p, s);
        session->emulator()->resize(100, 30);
        return session;
    }

private Q_SLOTS:
    void init()
    {
        resetServices(std::nullopt);
        log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        installAppLog(log);
        savedKeys.clear();
        savedProfiles.clear();
        failKeySave = false;
    }

    // Output reaches the emulator, then the context, then the watchers; keys
    // typed into the emulator reach the open service.
    void outputFansOutAndInputGoesBack()
    {
        auto s = make();
        QSignalSpy text(s.get(), &TerminalSession::textReceived);
        startDetached(s->connect());
        QVERIFY(service());
        QCOMPARE(service()->connectSize, (QList<int>{100, 30}));
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteOutput("\x1b[31mhel");
        service()->remoteOutput("lo\xe2\x82");
        service()->remoteOutput("\xac\r\n");
        QVERIFY(s->emulator()->lineText(0).startsWith(QStringLiteral("hello\u20ac")));
        QVERIFY(s->context().recentOutput().contains(QStringLiteral("hello\u20ac")));
        QCOMPARE(text.count(), 3);
        QCOMPARE(text.at(0).at(0).toString(), QStringLiteral("hel"));
        s->emulator()->charInput(U'x', false, false);
        QCOMPARE(service()->written, QStringLiteral("x"));
    }

    // The saved TERM goes with the PTY request (a name that is not a plain
    // terminal name falls back to the default), and the saved scrollback
    // bound is the emulator's.
    void savedTermAndScrollbackApply_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << "screen-256color" << QByteArray("screen-256color");
        QTest::newRow("trimmed") << "  vt100 " << QByteArray("vt100");
        QTest::newRow("empty") << "" << QByteArray("xterm-256color");
        QTest::newRow("not a name") << "xterm\nrm -rf" << QByteArray("xterm-256color");
    }
    void savedTermAndScrollbackApply()
    {
        QFETCH(QString, saved);
        QFETCH(QByteArray, sent);
        terminalSettings = std::make_shared<FixedTerminalSettings>();
        terminalSettings->settings.termType = saved;
        terminalSettings->settings.scrollbackLines = 50;
        auto s = make();
        startDetached(s->connect());
        QTRY_VERIFY(service());
        QCOMPARE(service()->terminalType(), sent);
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        for (int i = 0; i < 200; ++i)
            service()->remoteOutput("line\r\n");
        QCOMPARE(s->emulator()->scrollbackSize(), 50);
        terminalSettings.reset();
    }

    // A shell that reports itself (OSC 133 D with the status, OSC 7 with the
    // folder) is believed, also with a report cut across chunks; its
    // reports never reach the text. A new connection forgets them.
    void shellReportsAreRead()
    {
        auto s = make();
        startDetached(s->connect());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        QVERIFY(!s->shellReportsItself());
        service()->remoteOutput("ok\r\n\x1b]133;D;2\x07\x1b]7;file://box/home/me/My%20");
        service()->remoteOutput("Dir\x1b\\$ ");
        QVERIFY(s->shellReportsItself());
        QCOMPARE(s->reportedExitCode(), std::optional<int>(2));
        QCOMPARE(s->reportedDirectory(), std::optional<QString>(QStringLiteral("/home/me/My Dir")));
        QVERIFY(!s->context().recentOutput().contains(QStringLiteral("133")));
        QCOMPARE(s->recentScreenText(100), QStringLiteral("ok\n$"));
        service()->remoteOutput("\x1b]133;D\x07");
        QCOMPARE(s->reportedExitCode(), std::nullopt);
    }

    // What is typed at a password prompt becomes a known secret (redacted
    // from then on), backspaces applied; typing elsewhere does not.
    void passwordTypedAtAPromptIsKept()
    {
        KnownSecrets::forgetAll();
        auto s = make();
        startDetached(s->connect());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        for (const char32_t c : U"ordinary")
            if (c)
                s->emulator()->charInput(c, false, false);
        s->emulator()->keyInput(TerminalKey::enter, false, false, false);
        service()->remoteOutput("\r\n[sudo] password for me: ");
        for (const char32_t c : U"hunter22x")
            if (c)
                s->emulator()->charInput(c, false, false);
        s->emulator()->keyInput(TerminalKey::backspace, false, false, false);
        s->emulator()->keyInput(TerminalKey::enter, false, false, false);
        QCOMPARE(KnownSecrets::redact(QStringLiteral("hunter22 ordinary")),
                 QStringLiteral("[redacted: typed password] ordinary"));
        // A prompt left with Ctrl+C keeps nothing.
        service()->remoteOutput("\r\nPassword: ");
        for (const char32_t c : U"abandoned")
            if (c)
                s->emulator()->charInput(c, false, false);
        s->emulator()->charInput(U'c', false, true);
        s->emulator()->keyInput(TerminalKey::enter, false, false, false);
        QCOMPARE(KnownSecrets::redact(QStringLiteral("abandoned")), QStringLiteral("abandoned"));
        KnownSecrets::forgetAll();
    }

    // A PTY resize goes out only on a real change of an open session; the
    // size reached while connecting is sent once connected.
    void ptySizeFollowsTheEmulatorOnce()
    {
        auto s = make();
        startDetached(s->connect());
        s->emulator()->resize(120, 40);
        QVERIFY(service()->resizes.isEmpty());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        QCOMPARE(service()->resizes, (QList<QList<int>>{{120, 40}}));
        s->emulator()->resize(120, 40);
        s->emulator()->resize(60, 10); // below the minimums: 80 × 24
        s->emulator()->resize(70, 12); // the same PTY size again
        QCOMPARE(service()->resizes, (QList<QList<int>>{{120, 40}, {80, 24}}));
    }

    void hostKeyQuestionsGoToTheScreen_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("refused") << false << true << false;
        QTest::newRow("trusted once") << true << false << false;
        QTest::newRow("trusted and remembered") << true << true << false;
        QTest::newRow("remembered but not saved") << true << true << true;
    }
    void hostKeyQuestionsGoToTheScreen()
    {
        QFETCH(bool, trust);
        QFETCH(bool, remember);
        QFETCH(bool, saveFails);
        failKeySave = saveFails;
        auto s = make();
        QList<HostKeyQuestion> asked;
        s->setHostKeyAsker([&](HostKeyQuestion q) -> QCoro::Task<HostKeyAnswer> {
            asked << q;
            co_return HostKeyAnswer{trust, remember};
        });
        QSignalSpy saveFailed(s.get(), &TerminalSession::hostKeySaveFailed);
        startDetached(s->connect());
        HostKeyQuestion q;
        q.hostPort = QStringLiteral("box.example:22");
        q.fingerprint = QStringLiteral("aa:bb");
        q.sha256 = QStringLiteral("SHA256:x");
        const bool answer = tarvik::test::await(service()->confirm(q));
        QCOMPARE(answer, trust);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(savedKeys.contains(q.hostPort), trust && remember && !saveFails);
        QCOMPARE(saveFailed.count(), saveFails ? 1 : 0);
        // Every decision is in the log, under SECURITY.
        QTRY_VERIFY(!log->entries().isEmpty());
        QCOMPARE(log->entries().first().tag, QStringLiteral("SECURITY"));
        if (saveFails)
            QCOMPARE(log->entries().last().level, LogLevel::error);
    }

    // Without a screen to ask, an unknown key is refused.
    void noAskerRefuses()
    {
        auto s = make();
        startDetached(s->connect());
        HostKeyQuestion q;
        q.hostPort = QStringLiteral("box.example:22");
        QVERIFY(!tarvik::test::await(service()->confirm(q)));
    }

    // A refused password asks for a credential; the answer is stored when
    // asked to and a new attempt starts with it.
    void refusedPasswordAsksAndRetries()
    {
        auto s = make();
        QSignalSpy needed(s.get(), &TerminalSession::credentialNeeded);
        startDetached(s->connect());
        service()->fail(QStringLiteral("Authentication failed"));
        QTRY_COMPARE(needed.count(), 1);
        QCOMPARE(needed.at(0).at(0).value<CredentialKind>(), CredentialKind::password);
        QVERIFY(s->showsError());
        FakePtyService* first = service();
        startDetached(s->retryWithCredential(QStringLiteral("s3cret"), true));
        QTRY_VERIFY(service() != first);
        QCOMPARE(savedProfiles.size(), 1);
        QCOMPARE(savedProfiles.first().password, QStringLiteral("s3cret"));
        QCOMPARE(service()->connectedProfile.password, QStringLiteral("s3cret"));
        QVERIFY(!s->errorText());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        QVERIFY(!s->showsError());
    }

    // No password to send (none saved, or no key ring since the last
    // start): nothing connects and nothing is sent; the password is asked
    // first, and the answer is what the first attempt uses.
    void noPasswordIsAskedBeforeConnecting()
    {
        auto s = make(AuthMethod::password, QString());
        QSignalSpy needed(s.get(), &TerminalSession::credentialNeeded);
        await(s->connect());
        QCOMPARE(made.size(), 0);
        QCOMPARE(needed.count(), 1);
        QCOMPARE(needed.at(0).at(0).value<CredentialKind>(), CredentialKind::password);
        QCOMPARE(s->errorText(), std::optional<QString>(TerminalSession::noPasswordText));
        startDetached(s->retryWithCredential(QStringLiteral("typed-now"), false));
        QTRY_COMPARE(made.size(), 1);
        QCOMPARE(service()->connectedProfile.password, QStringLiteral("typed-now"));
        // A key profile without a passphrase connects as it is (the key may
        // have none).
        auto k = make(AuthMethod::privateKey, QString());
        startDetached(k->connect());
        QCOMPARE(made.size(), 1);
    }

    // After Reconnect the new session starts on a fresh line under a marked
    // boundary, on the main screen, whatever the old one left behind.
    void reconnectStartsOnAFreshLineAfterABoundary()
    {
        auto s = make();
        startDetached(s->connect());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteOutput("line one\r\nme@box:~$ ");
        service()->remoteClose(QStringLiteral("the network went away"));
        startDetached(s->retry());
        QTRY_COMPARE(made.size(), 2);
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteOutput("Welcome back\r\n");
        TerminalEmulator* e = s->emulator();
        QStringList lines;
        for (int i = 0; i < e->lineCount(); ++i)
            lines << e->lineText(i).trimmed();
        const qsizetype prompt = lines.indexOf(QStringLiteral("me@box:~$"));
        QVERIFY2(prompt >= 0, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(lines.value(prompt + 1).startsWith(QStringLiteral("\u2500\u2500 reconnected at ")),
                 qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.value(prompt + 2), QStringLiteral("Welcome back"));

        // Lost inside a full-screen program: the new session is on the main
        // screen, below the old lines.
        service()->remoteOutput("\x1b[?1049h\x1b[2Jeditor screen");
        service()->remoteClose(QStringLiteral("gone again"));
        startDetached(s->retry());
        QTRY_COMPARE(made.size(), 3);
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteOutput("third\r\n");
        QStringList after;
        for (int i = 0; i < e->lineCount(); ++i)
            after << e->lineText(i).trimmed();
        QVERIFY(!after.contains(QStringLiteral("editor screen")));
        QVERIFY(after.contains(QStringLiteral("Welcome back")));
        QVERIFY(after.contains(QStringLiteral("third")));
    }

    // Lost and normally ended sessions are told apart; typing into an ended
    // session is reported, not sent.
    void endsAreToldApart()
    {
        auto s = make();
        QSignalSpy lost(s.get(), &TerminalSession::connectionLost);
        QSignalSpy closed(s.get(), &TerminalSession::remoteClosed);
        QSignalSpy ended(s.get(), &TerminalSession::inputWhileEnded);
        startDetached(s->connect());
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteClose(QStringLiteral("the network went away"));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("the network went away"));
        QCOMPARE(closed.count(), 0);
        s->emulator()->charInput(U'x', false, false);
        QCOMPARE(ended.count(), 1);
        QVERIFY(service()->written.isEmpty());

        startDetached(s->retry());
        QTRY_COMPARE(made.size(), 2);
        service()->succeed();
        QTRY_COMPARE(s->state(), PtyConnectionState::connected);
        service()->remoteClose();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(lost.count(), 1);
    }

    // Leaving closes the service; a session that only failed had nothing to
    // close. A connect still under way when the session goes touches nothing.
    void disconnectAndDestruction()
    {
        {
            auto s = make();
            startDetached(s->connect());
            service()->succeed();
            QTRY_COMPARE(s->state(), PtyConnectionState::connected);
            auto closes = service()->closeCount;
            QVERIFY(tarvik::test::await(s->disconnect()));
            QCOMPARE(*closes, 1);
        }
        {
            auto s = make();
            startDetached(s->connect());
            service()->fail(QStringLiteral("refused"));
            QTRY_VERIFY(s->showsError());
            QVERIFY(!tarvik::test::await(s->disconnect()));
        }
        {
            auto s = make();
            startDetached(s->connect());
            QPointer<FakePtyService> pending = service();
            s.reset();
            QTRY_VERIFY(!pending);
        }
    }
};

QTEST_GUILESS_MAIN(TestTerminalSession)
#include "test_terminal_session.moc"
