/*
 * Runs the SSH terminal service through sign-in, shell use and disconnection against a scripted
 * server in the same process. Each test hands the server its rounds of questions and the answers
 * it expects, and gives the client prepared answers. The client records questions, output and
 * states as the service reports them. Since the service works in the background, effects are
 * waited for before they are compared. Once all tests have run, the sessions are shut down and no
 * thread may be left over.
 */
#include "socketpair_ssh_server.h"
#include "test_support.h"

#include "features/terminal/data/ssh_auth_steps.h"
#include "features/terminal/data/ssh_pty_service.h"


using namespace tarvik;
using namespace tarvik::test;

namespace {

ConnectionProfile socketpairProfile()
{
    ConnectionProfile p;
    p.name = QStringLiteral("pair");
    p.host = QStringLiteral("pair.test");
    p.port = 22;
    p.username = QStringLiteral("tester");
    p.authMethod = AuthMethod::password;
    return p;
}

// The service, the server's host key trusted, the server's questions
// answered from `answers` round by round (and recorded in `asked`).
struct Client {
    std::unique_ptr<SshPtyService> service;
    QList<ServerPrompts> asked;
    QByteArray output;
    QList<PtyConnectionState> states;

    // The callbacks below capture `this`, so a Client has to stay where it was built while the
    // service is in use.
    Client(SocketpairSshServer& server, QList<QStringList> answers)
    {
        SshPtyOptions options;
        options.setupTimeoutSeconds = 10;
        // No known-hosts file is named, so the tests neither read nor change the account's own.
        options.knownHostsFiles = QStringList{};
        options.openSocket = server.opener();
        service = std::make_unique<SshPtyService>(nullptr, options);
        QObject::connect(service.get(), &RemotePtyService::output, [this](const QByteArray& b) { output += b; });
        QObject::connect(service.get(), &RemotePtyService::stateChanged,
                         [this](PtyConnectionState s) { states << s; });
        service->setPromptAnswerer(
            [this, answers](ServerPrompts question) -> QCoro::Task<std::optional<QStringList>> {
                // Recorded before the check, so a cancelled round counts as asked too. With no
                // prepared answers, the first question makes the size 1, which is more than 0, and
                // is cancelled.
                asked << question;
                // Past the prepared answers the user cancels.
                if (asked.size() > answers.size())
                    co_return std::nullopt;
                co_return answers[asked.size() - 1];
            });
    }

    // "" when connected, else the error shown to the user.
    QString connect(int columns = 80, int rows = 24)
    {
        // A failed connection arrives as an exception, but the text returned is the service's own.
        // "?" keeps a failure without a text from looking like success.
        try {
            await(service->connect(socketpairProfile(), columns, rows,
                                   [](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; }));
            return {};
        } catch (const std::exception&) {
            return service->lastError().value_or(QStringLiteral("?"));
        }
    }
};

} // namespace

// The connection's loop driven over a socketpair against libssh's own server
// side: what a real sshd cannot be made to do (ask too much, vanish at a
// chosen moment) and what it can, without the fixture's root.
class TestSshConnection : public QObject {
    Q_OBJECT

private slots:
    void shellRoundTrip()
    {
        // The second round mixes both kinds of prompt: "Code!" is expected with echo on and "PIN:
        // " with echo off.
        SocketpairSshServer server({{{QStringLiteral("Password: ")}, {QStringLiteral("Code!"), QStringLiteral("PIN: ")}},
                                    {QStringLiteral("pw"), QStringLiteral("123456"), QStringLiteral("42")}});
        Client client(server, {{QStringLiteral("pw")}, {QStringLiteral("123456"), QStringLiteral("42")}});
        QCOMPARE(client.connect(100, 30), QString());
        QCOMPARE(client.states.last(), PtyConnectionState::connected);

        // Two rounds, each shown with the server's texts and echo per prompt.
        QCOMPARE(client.asked.size(), 2);
        QCOMPARE(client.asked[0].name, QStringLiteral("Round 1"));
        QCOMPARE(client.asked[0].server, QStringLiteral("tester@pair.test"));
        QCOMPARE(client.asked[1].prompts.size(), 2);
        QVERIFY(client.asked[1].prompts[0].echo);
        QVERIFY(!client.asked[1].prompts[1].echo);
        // The server keeps one flat list of answers across the rounds.
        QCOMPARE(server.answers(), (QStringList{"pw", "123456", "42"}));

        QCOMPARE(server.term(), QByteArray("xterm-256color"));
        // Entry 0 is the size asked for at connect. value() gives an invalid QSize if the list is
        // empty, so the test fails instead of crashing.
        QCOMPARE(server.sizes().value(0), QSize(100, 30));
        client.service->resize(120, 40);
        // resize() returns before the server has seen the new size.
        QVERIFY(waitFor([&] { return server.sizes().size() == 2; }));
        QCOMPARE(server.sizes().value(1), QSize(120, 40));

        // A paste far larger than the channel's window, into a shell that
        // echoes all of it: the loop keeps reading while it writes.
        QByteArray paste;
        // Counting numbers ("0 1 2 ...") make each stretch of text different, so a lost, repeated
        // or swapped block shows up in the comparison below.
        for (int i = 0; paste.size() < 3 * 1024 * 1024; ++i)
            paste += QByteArray::number(i) + ' ';
        client.service->writeBytes(paste);
        QVERIFY2(waitFor([&] { return client.output.size() >= paste.size(); }, 60000),
                 qPrintable(QString::number(client.output.size())));
        QCOMPARE(client.output, paste);

        server.exitShell();
        QVERIFY(waitFor([&] { return client.service->isClosed(); }));
        QCOMPARE(client.states.last(), PtyConnectionState::closed);
        // A shell that exits closes the session without a reason. That is what tells it from the
        // lost one in transportCutIsALostSession().
        QCOMPARE(client.service->lostReason(), std::nullopt);
    }

    void transportCutIsALostSession()
    {
        SocketpairSshServer server({{{QStringLiteral("Code: ")}}, {QStringLiteral("1")}});
        Client client(server, {{QStringLiteral("1")}});
        QCOMPARE(client.connect(), QString());
        server.cut();
        QVERIFY(waitFor([&] { return client.service->isClosed(); }));
        QVERIFY(client.service->lostReason().has_value());
    }

    void serverAskingTooMuchIsStopped_data()
    {
        QTest::addColumn<QList<QStringList>>("rounds");
        // One question over the limit. The data follow the constants, but the row names and the
        // expected message spell out 16 and 17, so a changed limit has to be changed there too.
        QStringList seventeen;
        for (int i = 0; i < kMaxPromptsPerRound + 1; ++i)
            seventeen << QStringLiteral("Q%1: ").arg(i);
        QTest::newRow("17 questions in one round") << QList<QStringList>{seventeen};
        QTest::newRow("17 rounds") << QList<QStringList>(kMaxPromptRounds + 1, QStringList{QStringLiteral("Q: ")});
        // The limits themselves are allowed.
        QTest::newRow("16 questions in one round") << QList<QStringList>{seventeen.mid(1)};
        // Fills the list with equal rounds of one question each, exactly as many as allowed.
        QTest::newRow("16 rounds") << QList<QStringList>(kMaxPromptRounds, QStringList{QStringLiteral("Q: ")});
    }

    void serverAskingTooMuchIsStopped()
    {
        QFETCH(QList<QStringList>, rounds);
        // The same answers in two shapes: flat for the server to compare, round by round for the
        // client to give.
        QStringList expected;
        QList<QStringList> answers;
        for (const QStringList& round : rounds) {
            answers << QStringList(round.size(), QStringLiteral("a"));
            expected << answers.last();
        }
        SocketpairSshServer server({rounds, expected});
        Client client(server, answers);
        const QString error = client.connect();
        // Looking at the first round is enough, because the only row with too many questions has a
        // single round.
        const bool tooMany = rounds.size() > kMaxPromptRounds || rounds[0].size() > kMaxPromptsPerRound;
        if (tooMany) {
            QVERIFY2(error.contains(QStringLiteral("the server asked more than 16 questions or rounds; stopped")),
                     qPrintable(error));
            // Nothing of the oversized round reached the user.
            QVERIFY(client.asked.size() <= kMaxPromptRounds);
            for (const ServerPrompts& asked : std::as_const(client.asked))
                QVERIFY(asked.prompts.size() <= kMaxPromptsPerRound);
        } else {
            // At the limit the sign-in has to go through, so an off-by-one in the check would show
            // here.
            QCOMPARE(error, QString());
        }
    }

    void cancelledQuestionsEndTheSignIn()
    {
        SocketpairSshServer server({{{QStringLiteral("Code: ")}}, {QStringLiteral("1")}});
        Client client(server, {});
        const QString error = client.connect();
        QVERIFY2(error.contains(QStringLiteral("keyboard-interactive (cancelled)")), qPrintable(error));
        // After the cancel the user is not asked a second time.
        QCOMPARE(client.asked.size(), 1);
    }

    void cleanupTestCase()
    {
        // The shutdown has to come first: the count tells whether threads are left after it, over
        // all the tests above.
        SshPtyService::shutdownAllSessions();
        QCOMPARE(SshPtyService::unjoinedThreads(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSshConnection)
#include "test_ssh_connection.moc"
