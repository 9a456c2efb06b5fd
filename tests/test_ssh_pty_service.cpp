// Runs under tests/scripts/with_sshd.sh against a real OpenSSH server.
#include "core/logging/app_log.h"
#include "fake_connection_repository.h"
#include "features/logs/data/log_store.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "sshd_fixture.h"
#include "test_support.h"

#include "features/terminal/data/ssh_auth_steps.h"
#include "features/terminal/data/tcp_keep_alive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Records everything a service emits.
struct Probe {
    QString text;
    QList<PtyConnectionState> states;
    int finished = 0;
    // The lambdas capture this Probe and are connected without a context object, so the
    // connections last as long as the service does. The Probe must stay in place and alive for as
    // long as the service can emit. Attach it before connect, or the connecting state is missed.
    void attach(RemotePtyService& s)
    {
        QObject::connect(&s, &RemotePtyService::output, [this](const QByteArray& b) { text += QString::fromUtf8(b); });
        QObject::connect(&s, &RemotePtyService::stateChanged, [this](PtyConnectionState st) { states << st; });
        QObject::connect(&s, &RemotePtyService::finished, [this] { ++finished; });
    }
};

// Reads the kernel's own count from the "Threads:" line of the process status. The label is 8
// characters long, so a line "Threads:\t5" becomes "\t5" after mid(8) and 5 after trimming. An
// unreadable file or a missing line gives -1.
int threadCount()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}


// Answers only when `pending` is completed; `asked` turns true meanwhile.
ConfirmHostKey answerWhenCompleted(std::shared_ptr<PendingResult> pending, bool& asked)
{
    // Captures of a lambda coroutine live in the lambda object and not in the coroutine frame, so
    // callers keep the returned function in a named variable. The body sets asked before it
    // suspends and uses just its local v after it resumes. The bool behind asked belongs to the
    // caller and must outlive the call.
    return [&asked, pending](HostKeyQuestion) -> QCoro::Task<bool> {
        asked = true;
        const QVariant v = co_await awaitResult(pending);
        co_return v.toBool();
    };
}

ConfirmHostKey answer(bool trust, QList<HostKeyQuestion>* asked = nullptr)
{
    // The answer is fixed in advance, while the optional list collects the questions in order. A
    // test can thus tell "not asked" (size 0) from "asked and answered". The list is held by
    // pointer and must outlive the connect.
    return [trust, asked](HostKeyQuestion q) -> QCoro::Task<bool> {
        if (asked)
            *asked << q;
        co_return trust;
    };
}
} // namespace

// Set-up steps give up sooner than in the app, so a refused step fails fast.
// No known_hosts of the machine's: each test names the files it means.
const SshPtyOptions kOptions{10, QStringList{}};

// Qt Test runs the private slots as tests in declaration order and feeds a test from the slot of
// the same name ending in _data. init and cleanup surround each test and each data row, so every
// row starts with its own repository, log and running server.
class TestSshPtyService : public QObject {
    Q_OBJECT

    SshdFixture m_sshd;
    // Replaced in init and handed to the services under test. Its hostKeys map goes from
    // "host:port" to an MD5 fingerprint, and tests fill it directly to play a host that was
    // trusted earlier.
    std::shared_ptr<FakeConnectionRepository> m_repo;
    // The store that installAppLog receives in init, kept here so that the failure tests can read
    // back the lines a service logged.
    std::shared_ptr<LogStore> m_log;

    // One password field serves two purposes: the login password for the password method and the
    // passphrase for a key. The default is the account's password, so a key test that wants no
    // passphrase has to pass an empty string. The key is a bare file name in the fixture's key
    // directory, and an empty one leaves the path empty.
    ConnectionProfile profile(AuthMethod method = AuthMethod::password, const QString& key = {},
                              const QString& password = SshdFixture::env("TARVIK_SSH_PASSWORD"))
    {
        ConnectionProfile p;
        p.name = QStringLiteral("test");
        p.host = SshdFixture::env("TARVIK_SSH_HOST");
        p.port = SshdFixture::port();
        p.username = SshdFixture::env("TARVIK_SSH_USER");
        p.authMethod = method;
        p.password = password;
        p.privateKeyPath = key.isEmpty() ? QString() : SshdFixture::env("TARVIK_SSH_KEYS") + QLatin1Char('/') + key;
        return p;
    }

    // A trusted, connected service.
    std::unique_ptr<SshPtyService> open(Probe& probe, ConnectionProfile p, int cols = 80, int rows = 24)
    {
        auto service = std::make_unique<SshPtyService>(m_repo, kOptions);
        // Attached before connecting, so that the probe also sees the first state change. A
        // connect that fails leaves this helper as an exception and no service is returned.
        probe.attach(*service);
        await(service->connect(p, cols, rows, answer(true)));
        return service;
    }

    // "" when connected, else the error's text (so a failure shows why).
    QString tryConnect(SshPtyService& s, ConfirmHostKey confirm)
    {
        // Handlers are tried in order, so the host key case has to stand before the general one.
        // The general text joins the exception's message with the service's own lastError, which
        // is empty when none was set.
        try {
            await(s.connect(profile(), 80, 24, confirm));
            return QString();
        } catch (const SshHostKeyError&) {
            return QStringLiteral("host key");
        } catch (const std::exception& e) {
            return QStringLiteral("%1 (%2)").arg(errorText(e), s.lastError().value_or(QString()));
        }
    }

    // Runs one shell command and returns what arrived before its end marker. The terminal echoes
    // the typed line as well, so the result can begin with the command itself. A timeout does not
    // fail the test here: it returns "<timeout>", which the caller's check then has to reject.
    static QString run(SshPtyService& s, Probe& probe, const QString& command, const QString& marker)
    {
        // The search starts at the present end of the text, so output and markers of earlier
        // commands cannot match.
        const qsizetype from = probe.text.size();
        // The shell works out the sum, so the echoed input and the real end differ. For marker m1
        // the typed line shows "m1-$((40+2))", and "m1-42" appears when the echo has run.
        // Searching for the typed text would end the wait before the command had produced
        // anything.
        s.write(command + QStringLiteral("; echo ") + marker + QStringLiteral("-$((40+2))\n"));
        const QString done = marker + QStringLiteral("-42");
        if (!waitFor([&] { return probe.text.indexOf(done, from) >= 0; }))
            return QStringLiteral("<timeout>");
        const QString out = probe.text.mid(from, probe.text.indexOf(done, from) - from);
        return out;
    }

    // An ssh-agent of a test: SSH_AUTH_SOCK is as it was and the agent is
    // gone when the test ends.
    struct AgentGuard {
        QProcess process;
        // Both values are read when the guard is constructed, so the guard must exist before the
        // test changes the variable.
        QByteArray before = qgetenv("SSH_AUTH_SOCK");
        // qgetenv gives an empty array for an unset variable as well as for an empty one. This
        // flag keeps the two apart, so that a variable that was unset is unset again and not left
        // as an empty string.
        bool hadBefore = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
        ~AgentGuard()
        {
            if (hadBefore)
                qputenv("SSH_AUTH_SOCK", before);
            else
                qunsetenv("SSH_AUTH_SOCK");
            // The agent runs in the foreground as a direct child, so killing the process ends the
            // agent itself. Waiting afterwards lets the QProcess member be destroyed with its
            // child already gone.
            process.kill();
            process.waitForFinished(2000);
        }
    };

    // Starts ssh-agent on `sock` holding the fixture's `keys`.
    static void startAgent(QProcess& agent, const QString& sock, const QStringList& keys)
    {
        // With -D the agent does not fork into the background, so this QProcess keeps hold of it
        // and can end it later. With -a it listens on the path the test chose.
        agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), sock});
        // A failing QVERIFY returns from this helper and not from the test that called it. Callers
        // therefore look at QTest::currentTestFailed() before they go on.
        QVERIFY(agent.waitForStarted(5000));
        // A started process has not necessarily created its socket yet, and ssh-add would fail
        // without it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sock), 5000);
        for (const QString& key : keys) {
            QProcess add;
            // The socket is put into the environment of the ssh-add child alone. The test's own
            // SSH_AUTH_SOCK stays as it is, and each test decides for itself whether to set or
            // unset it.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SSH_AUTH_SOCK"), sock);
            add.setProcessEnvironment(env);
            add.start(QStringLiteral("ssh-add"), {SshdFixture::env("TARVIK_SSH_KEYS") + QLatin1Char('/') + key});
            QVERIFY(add.waitForFinished(10000));
            QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
        }
    }

private Q_SLOTS:
    // A skip in initTestCase skips the whole class, so a machine without the fixture reports a
    // skip and not a row of failures.
    void initTestCase()
    {
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
    }

    void init()
    {
        // The reset comes first, because the log store is built from a service found in the
        // locator and is then registered there. A reset after these steps would undo the
        // registration.
        resetServices(std::nullopt);
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        m_repo = std::make_shared<FakeConnectionRepository>();
        // Starts the server with its default set-up. Tests that need another one call start again
        // with a name such as "B", "NOPTY" or "KBD", and cleanup stops whichever is running.
        QVERIFY(m_sshd.start());
    }

    void cleanup() { m_sshd.stop(); }

    void passwordSessionSizesAndExit()
    {
        Probe probe;
        auto s = std::make_unique<SshPtyService>(m_repo, kOptions);
        probe.attach(*s);
        // Not awaited yet, so the calls that follow reach the service while it is still
        // connecting. The size is out of range on purpose: 0 columns and 1000 rows.
        auto connecting = s->connect(profile(), 0, 1000, answer(true));
        // Before the shell is open these are dropped.
        s->write(QStringLiteral("echo too-early\n"));
        // A valid size that must leave no trace. Had it been kept for later, stty would report "10
        // 50" below instead of the size given to connect.
        s->resize(50, 10);
        await(std::move(connecting));
        QCOMPARE(probe.states,
                 (QList<PtyConnectionState>{PtyConnectionState::connecting, PtyConnectionState::connected}));
        // stty prints rows before columns. The request for 0 columns and 1000 rows comes out as
        // "300 1", so columns were raised to 1 and rows cut to 300.
        QVERIFY(run(*s, probe, QStringLiteral("stty size"), QStringLiteral("m1")).contains(QStringLiteral("300 1")));
        QVERIFY(!probe.text.contains(QStringLiteral("too-early")));
        s->resize(120, 40);
        QVERIFY(run(*s, probe, QStringLiteral("stty size"), QStringLiteral("m2")).contains(QStringLiteral("40 120")));
        // The opposite ends of both ranges: 500 columns are cut to 400 and 0 rows are raised to 1,
        // which stty prints as "1 400". The 120 by 40 before it is in range and passes unchanged.
        s->resize(500, 0);
        QVERIFY(run(*s, probe, QStringLiteral("stty size"), QStringLiteral("m3")).contains(QStringLiteral("1 400")));
        QVERIFY(run(*s, probe, QStringLiteral("echo $TERM"), QStringLiteral("m4"))
                    .contains(QStringLiteral("xterm-256color")));

        s->write(QStringLiteral("exit\n"));
        QVERIFY(waitFor([&] { return probe.finished == 1; }));
        // Leaves time for a second closed signal to arrive, so that the count of exactly one means
        // something.
        spin(200);
        QCOMPARE(probe.states.count(PtyConnectionState::closed), 1);
        QCOMPARE(probe.states.last(), PtyConnectionState::closed);
        QCOMPARE(s->lostReason(), std::nullopt); // `exit` is a normal end
        // After the end, write and resize have to be harmless, and a service cannot be connected a
        // second time. The state count checked below stays at three (connecting, connected,
        // closed), so the refused connect announces no state either.
        s->write(QStringLiteral("echo after\n"));
        s->resize(10, 10);
        QVERIFY_THROWS_EXCEPTION(SshStateError, await(s->connect(profile(), 80, 24, answer(true))));
        QCOMPARE(probe.states.size(), 3);
    }

    // The TERM chosen in the settings is the remote shell's.
    void chosenTermReachesTheRemote()
    {
        Probe probe;
        auto s = std::make_unique<SshPtyService>(m_repo, kOptions);
        probe.attach(*s);
        // Set before connect, because SSH carries the terminal type in the request that opens the
        // pty. The check looks for "TERM=vt220", which the echoed command line "echo TERM=$TERM"
        // does not contain.
        s->setTerminalType("vt220");
        await(s->connect(profile(), 80, 24, answer(true)));
        QVERIFY(run(*s, probe, QStringLiteral("echo TERM=$TERM"), QStringLiteral("t1")).contains(QStringLiteral("TERM=vt220")));
    }

    void keyFormats_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("openssh") << "openssh" << false;
        QTest::newRow("openssh encrypted") << "openssh_enc" << true;
        QTest::newRow("pkcs1 rsa") << "rsa_pem" << false;
        QTest::newRow("pkcs1 rsa encrypted") << "rsa_pem_enc" << true;
        QTest::newRow("sec1 ec") << "ec_pem" << false;
        QTest::newRow("sec1 ec encrypted") << "ec_pem_enc" << true;
    }
    void keyFormats()
    {
        QFETCH(QString, key);
        QFETCH(bool, encrypted);
        Probe probe;
        // The passphrase is given for the encrypted rows and an explicit empty string for the
        // others. Leaving the argument out would put the account's password into the field.
        auto s = open(
            probe,
            profile(AuthMethod::privateKey, key, encrypted ? SshdFixture::env("TARVIK_SSH_PASSPHRASE") : QString()));
        QVERIFY(run(*s, probe, QStringLiteral("whoami"), QStringLiteral("k"))
                    .contains(SshdFixture::env("TARVIK_SSH_USER")));
        await(s->close());
        QCOMPARE(probe.states.last(), PtyConnectionState::connected); // close emits nothing
        // A close asked for by the caller still ends with one finished signal, although the last
        // state stays connected.
        QCOMPARE(probe.finished, 1);
    }

    void failuresAreDescribedAndLogged_data()
    {
        // The method travels through the table as an int and is cast back to AuthMethod in the
        // test. The expected text is compared as a prefix, so a row can leave out what varies,
        // such as the path after "Private key not found: ".
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString auth = QStringLiteral("Authentication failed. Check the username and password or key.");
        QTest::newRow("wrong password") << int(AuthMethod::password) << QString() << "nope" << auth;
        QTest::newRow("key not authorized") << int(AuthMethod::privateKey) << "stranger"
                                            << "" << auth;
        QTest::newRow("wrong passphrase") << int(AuthMethod::privateKey) << "openssh_enc"
                                          << "not-the-passphrase-77"
                                          << "SSH error: Cannot load the private key";
        QTest::newRow("encrypted without passphrase") << int(AuthMethod::privateKey) << "rsa_pem_enc"
                                                      << ""
                                                      << "SSH error: Cannot load the private key";
        QTest::newRow("missing key") << int(AuthMethod::privateKey) << "no_such_key"
                                     << ""
                                     << "Connection failed: Private key not found: ";
        // Said as it is (no passphrase question), with the private key beside.
        QTest::newRow("public key chosen")
            << int(AuthMethod::privateKey) << "openssh.pub"
            << "" << QStringLiteral("Connection failed: %1/openssh.pub is a public key. Choose the private key beside it "
                                    "instead: %1/openssh")
                         .arg(SshdFixture::env("TARVIK_SSH_KEYS"));
    }
    void failuresAreDescribedAndLogged()
    {
        QFETCH(int, method);
        QFETCH(QString, key);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        const ConnectionProfile p = profile(static_cast<AuthMethod>(method), key, password);
        // The exception's type differs from row to row, so any std::exception is accepted here.
        // What the rows have in common is checked afterwards on lastError, the states and the log.
        bool threw = false;
        try {
            await(s.connect(p, 80, 24, answer(true)));
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY2(s.lastError().value_or(QString()).startsWith(expected), qPrintable(s.lastError().value_or("-")));
        QCOMPARE(probe.states.last(), PtyConnectionState::failed);
        QCOMPARE(probe.finished, 1);
        // The failure has to be the newest log entry, with the same text as lastError behind the
        // host and port. Its details open with host, user and method in this fixed order.
        const LogEntry entry = m_log->entries().last();
        QCOMPARE(entry.tag, QStringLiteral("SSH"));
        QCOMPARE(entry.message,
                 QStringLiteral("SSH connection to %1:%2 failed: %3").arg(p.host).arg(p.port).arg(*s.lastError()));
        QVERIFY(entry.details.value_or(QString()).startsWith(QStringLiteral("Host: %1:%2\nUser: %3\nAuth method: %4\n")
                                                                 .arg(p.host)
                                                                 .arg(p.port)
                                                                 .arg(p.username, authMethodName(p.authMethod))));
        // The password or passphrase must not appear in the log's details. Every string contains
        // the empty string, so rows without a password would fail this check; they look for the
        // control character \x01 instead, which the details are not expected to hold.
        QVERIFY(!entry.details.value_or(QString()).contains(password.isEmpty() ? QStringLiteral("\x01") : password));
    }

    void refusedPtyIsADescribedFailure()
    {
        // Replaces the server that init started. The connect then fails as an SshClientError with
        // the "SSH error: " prefix and is logged under the same tag as the other failures.
        QVERIFY(m_sshd.start(QStringLiteral("NOPTY")));
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        QVERIFY_THROWS_EXCEPTION(SshClientError, await(s.connect(profile(), 80, 24, answer(true))));
        QVERIFY2(s.lastError()->startsWith(QStringLiteral("SSH error: ")), qPrintable(*s.lastError()));
        QCOMPARE(probe.states.last(), PtyConnectionState::failed);
        QCOMPARE(m_log->entries().last().tag, QStringLiteral("SSH"));
    }

    void unreachablePort()
    {
        // With the server stopped nothing listens on the port, so the system refuses the
        // connection at once and no timeout is involved. The message names the host without its
        // port.
        m_sshd.stop();
        SshPtyService s(m_repo, kOptions);
        QVERIFY_THROWS_EXCEPTION(SshSocketError, await(s.connect(profile(), 80, 24, answer(true))));
        QCOMPARE(*s.lastError(), QStringLiteral("Cannot reach 127.0.0.1: Connection refused"));
    }

    void hostKeyTrustOnFirstUseAndChanges()
    {
        // Unknown: asked, MD5 form as OpenSSH prints it.
        QList<HostKeyQuestion> asked;
        {
            // Each connect in this test gets a service of its own, because a service that has been
            // connected once refuses another connect.
            SshPtyService s(m_repo, kOptions);
            QCOMPARE(tryConnect(s, answer(true, &asked)), QString());
            await(s.close());
        }
        QCOMPARE(asked.size(), 1);
        QVERIFY(!asked[0].isMismatch);
        QCOMPARE(asked[0].expectedFingerprint, std::nullopt);
        QCOMPARE(asked[0].hostPort, QStringLiteral("127.0.0.1:%1").arg(SshdFixture::port()));
        // With no stored key to prefer, the connection settles on the server's ed25519 key, so the
        // question carries that fingerprint. The later steps depend on this.
        QCOMPARE(asked[0].fingerprint, SshdFixture::md5Fingerprint(QStringLiteral("A"), QStringLiteral("ed25519")));
        QVERIFY(asked[0].sha256.startsWith(QStringLiteral("SHA256:")));
        QVERIFY(m_repo->hostKeys.isEmpty()); // storing is the screen's business

        // Stored: not asked again.
        m_repo->hostKeys.insert(asked[0].hostPort, asked[0].fingerprint);
        // Cleared so that the count after the next connect covers that connect alone.
        asked.clear();
        {
            SshPtyService s(m_repo, kOptions);
            QCOMPARE(tryConnect(s, answer(true, &asked)), QString());
            await(s.close());
        }
        QCOMPARE(asked.size(), 0);

        // The server's RSA key was trusted: it is negotiated first, so the
        // server's other keys raise no false warning.
        m_repo->hostKeys.insert(asked.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(SshdFixture::port()) : QString(),
                                SshdFixture::md5Fingerprint(QStringLiteral("A"), QStringLiteral("rsa")));
        {
            // The entry for this host and port now holds the RSA fingerprint. The list is empty at
            // this point, so the conditional above gave the real "host:port" and not its empty
            // alternative. If ed25519 were still negotiated first, its fingerprint would differ
            // from the stored one and a question would be asked.
            SshPtyService s(m_repo, kOptions);
            QCOMPARE(tryConnect(s, answer(true, &asked)), QString());
            await(s.close());
        }
        QCOMPARE(asked.size(), 0);

        // Same port, other host keys: the changed-key question.
        const QString stored = m_repo->hostKeys.values().first();
        // The restarted server answers on the same port with host keys of set B, so the lookup
        // finds the entry stored for set A and the comparison fails.
        QVERIFY(m_sshd.start(QStringLiteral("B")));
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        // The refusal is what turns into SshHostKeyError, which tryConnect reports as "host key".
        // The stored fingerprint must come through unchanged, as the last check of this test
        // confirms.
        QCOMPARE(tryConnect(s, answer(false, &asked)), QStringLiteral("host key"));
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].isMismatch);
        QCOMPARE(asked[0].expectedFingerprint, std::optional<QString>(stored));
        QCOMPARE(*s.lastError(), QStringLiteral("Host key mismatch \u2014 a different server may be answering."));
        QCOMPARE(m_repo->hostKeys.values().first(), stored);
    }

    void closeDuringTheHostKeyQuestion()
    {
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        auto pending = std::make_shared<PendingResult>();
        bool asked = false;
        ConfirmHostKey slow = answerWhenCompleted(pending, asked);
        auto connecting = s.connect(profile(), 80, 24, slow);
        // Waits until the question is really open. Closing earlier would test an interrupted
        // network step and not a connect suspended on the user.
        QVERIFY(waitFor([&] { return asked; }));
        await(s.close());
        QCOMPARE(probe.finished, 1);
        // The waiting connect has to end with an error of its own and must not hang. The states
        // still hold just connecting at the end, so closing on purpose counts neither as failed
        // nor as closed.
        QVERIFY_THROWS_EXCEPTION(SshClientError, await(std::move(connecting)));
        pending->complete(true); // a late answer goes nowhere
        spin(100);
        QCOMPARE(probe.states, QList<PtyConnectionState>{PtyConnectionState::connecting});
    }

    void deletingTheServiceDuringConnectEndsTheConnect()
    {
        auto s = std::make_unique<SshPtyService>(m_repo, kOptions);
        auto pending = std::make_shared<PendingResult>();
        bool asked = false;
        ConfirmHostKey slow = answerWhenCompleted(pending, asked);
        bool ended = false;
        // The lambda captures nothing and takes all it needs as parameters, since parameters are
        // kept in the coroutine frame while the closure is a temporary that dies with this
        // statement. The flag is a reference to the local ended, which outlives the wait. Any
        // exception counts as an end, because the test asks only that connect returns.
        [](SshPtyService* svc, ConnectionProfile p, ConfirmHostKey c, bool& done) -> QCoro::Task<> {
            try {
                co_await svc->connect(p, 80, 24, c);
            } catch (...) {}
            done = true;
        }(s.get(), profile(), slow, ended);
        QVERIFY(waitFor([&] { return asked; }));
        // The service goes away while its own connect is suspended. The coroutine has to be
        // resumed and ended by that, since no answer has been given yet; the answer that follows
        // must then be harmless.
        s.reset();
        QVERIFY(waitFor([&] { return ended; }, 5000));
        pending->complete(true);
        spin(50);
    }

    void killedServerEndsAsClosed()
    {
        Probe probe;
        auto s = open(probe, profile());
        // Killing the processes leaves the session without a proper SSH goodbye. An established
        // session that breaks ends as closed, while failed is the state the tests see when
        // connecting did not succeed. lostReason carries the difference: it has a text here and is
        // empty after a plain exit.
        m_sshd.signalTree(SIGKILL);
        QVERIFY(waitFor([&] { return probe.finished == 1; }, 10000));
        QCOMPARE(probe.states.last(), PtyConnectionState::closed);
        // Not a normal end: the screen tells the two apart.
        QVERIFY(s->lostReason().has_value());
        QVERIFY(!s->lostReason()->isEmpty());
    }

    void idleHealthySessionSurvivesKeepAlive()
    {
        Probe probe;
        ConnectionProfile p = profile();
        p.keepAliveSeconds = 1;
        auto s = open(probe, p);
        spin(4500); // more than three intervals without any shell output
        // The one-second keep-alive was answered while the shell was silent, so silence alone must
        // not end the session. The command after it shows that the shell still responds.
        QCOMPARE(probe.finished, 0);
        QVERIFY(run(*s, probe, QStringLiteral("echo alive"), QStringLiteral("ka")).contains(QStringLiteral("alive")));
    }

    void frozenServerIsNoticedByKeepAlive()
    {
        Probe probe;
        ConnectionProfile p = profile();
        p.keepAliveSeconds = 1;
        auto s = open(probe, p);
        QElapsedTimer t;
        t.start();
        // Stopped processes keep their sockets, and the kernel goes on acknowledging TCP data for
        // them. The link therefore looks healthy from below, and just the missing SSH replies can
        // reveal the freeze.
        m_sshd.signalTree(SIGSTOP);
        QVERIFY(waitFor([&] { return probe.finished == 1; }, 15000));
        QCOMPARE(probe.states.last(), PtyConnectionState::closed);
        QVERIFY(s->lostReason().value_or(QString()).startsWith(QStringLiteral("no answer from the server")));
        qInfo() << "frozen server noticed after" << t.elapsed() << "ms";
        // Lets the stopped processes run again before cleanup stops the server.
        m_sshd.signalTree(SIGCONT);
    }
    // A paste far larger than the SSH window into a remote that echoes it
    // back: writing never stops the reading, all of it returns, and Ctrl-C
    // still reaches the remote afterwards.
    void largePasteIntoCatComesBackWhole()
    {
        Probe probe;
        auto s = open(probe, profile());
        QByteArray raw;
        QElapsedTimer t;
        // A second listener collects the bytes as they come. The probe decodes its chunks to text,
        // which would be no basis for an exact comparison of bytes.
        QObject::connect(s.get(), &RemotePtyService::output, [&raw](const QByteArray& b) { raw += b; });
        // No echo, no line limit, no output translation; signals still on.
        QVERIFY(run(*s, probe, QStringLiteral("stty -echo -icanon -opost -ixon"), QStringLiteral("p0"))
                != QStringLiteral("<timeout>"));
        s->write(QStringLiteral("cat\n"));
        // Gives cat time to start and lets leftover output arrive before raw is cleared. From then
        // on raw holds nothing but the returned paste, which the size and content checks rely on.
        spin(300);
        raw.clear();
        QByteArray paste;
        const QByteArray line =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789abcdefghijklmnopq\n";
        // Whole lines are added until the size reaches 8 MiB. A line has 91 characters and a
        // newline, so 91181 lines make 8388652 bytes, 44 more than 8388608.
        while (paste.size() < 8 * 1024 * 1024)
            paste += line;
        t.start();
        // The paste is plain ASCII, so a character is one byte on the way out and the byte counts
        // can be compared directly.
        s->write(QString::fromLatin1(paste));
        QVERIFY2(waitFor([&] { return raw.size() >= paste.size(); }, 120000),
                 qPrintable(QStringLiteral("%1 of %2 bytes back").arg(raw.size()).arg(paste.size())));
        qInfo() << "8 MiB echoed in" << t.elapsed() << "ms";
        QCOMPARE(raw.size(), paste.size());
        QVERIFY(raw == paste);
        // Ctrl-C ends cat: the shell answers again. (The tty discards what
        // was typed with the interrupt, so the next command waits for the
        // prompt.)
        const qsizetype echoed = raw.size();
        s->write(QStringLiteral("\x03"));
        // The search starts behind the echoed paste, so a prompt from before cat cannot match. The
        // paste itself contains no dollar sign.
        QVERIFY(waitFor([&] { return raw.indexOf("$ ", echoed) > 0; }, 10000));
        const QString after = run(*s, probe, QStringLiteral("echo cat-ended"), QStringLiteral("p1"));
        // On failure the last 200 bytes are shown percent-encoded, which makes control characters
        // visible in the message.
        QVERIFY2(after.contains(QStringLiteral("cat-ended")),
                 qPrintable(after + QStringLiteral(" / ") + QString::fromLatin1(raw.right(200).toPercentEncoding())));
        QCOMPARE(probe.finished, 0);
    }

    // For a key profile the password field holds the key's passphrase: it is
    // never offered to the server as a login password, even when the key is
    // refused (here the passphrase equals the account's password, so sending
    // it would log in).
    void passphraseIsNeverSentAsAPassword()
    {
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        const ConnectionProfile p =
            profile(AuthMethod::privateKey, QStringLiteral("stranger"), SshdFixture::env("TARVIK_SSH_PASSWORD"));
        // The expected error is the proof: had the passphrase been sent as a login password,
        // connect would have succeeded and nothing would have been thrown.
        QVERIFY_THROWS_EXCEPTION(SshAuthError, await(s.connect(p, 80, 24, answer(true))));
        QCOMPARE(probe.states.last(), PtyConnectionState::failed);
    }

    // OpenSSH's known_hosts (hashed, as Debian writes it) is consulted when
    // the app has no record: the same key is offered as already trusted by
    // OpenSSH, another key gets the changed-key warning, a revoked key is
    // refused without a question.
    void openSshKnownHosts_data()
    {
        QTest::addColumn<QString>("set"); // whose key the file holds
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("outcome"); // "trusted", "differs", "revoked"
        QTest::newRow("same key") << "A" << "" << "trusted";
        QTest::newRow("another key") << "B" << "" << "differs";
        QTest::newRow("revoked") << "A" << "@revoked " << "revoked";
    }
    void openSshKnownHosts()
    {
        QFETCH(QString, set);
        QFETCH(QString, marker);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
        {
            QFile pub(SshdFixture::env(set == QLatin1String("A") ? "TARVIK_SSHD_HOSTKEYS_A" : "TARVIK_SSHD_HOSTKEYS_B")
                      + QStringLiteral("/ed25519.pub"));
            QVERIFY(pub.open(QIODevice::ReadOnly));
            // A public key file holds type, key data and comment, separated by spaces. The first
            // two fields are what a known_hosts line needs after the host.
            const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
            QFile out(knownHosts);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("# written by a test\n");
            // OpenSSH writes a host on a port other than 22 as "[host]:port". The marker column
            // already ends in a space, so "@revoked " can be placed directly in front.
            out.write(marker.toUtf8() + QStringLiteral("[%1]:%2 ").arg(SshdFixture::env("TARVIK_SSH_HOST")).arg(SshdFixture::port()).toUtf8()
                      + fields[0] + ' ' + fields[1] + '\n');
        }
        // The rows without a marker are hashed and the revoked row stays in plain form, so both
        // ways of writing a host name are read.
        if (marker.isEmpty()) {
            QProcess hash;
            hash.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), knownHosts});
            QVERIFY(hash.waitForFinished(10000));
            QCOMPARE(hash.exitCode(), 0);
        }
        SshPtyOptions options = kOptions;
        // The first file does not exist. The lookup has to pass over it and go on to the second
        // one.
        options.knownHostsFiles = QStringList{dir.filePath(QStringLiteral("missing")), knownHosts};
        // The repository is new and empty here, so no record of the app's own comes before the
        // files.
        SshPtyService s(m_repo, options);
        QList<HostKeyQuestion> asked;
        if (outcome == QLatin1String("revoked")) {
            QVERIFY_THROWS_EXCEPTION(AppError, await(s.connect(profile(), 80, 24, answer(true, &asked))));
            QVERIFY(asked.isEmpty());
            QVERIFY2(s.lastError().value_or(QString()).contains(
                         QStringLiteral("revoked in %1, line 2; the connection was refused").arg(knownHosts)),
                     qPrintable(s.lastError().value_or(QString())));
            return;
        }
        // The answer is no in both remaining rows, so connect ends with SshHostKeyError even when
        // OpenSSH already trusts the key. That trust changes what the question says and does not
        // replace it.
        QVERIFY_THROWS_EXCEPTION(SshHostKeyError, await(s.connect(profile(), 80, 24, answer(false, &asked))));
        QCOMPARE(asked.size(), 1);
        const HostKeyQuestion q = asked.first();
        // Hashing moved the comment: the key is on the line after it.
        if (outcome == QLatin1String("trusted")) {
            QVERIFY(!q.isMismatch);
            QVERIFY(q.openSshTrusted);
            QCOMPARE(q.openSshNote, QStringLiteral("Already trusted by OpenSSH (%1, line 2).").arg(knownHosts));
            QCOMPARE(q.fingerprint, SshdFixture::md5Fingerprint(QStringLiteral("A"), QStringLiteral("ed25519")));
        } else {
            QVERIFY(q.isMismatch);
            QVERIFY(!q.openSshTrusted);
            // The expected fingerprint comes from the key in the file, set B, while the server
            // presents set A.
            QCOMPARE(q.expectedFingerprint.value_or(QString()),
                     SshdFixture::md5Fingerprint(QStringLiteral("B"), QStringLiteral("ed25519")));
            QVERIFY(q.openSshNote.startsWith(QStringLiteral("OpenSSH knows another key for this host")));
        }
    }

    // The agent method signs in with the keys of a real ssh-agent; every
    // way it cannot is said, step by step, and nothing else is tried.
    void agentSignsIn_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("socket"); // "agent", "own" (the profile's), "none" (unset), "dead"
        QTest::addColumn<QString>("expected"); // "" when it signs in
        // The stranger's key is added before the authorized one, so a refused key must not end the
        // attempt.
        QTest::newRow("authorized key") << QStringList{QStringLiteral("stranger"), QStringLiteral("openssh")}
                                        << "agent" << QString();
        QTest::newRow("only a stranger's key") << QStringList{QStringLiteral("stranger")} << "agent"
                                               << "Tried: agent (its key was not accepted).";
        QTest::newRow("empty agent") << QStringList() << "agent"
                                     << "Tried: agent (it holds no keys; add one with ssh-add).";
        // The host's own socket, with SSH_AUTH_SOCK unset.
        QTest::newRow("host's own agent socket") << QStringList{QStringLiteral("openssh")} << "own" << QString();
        QTest::newRow("no agent") << QStringList() << "none"
                                  << "Tried: agent (no agent is running: SSH_AUTH_SOCK is not set).";
        QTest::newRow("dead socket") << QStringList() << "dead" << "does not answer";
    }
    void agentSignsIn()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, socket);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString sock = dir.filePath(QStringLiteral("agent.sock"));
        // Created before SSH_AUTH_SOCK is changed, so its destructor restores the real value on
        // every way out of the test, including the early returns.
        AgentGuard agent;
        if (socket == QLatin1String("agent") || socket == QLatin1String("own")) {
            startAgent(agent.process, sock, keys);
            if (QTest::currentTestFailed())
                return;
            if (socket == QLatin1String("own"))
                qunsetenv("SSH_AUTH_SOCK");
            else
                qputenv("SSH_AUTH_SOCK", sock.toLocal8Bit());
        } else if (socket == QLatin1String("dead")) {
            // A path left behind by an agent that has gone.
            QFile leftover(sock);
            // An ordinary file stands where a socket should be. The path exists, yet nothing can
            // be connected to, unlike the "none" row where the variable is missing altogether.
            QVERIFY(leftover.open(QIODevice::WriteOnly));
            leftover.close();
            qputenv("SSH_AUTH_SOCK", sock.toLocal8Bit());
        } else {
            qunsetenv("SSH_AUTH_SOCK");
        }
        // Key path and password are both left empty, so a successful login can come from the agent
        // alone.
        ConnectionProfile p = profile(AuthMethod::agent, QString(), QString());
        if (socket == QLatin1String("own"))
            p.identityAgent = sock;
        Probe probe;
        SshPtyService s(m_repo, kOptions);
        probe.attach(s);
        if (expected.isEmpty()) {
            await(s.connect(p, 80, 24, answer(true)));
            QVERIFY(run(s, probe, QStringLiteral("whoami"), QStringLiteral("a")).contains(SshdFixture::env("TARVIK_SSH_USER")));
            await(s.close());
            return;
        }
        QVERIFY_THROWS_EXCEPTION(SshAuthError, await(s.connect(p, 80, 24, answer(true))));
        const QString error = s.lastError().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Authentication failed. Check the username and password or key. Tried: agent (")),
                 qPrintable(error));
        // The start and the row's own part are checked separately, because the wording for a dead
        // socket is given in the table just as a fragment.
        QVERIFY2(error.contains(expected), qPrintable(error));
        // The failure and its steps are in the log; an agent that does not
        // answer has its own line, written when it was skipped.
        QVERIFY(m_log->entries().last().message.contains(expected));
        if (socket == QLatin1String("dead")) {
            const auto entries = m_log->entries();
            QVERIFY(std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) {
                return e.message.startsWith(QStringLiteral("The SSH agent at %1 was skipped: ").arg(sock));
            }));
        }
    }

    // A server asking through PAM (keyboard-interactive): a key and then the
    // server's own question, or the question alone. Every round goes to the
    // screen as it is asked; a wrong answer is asked again, a cancel stops.
    // A password host's saved password answers a lone hidden "Password:"
    // by itself; a key's passphrase never does.
    void keyboardInteractive_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("answers"); // "<code>" is the right one, "<cancel>" cancels
        QTest::addColumn<QString>("expected"); // "" when it signs in
        // A placeholder for the table. The test replaces it with the code from the fixture's
        // environment, both in the answers and in the saved password.
        const QString code = QStringLiteral("<code>");
        // The saved text is the passphrase field of a key that needs none. It must not be used for
        // the server's prompt, so the question still has to reach the answerer once.
        QTest::newRow("key, then the code") << int(AuthMethod::privateKey) << "openssh" << "key-passphrase-unused"
                                            << QStringList{code} << QString();
        QTest::newRow("wrong, then right") << int(AuthMethod::privateKey) << "openssh" << QString()
                                           << QStringList{QStringLiteral("wrong-code"), code} << QString();
        // The list of answers is empty, so the count check at the end demands that the answerer
        // was not called at all.
        QTest::newRow("saved password answers") << int(AuthMethod::password) << QString() << code << QStringList{}
                                                << QString();
        QTest::newRow("cancelled") << int(AuthMethod::privateKey) << "openssh" << QString()
                                   << QStringList{QStringLiteral("<cancel>")}
                                   << "key file (accepted; the server asks for more), keyboard-interactive "
                                      "(cancelled).";
        QTest::newRow("always wrong") << int(AuthMethod::privateKey) << "openssh" << QString()
                                      << QStringList{QStringLiteral("w1"), QStringLiteral("w2"), QStringLiteral("w3")}
                                      << "keyboard-interactive (answers not accepted).";
    }
    void keyboardInteractive()
    {
        if (!SshdFixture::kbdAvailable())
            QSKIP("pam_wrapper is not installed");
        QFETCH(int, method);
        QFETCH(QString, key);
        QFETCH(QString, saved);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        const QString code = SshdFixture::env("TARVIK_SSH_KBD_CODE");
        QVERIFY(m_sshd.start(QStringLiteral("KBD")));
        ConnectionProfile p = profile(static_cast<AuthMethod>(method), key, saved == QLatin1String("<code>") ? code : saved);
        QList<ServerPrompts> asked;
        SshPtyService s(m_repo, kOptions);
        // The lambda works on locals by reference. They are all declared before the service and so
        // outlive it.
        s.setPromptAnswerer([&](ServerPrompts q) -> QCoro::Task<std::optional<QStringList>> {
            asked << q;
            std::optional<QStringList> out;
            // The question is added to the list first, so its index is the size minus one. In the
            // row "wrong, then right" the first question takes index 0, "wrong-code", and the
            // second takes index 1, the code. A question beyond the list is cancelled, so an
            // unexpected round cannot loop on.
            const QString next = answers.value(asked.size() - 1, QStringLiteral("<cancel>"));
            // An optional left empty is the answerer's way to cancel. Otherwise one answer is
            // returned, matching the single prompt per round checked below.
            if (next != QLatin1String("<cancel>"))
                out = QStringList{next == QLatin1String("<code>") ? code : next};
            co_return out;
        });
        Probe probe;
        probe.attach(s);
        if (expected.isEmpty()) {
            await(s.connect(p, 80, 24, answer(true)));
            QVERIFY(run(s, probe, QStringLiteral("whoami"), QStringLiteral("k")).contains(SshdFixture::env("TARVIK_SSH_USER")));
            await(s.close());
        } else {
            QVERIFY_THROWS_EXCEPTION(SshAuthError, await(s.connect(p, 80, 24, answer(true))));
            QVERIFY2(s.lastError().value_or(QString()).endsWith(expected), qPrintable(s.lastError().value_or(QString())));
        }
        // Every answer in the row must have been used by exactly one question, up to the limit on
        // attempts. The row with the saved password expects 0 and the row "wrong, then right"
        // expects 2.
        QCOMPARE(asked.size(), qMin(answers.size(), kMaxPromptAttempts));
        for (const ServerPrompts& q : asked) {
            QCOMPARE(q.server, p.username + QStringLiteral("@127.0.0.1"));
            QCOMPARE(q.prompts.size(), 1);
            QVERIFY2(q.prompts[0].text.contains(QStringLiteral("Password")), qPrintable(q.prompts[0].text));
            QVERIFY(!q.prompts[0].echo);
        }
    }

    // Agent forwarding, per host and off by default: with it the remote
    // shell's ssh-add sees the local agent's key; without it, no agent.
    void agentForwarding()
    {
        QTemporaryDir dir;
        const QString sock = dir.filePath(QStringLiteral("agent.sock"));
        AgentGuard agent;
        startAgent(agent.process, sock, {QStringLiteral("openssh")});
        if (QTest::currentTestFailed())
            return;
        qputenv("SSH_AUTH_SOCK", sock.toLocal8Bit());
        for (const bool forward : {true, false}) {
            // This is a password profile, so the agent plays no part in signing in and its key can
            // show up just through forwarding.
            ConnectionProfile p = profile();
            p.forwardAgent = forward;
            Probe probe;
            auto s = open(probe, p);
            // Twice: a second agent connection in the same session works too.
            for (const QString& marker : {QStringLiteral("f1"), QStringLiteral("f2")}) {
                // ssh-add -l exits with 0 when it lists keys and with 2 when it cannot reach an
                // agent. The echoed command shows "rc=$?", so the digit can come from the real
                // output alone.
                const QString listed = run(*s, probe, QStringLiteral("ssh-add -l; echo rc=$?"), marker);
                // Comparing with the flag checks both directions in one line: the key must be
                // listed with forwarding and must be absent without it.
                QVERIFY2(listed.contains(QStringLiteral("openssh (ED25519)")) == forward, qPrintable(listed));
                QVERIFY2(listed.contains(forward ? QStringLiteral("rc=0") : QStringLiteral("rc=2")), qPrintable(listed));
            }
            await(s->close());
        }
    }

    // With the SSH keep-alive off (the form's default) the socket still has
    // the kernel's TCP keep-alive, so a dead link is noticed.
    void keepAliveOffStillProbesTheLink()
    {
        Probe probe;
        ConnectionProfile p = profile();
        p.keepAliveSeconds = 0;
        auto s = open(probe, p);
        int found = 0;
        // The entries here are links named after the open descriptors. A socket's link points to a
        // name such as "socket:[n]", which is no existing path, and QDir lists such broken links
        // when asked for System entries.
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
            const int n = fd.fileName().toInt();
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            // getpeername fails for descriptors that are not connected sockets, which filters out
            // files and pipes. The port comparison after it then picks the connections to the test
            // server.
            if (getpeername(n, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET)
                continue;
            if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != SshdFixture::port())
                continue;
            // Starting from 0 means that an option which could not be read fails its comparison
            // with the expected value.
            int on = 0, idle = 0, count = 0;
            unsigned int user = 0;
            socklen_t l = sizeof on;
            getsockopt(n, SOL_SOCKET, SO_KEEPALIVE, &on, &l);
            // getsockopt overwrites the length with the size it wrote, so it is set again before
            // each call.
            l = sizeof idle;
            getsockopt(n, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &l);
            l = sizeof count;
            getsockopt(n, IPPROTO_TCP, TCP_KEEPCNT, &count, &l);
            l = sizeof user;
            getsockopt(n, IPPROTO_TCP, TCP_USER_TIMEOUT, &user, &l);
            QCOMPARE(on, 1);
            QCOMPARE(idle, TcpKeepAlive::idleSeconds);
            QCOMPARE(count, TcpKeepAlive::probes);
            QCOMPARE(user, unsigned(TcpKeepAlive::unacknowledgedMs));
            ++found;
        }
        // Without this the test would pass when the loop had matched no socket and compared
        // nothing.
        QVERIFY(found >= 1);
        QVERIFY(run(*s, probe, QStringLiteral("echo alive"), QStringLiteral("k0")).contains(QStringLiteral("alive")));
    }

    // The largest keep-alive the form accepts: no overflow, the session
    // stays open and works.
    void largestKeepAliveKeepsTheSession()
    {
        Probe probe;
        ConnectionProfile p = profile();
        // In milliseconds this is 2147483647000, far beyond a 32-bit int. A wrapped value could
        // turn into a very short interval, and the short wait below gives such an error time to
        // show.
        p.keepAliveSeconds = std::numeric_limits<int>::max();
        auto s = open(probe, p);
        spin(1500);
        QCOMPARE(probe.finished, 0);
        QVERIFY(run(*s, probe, QStringLiteral("echo alive"), QStringLiteral("big")).contains(QStringLiteral("alive")));
    }

    // Session threads are joined at shutdown, also for a session still open
    // and one whose service is already gone.
    void shutdownJoinsEverySessionThread()
    {
        // Measured before any session of this test is open. Both sessions must raise it by at
        // least two, and the shutdown must bring it back to exactly this number.
        const int before = threadCount();
        Probe a, b;
        auto first = open(a, profile());
        auto second = open(b, profile());
        QVERIFY(threadCount() >= before + 2);
        // Drops one service first, so the shutdown meets one session without a service and one
        // whose service still exists.
        first.reset();
        SshPtyService::shutdownAllSessions();
        QCOMPARE(threadCount(), before);
        // The service object outlives its session's thread here. Writing to it must do no harm,
        // and the test passes by getting through the short wait.
        second->write(QStringLiteral("echo after shutdown\n"));
        spin(100);
    }

    // Runs last. The application ends with output of a session still queued
    // (the service and its thread gone): the queued calls hold the last
    // reference to the session's state, which the application's own clean-up
    // releases while it holds its event queue. The process must still exit.
    void applicationEndsWithASessionsOutputQueued()
    {
        Probe probe;
        auto service = open(probe, profile());
        service->write(QStringLiteral("yes queued\n"));
        // The terminal's echo of the typed "yes queued" supplies one match, so more than two shows
        // that the flood itself has begun.
        QVERIFY(waitFor([&] { return probe.text.count(QStringLiteral("queued\r\n")) > 2; }));
        // A plain sleep keeps this thread from running its event loop, so arriving output piles up
        // undelivered. The spin used elsewhere would deliver it and empty the queue that this test
        // needs.
        QThread::msleep(200); // the flood goes on into the queue
        service.reset();
        // No check follows, because the result shows after the test: the process has to get
        // through the application's destruction and exit.
        SshPtyService::shutdownAllSessions();
    }
};

QTEST_GUILESS_MAIN(TestSshPtyService)
#include "test_ssh_pty_service.moc"
