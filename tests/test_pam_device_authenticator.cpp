/*
 * Drives the PAM authenticator through whole unlock attempts, with the password questions answered
 * from a script, time taken from a fake clock and the account's shadow entry written by the test.
 * Each attempt goes through attempt(), which turns either a result or a thrown DeviceAuthError
 * into one Outcome that the tests compare. make() hands the authenticator the prompter and clock
 * that init() has just created, so a test can queue answers or move time after the authenticator
 * exists. The PAM service name passed to make() selects which stack is exercised.
 */
#include "fake_clock.h"
#include "test_support.h"

#include "core/platform/pam_device_authenticator.h"

#include <QFile>
#include <QProcess>

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Answers the password questions from a list; none means "cancel".
class ScriptedPrompter : public CredentialPrompter {
public:
    // Used from the front, one entry per question. An entry of nullopt cancels just like an empty
    // list, so a cancel can sit between two real answers.
    QList<std::optional<QString>> answers;
    // Grows with each question, also a cancelled one, so index 2 is the notice shown with the
    // third question.
    QStringList notices;
    // Stays 0 when an attempt is refused before the user is asked, which is how the tests tell a
    // refusal from a failed password.
    int asked = 0;
    QCoro::Task<std::optional<QString>> askPassword(QString, QString notice) override
    {
        ++asked;
        notices << notice;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// What one attempt gave: either verified is set and the rest is empty, or verified is nullopt and
// the other fields come from the exception.
struct Outcome {
    std::optional<bool> verified;
    QString code;
    QString message;
    std::optional<qint64> retryAt;
};

// The coroutine keeps only the raw pointer, so the authenticator has to outlive it. The tests
// await it at once while their unique_ptr is still in scope.
QCoro::Task<Outcome> attempt(PamDeviceAuthenticator* auth)
{
    Outcome o;
    try {
        o.verified = co_await auth->authenticate(QStringLiteral("Unlock tarvik"));
    } catch (const DeviceAuthError& e) {
        o.code = e.code();
        // A missing platform message becomes an empty string, so the tests can compare messages
        // without unwrapping an optional.
        o.message = e.platformMessage().value_or(QString());
        o.retryAt = e.retryAtMs();
    }
    co_return o;
}

} // namespace

class TestPamDeviceAuthenticator : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedPrompter> m_prompter;
    // Shared with the authenticator, so advanceMs() in a test also moves the time by which its
    // delays are measured.
    std::shared_ptr<FakeClock> m_clock;

    // The account probe reads a shadow file of the test's own: the user has
    // a password unless a test says otherwise.
    QTemporaryDir m_dir;
    // Null and empty mean different things here: a null shadowField leaves no shadow file at all,
    // while an empty one writes an entry whose password field is empty. A null passwdOutput leaves
    // no passwd program to ask.
    std::shared_ptr<AccountPasswordProbe> probe(const QString& shadowField, const QString& passwdOutput = {})
    {
        const QString user = qEnvironmentVariable("TARVIK_PAM_USER");
        SystemAccountPasswordProbe::Options o;
        o.shadowFile = m_dir.filePath(QStringLiteral("shadow"));
        o.passwdProgram.clear();
        // The directory lives as long as the test object, so a file from an earlier row would
        // otherwise still be there when this row wants none.
        QFile::remove(o.shadowFile);
        // Another account with a hash comes first in the file, so a probe that took the first line
        // instead of the user's own would wrongly find a password in the "*" and "!!" rows.
        if (!shadowField.isNull())
            writeAll(o.shadowFile, (QStringLiteral("someone:$6$x$y:19000:0:99999:7:::\n") + user + QLatin1Char(':')
                                    + shadowField + QStringLiteral(":19000:0:99999:7:::\n"))
                                       .toUtf8());
        if (!passwdOutput.isNull()) {
            o.passwdProgram = m_dir.filePath(QStringLiteral("passwd"));
            writeAll(o.passwdProgram,
                     (QStringLiteral("#!/bin/sh\nprintf '%s\\n' '") + passwdOutput + QStringLiteral("'\n")).toUtf8());
            QFile::setPermissions(o.passwdProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return std::make_shared<SystemAccountPasswordProbe>(o);
    }

    std::unique_ptr<PamDeviceAuthenticator> make(const QString& service,
                                                 std::shared_ptr<AccountPasswordProbe> accounts = nullptr)
    {
        return std::make_unique<PamDeviceAuthenticator>(
            m_prompter,
            PamDeviceAuthenticator::Options{service, qEnvironmentVariable("TARVIK_PAM_USER"), m_clock,
                                            accounts ? accounts : probe(QStringLiteral("$6$salt$hash"))});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, so nothing here runs against the PAM
        // setup of the machine itself.
        if (!qEnvironmentVariableIsSet("PAM_WRAPPER"))
            QSKIP("run through tests/scripts/with_pam.sh");
    }

    void init()
    {
        // init() runs before each test and each data row, so the answers, notices and question
        // count start empty every time.
        m_prompter = std::make_shared<ScriptedPrompter>();
        // The clock counts microseconds. The cast comes first because the product, 1.7e15, does
        // not fit an int.
        m_clock = std::make_shared<FakeClock>(qint64(1'700'000'000) * 1'000'000);
    }

    void rightWrongAndCancelled()
    {
        auto auth = make(QStringLiteral("tarvik"));
        QVERIFY(await(auth->isDeviceSupported()));
        QVERIFY(!await(auth->canCheckBiometrics()));
        // One entry per attempt below, in order: right, wrong, cancelled, empty, right. The two
        // failures stay under the three that start the authenticator's own delay.
        m_prompter->answers = {QStringLiteral("right-password"), QStringLiteral("wrong"), std::nullopt,
                               QString(), QStringLiteral("right-password")};
        QCOMPARE(await(attempt(auth.get())).verified, std::optional<bool>(true));
        const Outcome wrong = await(attempt(auth.get()));
        QCOMPARE(wrong.code, QStringLiteral("AuthFailed"));
        QVERIFY2(!wrong.message.isEmpty(), "PAM's own words");
        const Outcome cancelled = await(attempt(auth.get()));
        QCOMPARE(cancelled.code, QStringLiteral("UserCanceled"));
        // An empty password never verifies.
        QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        // The last failure is shown with the next question.
        QCOMPARE(await(attempt(auth.get())).verified, std::optional<bool>(true));
        // Index 2 is the question that was cancelled, the one right after the wrong password.
        QCOMPARE(m_prompter->notices.at(2), wrong.message);
    }

    void missingServiceFileIsUnavailable()
    {
        auto auth = make(QStringLiteral("no-such-service"));
        QVERIFY(!await(auth->isDeviceSupported()));
        // A right answer is waiting, so the failure comes from the service and not from an empty
        // script.
        m_prompter->answers = {QStringLiteral("right-password")};
        const Outcome o = await(attempt(auth.get()));
        QCOMPARE(o.code, QStringLiteral("NotAvailable"));
        QCOMPARE(m_prompter->asked, 0);
    }

    void accountLockOutFromPam()
    {
        // Two failures are fewer than freeAttempts, so the lock seen on the third attempt is PAM's
        // and not the authenticator's own delay, which has a different message.
        auto auth = make(QStringLiteral("tarvik-faillock"));
        m_prompter->answers = {QStringLiteral("wrong"), QStringLiteral("wrong"), QStringLiteral("right-password")};
        QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        // The right password no longer helps: the account is locked.
        const Outcome locked = await(attempt(auth.get()));
        QCOMPARE(locked.code, QStringLiteral("LockedOut"));
        QVERIFY2(locked.message.contains(QStringLiteral("locked"), Qt::CaseInsensitive), qPrintable(locked.message));
    }

    void ownThrottleAfterRepeatedFailures()
    {
        auto auth = make(QStringLiteral("tarvik"));
        // One answer for each free attempt. The loop and the count of 3 below rely on freeAttempts
        // being 3.
        m_prompter->answers = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (int i = 0; i < PamDeviceAuthenticator::freeAttempts; ++i)
            QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        // Refused without asking until the delay is over.
        const Outcome blocked = await(attempt(auth.get()));
        QCOMPARE(blocked.code, QStringLiteral("LockedOut"));
        QCOMPARE(blocked.message, QStringLiteral("Too many failed attempts."));
        // When the next attempt is taken again, for the screen's countdown.
        const qint64 now = m_clock->nowMicros() / 1000;
        // Times are in milliseconds: with now at 1'700'000'000'000 the next attempt is taken at
        // 1'700'000'030'000.
        QCOMPARE(blocked.retryAt, std::optional<qint64>(now + 30'000));
        QCOMPARE(m_prompter->asked, 3);
        // Moves exactly to retryAt, so this also checks that the boundary itself already allows an
        // attempt.
        m_clock->advanceMs(30'000);
        m_prompter->answers = {QStringLiteral("d")};
        const Outcome fourth = await(attempt(auth.get()));
        // The failure that starts a delay is still reported as a wrong password but carries the
        // retry time. Only the attempts made during the delay get LockedOut.
        QCOMPARE(fourth.code, QStringLiteral("AuthFailed"));
        // The next delay doubles.
        QCOMPARE(fourth.retryAt, std::optional<qint64>(now + 30'000 + 60'000));
        // An attempt refused during the delay does not push its end further out.
        QCOMPARE(await(attempt(auth.get())).retryAt, std::optional<qint64>(now + 30'000 + 60'000));
        m_clock->advanceMs(60'000);
        m_prompter->answers = {QStringLiteral("right-password")};
        QCOMPARE(await(attempt(auth.get())).verified, std::optional<bool>(true));
        // A success starts the count again.
        m_prompter->answers = {QStringLiteral("e")};
        QVERIFY(!await(attempt(auth.get())).message.contains(QStringLiteral("Too many")));
    }

    // A user whose account has no password PAM can check (root's "*" in
    // many installations, an empty or locked one) is never locked out: the
    // lock is unavailable, says why, and no question is asked. A user with
    // a password verifies as before.
    void accountsWithoutACheckablePassword_data()
    {
        QTest::addColumn<QString>("shadow");
        QTest::addColumn<QString>("passwdStatus");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a hash") << "$6$salt$hash" << QString() << true << "";
        QTest::newRow("star (root's default)") << "*" << QString() << false << "no usable login password";
        QTest::newRow("locked hash") << "!$6$salt$hash" << QString() << false << "no usable login password";
        QTest::newRow("never set") << "!!" << QString() << false << "no usable login password";
        QTest::newRow("empty") << "" << QString() << false << "has no login password";
        // Shadow unreadable: passwd -S tells (it answers any user about
        // their own account).
        QTest::newRow("passwd says P") << QString() << "%1 P 2024-01-01 0 99999 7 -1" << true << "";
        QTest::newRow("passwd says NP") << QString() << "%1 NP 2024-01-01 0 99999 7 -1" << false
                                        << "has no login password";
        QTest::newRow("passwd says L") << QString() << "%1 L 2024-01-01 0 99999 7 -1" << false
                                       << "no usable login password";
        // Nothing to go by: the lock stays (a failing check never drops it).
        QTest::newRow("passwd says nothing useful") << QString() << "garbage" << true << "";
    }
    void accountsWithoutACheckablePassword()
    {
        QFETCH(QString, shadow);
        QFETCH(QString, passwdStatus);
        QFETCH(bool, supported);
        QFETCH(QString, reason);
        const QString user = qEnvironmentVariable("TARVIK_PAM_USER");
        // A null status is passed on as null, because probe() reads that as having no passwd
        // program.
        auto auth = make(QStringLiteral("tarvik"),
                         probe(shadow, passwdStatus.isNull() ? QString() : passwdStatus.arg(user)));
        QCOMPARE(await(auth->isDeviceSupported()), supported);
        m_prompter->answers = {QStringLiteral("right-password")};
        const Outcome o = await(attempt(auth.get()));
        if (supported) {
            QVERIFY(auth->unavailableReason().isEmpty());
            // The probe only decides whether a password exists. PAM checks the password itself,
            // which is why this one verifies although the shadow entry holds a made-up hash.
            QCOMPARE(o.verified, std::optional<bool>(true));
            return;
        }
        QVERIFY2(auth->unavailableReason().contains(reason), qPrintable(auth->unavailableReason()));
        QVERIFY(auth->unavailableReason().contains(user));
        QCOMPARE(o.code, QStringLiteral("NotAvailable"));
        QCOMPARE(m_prompter->asked, 0);
    }

    // The system probe against this machine's own answer for the current
    // user (root in CI): the shadow entry and `passwd -S` agree.
    void systemProbeAgreesWithPasswd()
    {
        const QString user = PamDeviceAuthenticator::currentUser();
        QProcess passwd;
        passwd.start(QStringLiteral("/usr/bin/passwd"), {QStringLiteral("-S"), user});
        // waitForFinished() is also false when the program cannot be started, so a machine without
        // it skips here too.
        if (!passwd.waitForFinished(5000) || passwd.exitCode() != 0)
            QSKIP("passwd -S does not answer here");
        const AccountPassword expected =
            SystemAccountPasswordProbe::fromPasswdStatus(QString::fromLocal8Bit(passwd.readAllStandardOutput()), user);
        QCOMPARE(SystemAccountPasswordProbe().check(user), expected);
    }
};

QTEST_GUILESS_MAIN(TestPamDeviceAuthenticator)
#include "test_pam_device_authenticator.moc"
