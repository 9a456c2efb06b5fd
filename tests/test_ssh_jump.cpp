/*
 * Opens shell sessions that pass through one or two jump hosts and checks the questions asked on
 * the way, the errors shown and the loss of a hop. A test edits the saved hosts or the servers,
 * builds a session with service(), and runs it through connect(), which turns the outcome into a
 * text, and echo(), which proves that the shell answers. Host key questions and prompts are
 * recorded in member lists as they arrive. These lists, the saved hosts and the three servers are
 * set up anew before each test or data row, since tests change them.
 */
#include "fake_connection_repository.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include "features/terminal/data/ssh_pty_service.h"

using namespace tarvik;
using namespace tarvik::test;

// Jump hosts against real sshd: each hop its own server on its own port,
// each tunnel one the hop before may open (sshd's PermitOpen).
class TestSshJump : public QObject {
    Q_OBJECT

    SshdFixture m_target;
    SshdFixture m_jump1;
    SshdFixture m_jump2;
    // Stands in for the stored host keys. A test may insert a key before connecting to make a
    // hop's real key look changed.
    std::shared_ptr<FakeConnectionRepository> m_keys;
    // Kept in the order of asking, which is what shows that the chain is walked from the first hop
    // to the target.
    QList<HostKeyQuestion> m_keyQuestions;
    QList<ServerPrompts> m_prompts;
    QString m_output;
    // The answer given to host key questions; false refuses the key.
    bool m_trust = true;
    // PAM's "Password:" of the KBD server wants the one-time code.
    bool m_answerWithCode = false;

    // Builds a profile for one of the fixture's servers. The user and password are the same for
    // all of them, so only name, address and port tell the hops apart.
    static ConnectionProfile server(const QString& name, const QString& set)
    {
        ConnectionProfile p;
        p.name = name;
        p.host = SshdFixture::addressOf(set);
        p.port = SshdFixture::portOf(set);
        p.username = SshdFixture::env("TARVIK_SSH_USER");
        p.authMethod = AuthMethod::password;
        p.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        return p;
    }

    // Handed out through a callback that reads the list when it is called, so a test can still
    // change an entry until it connects. Index 0 is gw1 and index 1 is gw2.
    QList<ConnectionProfile> m_saved;

    // The callbacks capture this object and write to its members, so the returned session must not
    // outlive it; the tests keep it in a local variable.
    std::unique_ptr<SshPtyService> service()
    {
        SshPtyOptions options;
        options.setupTimeoutSeconds = 10;
        options.knownHostsFiles = QStringList{};
        options.savedHosts = [this] { return m_saved; };
        auto s = std::make_unique<SshPtyService>(m_keys, options);
        QObject::connect(s.get(), &RemotePtyService::output,
                         [this](const QByteArray& b) { m_output += QString::fromUtf8(b); });
        // The server's questions: the fixture's password or one-time code.
        s->setPromptAnswerer([this](ServerPrompts question) -> QCoro::Task<std::optional<QStringList>> {
            m_prompts << question;
            const QString answer = m_answerWithCode ? SshdFixture::env("TARVIK_SSH_KBD_CODE")
                                                    : SshdFixture::env("TARVIK_SSH_PASSWORD");
            // Gives the same answer to each prompt of the question: two prompts get two copies,
            // none gets an empty list.
            co_return QStringList(question.prompts.size(), answer);
        });
        return s;
    }

    // "" when connected, else what the user is shown.
    QString connect(SshPtyService& s, const ConnectionProfile& target)
    {
        try {
            // The outcome becomes a text so that one comparison covers success and failure. An
            // SshAuthError gets a prefix, so an expected text beginning with "Jump host" fails to
            // match if a hop's refusal is reported as the target's.
            await(s.connect(target, 80, 24, [this](HostKeyQuestion q) -> QCoro::Task<bool> {
                m_keyQuestions << q;
                co_return m_trust;
            }));
            return {};
        } catch (const SshAuthError&) {
            // The host's own password would be asked for next: only right
            // when the host itself refused it.
            return QStringLiteral("SshAuthError: ") + s.lastError().value_or(QString());
        } catch (const std::exception&) {
            // The question mark stands in when no error was recorded, so a failure without a
            // message is not mistaken for the empty text of success.
            return s.lastError().value_or(QStringLiteral("?"));
        }
    }

    // Earlier output is dropped first, so a match must come from this command. The shell computes
    // the 42, so the echoed command line cannot match. On failure the last 200 characters are
    // returned and end up in the test's message.
    QString echo(SshPtyService& s)
    {
        m_output.clear();
        s.write(QStringLiteral("echo through-$((40+2))\n"));
        waitFor([&] { return m_output.contains(QLatin1String("through-42")); });
        return m_output.contains(QLatin1String("through-42")) ? QStringLiteral("ok") : m_output.right(200);
    }

    QStringList askedHostPorts() const
    {
        QStringList out;
        for (const HostKeyQuestion& q : m_keyQuestions)
            out << q.hostPort;
        return out;
    }

private slots:
    void initTestCase()
    {
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
    }

    // Runs before each test function and each data row, so a server stopped or a password changed
    // by one row does not reach the next.
    void init()
    {
        m_keys = std::make_shared<FakeConnectionRepository>();
        m_keyQuestions.clear();
        m_prompts.clear();
        m_output.clear();
        m_trust = true;
        m_answerWithCode = false;
        m_saved = {server(QStringLiteral("gw1"), QStringLiteral("JUMP1")),
                   server(QStringLiteral("gw2"), QStringLiteral("JUMP2"))};
        QVERIFY(m_target.start(QStringLiteral("A")));
        QVERIFY(m_jump1.start(QStringLiteral("JUMP1")));
        QVERIFY(m_jump2.start(QStringLiteral("JUMP2")));
    }

    // Qt Test calls this even when a check fails and leaves the test early, so the servers do not
    // stay running.
    void cleanup()
    {
        m_target.stop();
        m_jump1.stop();
        m_jump2.stop();
    }

    // Through one, two and a written hop: each hop's key is asked about
    // under its own address, in chain order, and the shell works.
    void reachesTheHostThroughTheChain_data()
    {
        // The second column repeats the hops as fixture names, in the order they are to be asked
        // about.
        QTest::addColumn<QString>("jumps");
        QTest::addColumn<QStringList>("sets");
        QTest::newRow("one hop") << "gw1" << QStringList{"JUMP1"};
        QTest::newRow("two hops") << "gw1,gw2" << QStringList{"JUMP1", "JUMP2"};
        QTest::newRow("written hop asks its password")
            << QStringLiteral("%1@127.0.0.1:%2").arg(SshdFixture::env("TARVIK_SSH_USER")).arg(SshdFixture::portOf("JUMP1"))
            << QStringList{"JUMP1"};
    }

    void reachesTheHostThroughTheChain()
    {
        QFETCH(QString, jumps);
        QFETCH(QStringList, sets);
        ConnectionProfile target = server(QStringLiteral("app"), QStringLiteral("A"));
        target.jumpHosts = jumps;
        auto s = service();
        QCOMPARE(connect(*s, target), QString());
        QCOMPARE(echo(*s), QStringLiteral("ok"));
        // One hop gives two entries, the hop and then the target; two hops give three. Comparing
        // the whole list checks the order and that no question is repeated.
        QStringList expected;
        for (const QString& set : sets)
            expected << SshdFixture::addressOf(set) + QLatin1Char(':') + QString::number(SshdFixture::portOf(set));
        expected << target.serverIdentity();
        QCOMPARE(askedHostPorts(), expected);
        // Only the written hop, which has no saved password, asks for one.
        const bool written = jumps.contains(QLatin1Char('@'));
        QCOMPARE(m_prompts.size(), written ? 1 : 0);
        if (written) {
            QCOMPARE(m_prompts[0].server, SshdFixture::env("TARVIK_SSH_USER") + QStringLiteral("@127.0.0.1"));
            // A password prompt must ask for hidden input.
            QVERIFY(!m_prompts[0].prompts[0].echo);
        }
        QTRY_VERIFY(!s->isClosed());
        (void)s->close();
    }

    // A failure on the way names the hop, and a hop's refused password is
    // never taken for the host's own (whose password would then be asked).
    void failuresNameTheHop_data()
    {
        // The expected texts hold %1 for the user and %2 for the port of JUMP1, both filled in by
        // the test. Each describes gw1, even where gw2 comes first in the chain.
        QTest::addColumn<QString>("jumps");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hop refuses its password")
            << "gw1" << "wrong password" << "Jump host gw1 (%1@127.0.0.1:%2): Authentication failed.";
        QTest::newRow("hop's key changed") << "gw1" << "wrong key" << "Jump host gw1 (%1@127.0.0.1:%2): Host key mismatch";
        // The order is reversed here: gw2 is reached first and is asked for a tunnel to gw1. The
        // error names gw1 as the hop not reached and gw2 as the one that could not get there.
        QTest::newRow("tunnel not permitted")
            << "gw2,gw1" << "" << "Jump host gw1 (%1@127.0.0.1:%2): Cannot reach 127.0.0.1: the jump host gw2";
        QTest::newRow("hop down") << "gw1" << "stopped" << "Jump host gw1 (%1@127.0.0.1:%2): Cannot reach 127.0.0.1";
        QTest::newRow("loop") << "gw1,gw2,gw1" << "" << "The jump hosts loop: gw1 (%1@127.0.0.1:%2) appears twice.";
    }

    void failuresNameTheHop()
    {
        QFETCH(QString, jumps);
        QFETCH(QString, change);
        QFETCH(QString, expected);
        expected = expected.arg(SshdFixture::env("TARVIK_SSH_USER")).arg(SshdFixture::portOf("JUMP1"));
        // Address and port together are the key under which the host key is stored, and also what
        // the question shows, so the same text serves for both.
        const QString gw1 = QStringLiteral("127.0.0.1:%1").arg(SshdFixture::portOf("JUMP1"));
        if (change == QLatin1String("wrong password"))
            m_saved[0].password = QStringLiteral("not-it");
        if (change == QLatin1String("wrong key"))
            m_keys->hostKeys.insert(gw1, QStringLiteral("ssh-ed25519 MD5:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"));
        if (change == QLatin1String("stopped"))
            m_jump1.stop();
        // The changed key is also declined, so the attempt must end at this hop with the mismatch
        // as its error.
        if (change == QLatin1String("wrong key"))
            m_trust = false;
        ConnectionProfile target = server(QStringLiteral("app"), QStringLiteral("A"));
        target.jumpHosts = jumps;
        auto s = service();
        const QString error = connect(*s, target);
        // Only the beginning is compared, which leaves the wording after it free.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        if (change == QLatin1String("wrong key")) {
            // Exactly one question: after the refusal neither the target nor anything else was
            // asked about.
            QCOMPARE(m_keyQuestions.size(), 1);
            QVERIFY(m_keyQuestions[0].isMismatch);
            QCOMPARE(m_keyQuestions[0].hostPort, gw1);
        }
        // Two commas mean three hops, which only the loop row has.
        if (jumps.count(QLatin1Char(',')) == 2)
            QVERIFY(m_keyQuestions.isEmpty()); // refused before connecting
    }

    // A jump host that asks its own questions (PAM): they reach the screen
    // naming that hop, and the host behind it is reached.
    void keyboardInteractiveJumpHost()
    {
        if (!SshdFixture::kbdAvailable())
            QSKIP("pam_wrapper is not installed");
        // gw1 keeps the address and port saved for JUMP1, so this server has to answer there as
        // well.
        QVERIFY(m_jump1.start(QStringLiteral("JUMP1KBD")));
        // Without a saved password the answers must come from the prompt callback, which now
        // supplies the one-time code.
        m_saved[0].password.clear();
        m_answerWithCode = true;
        ConnectionProfile target = server(QStringLiteral("app"), QStringLiteral("A"));
        target.jumpHosts = QStringLiteral("gw1");
        auto s = service();
        QCOMPARE(connect(*s, target), QString());
        QCOMPARE(echo(*s), QStringLiteral("ok"));
        QVERIFY(!m_prompts.isEmpty());
        QCOMPARE(m_prompts[0].server, SshdFixture::env("TARVIK_SSH_USER") + QStringLiteral("@127.0.0.1"));
        (void)s->close();
    }

    // A hop that goes away ends the session as lost, and says which.
    void lostHopEndsTheSession()
    {
        // Two hops, so the reason has to tell them apart: gw1 and the target stay up, and only
        // gw2, the last hop before the target, is stopped.
        ConnectionProfile target = server(QStringLiteral("app"), QStringLiteral("A"));
        target.jumpHosts = QStringLiteral("gw1,gw2");
        auto s = service();
        QCOMPARE(connect(*s, target), QString());
        m_jump2.stop();
        // Nothing is typed in the meantime; the session must notice the loss by itself within 30
        // seconds.
        QVERIFY(waitFor([&] { return s->isClosed(); }, 30000));
        // Checked before the value is used below; a failed QVERIFY leaves the function, so an
        // empty reason is not dereferenced.
        QVERIFY(s->lostReason().has_value());
        QVERIFY2(s->lostReason()->startsWith(QStringLiteral("the jump host gw2 (")),
                 qPrintable(*s->lostReason()));
    }

    // Runs once after the last test: sessions still shutting down are finished first, and only
    // then may the count of unjoined threads be expected to be zero.
    void cleanupTestCase()
    {
        SshPtyService::shutdownAllSessions();
        QCOMPARE(SshPtyService::unjoinedThreads(), 0);
    }
};

// Supplies main() with an event loop and no display, enough for the awaited calls and signals
// above.
QTEST_GUILESS_MAIN(TestSshJump)
#include "test_ssh_jump.moc"
