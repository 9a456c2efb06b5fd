#include "fake_clock.h"
#include "test_support.h"

#include "core/platform/pam_device_authenticator.h"

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Answers the password questions from a list; none means "cancel".
class ScriptedPrompter : public CredentialPrompter {
public:
    QList<std::optional<QString>> answers;
    QStringList notices;
    int asked = 0;
    QCoro::Task<std::optional<QString>> askPassword(QString, QString notice) override
    {
        ++asked;
        notices << notice;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

struct Outcome {
    std::optional<bool> verified;
    QString code;
    QString message;
};

QCoro::Task<Outcome> attempt(PamDeviceAuthenticator* auth)
{
    Outcome o;
    try {
        o.verified = co_await auth->authenticate(QStringLiteral("Unlock tarvik"));
    } catch (const DeviceAuthError& e) {
        o.code = e.code();
        o.message = e.platformMessage().value_or(QString());
    }
    co_return o;
}

} // namespace

class TestPamDeviceAuthenticator : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedPrompter> m_prompter;
    std::shared_ptr<FakeClock> m_clock;

    std::unique_ptr<PamDeviceAuthenticator> make(const QString& service)
    {
        return std::make_unique<PamDeviceAuthenticator>(
            m_prompter, PamDeviceAuthenticator::Options{service, qEnvironmentVariable("TARVIK_PAM_USER"), m_clock});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("PAM_WRAPPER"))
            QSKIP("run through tests/scripts/with_pam.sh");
    }

    void init()
    {
        m_prompter = std::make_shared<ScriptedPrompter>();
        m_clock = std::make_shared<FakeClock>(qint64(1'700'000'000) * 1'000'000);
    }

    void rightWrongAndCancelled()
    {
        auto auth = make(QStringLiteral("tarvik"));
        QVERIFY(await(auth->isDeviceSupported()));
        QVERIFY(!await(auth->canCheckBiometrics()));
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
        QCOMPARE(m_prompter->notices.at(2), wrong.message);
    }

    void missingServiceFileIsUnavailable()
    {
        auto auth = make(QStringLiteral("no-such-service"));
        QVERIFY(!await(auth->isDeviceSupported()));
        m_prompter->answers = {QStringLiteral("right-password")};
        const Outcome o = await(attempt(auth.get()));
        QCOMPARE(o.code, QStringLiteral("NotAvailable"));
        QCOMPARE(m_prompter->asked, 0);
    }

    void accountLockOutFromPam()
    {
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
        m_prompter->answers = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (int i = 0; i < PamDeviceAuthenticator::freeAttempts; ++i)
            QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        // Refused without asking until the delay is over.
        const Outcome blocked = await(attempt(auth.get()));
        QCOMPARE(blocked.code, QStringLiteral("LockedOut"));
        QCOMPARE(blocked.message, QStringLiteral("Too many failed attempts. Try again in 30 seconds."));
        QCOMPARE(m_prompter->asked, 3);
        m_clock->advanceMs(30'000);
        m_prompter->answers = {QStringLiteral("d")};
        QCOMPARE(await(attempt(auth.get())).code, QStringLiteral("AuthFailed"));
        // The next delay doubles.
        QCOMPARE(await(attempt(auth.get())).message, QStringLiteral("Too many failed attempts. Try again in 60 seconds."));
        m_clock->advanceMs(60'000);
        m_prompter->answers = {QStringLiteral("right-password")};
        QCOMPARE(await(attempt(auth.get())).verified, std::optional<bool>(true));
        // A success starts the count again.
        m_prompter->answers = {QStringLiteral("e")};
        QVERIFY(!await(attempt(auth.get())).message.contains(QStringLiteral("Too many")));
    }
};

QTEST_GUILESS_MAIN(TestPamDeviceAuthenticator)
#include "test_pam_device_authenticator.moc"
