/*
 * Verifies the user by running the typed login password through a PAM conversation. An attempt
 * first checks the service file, the account and any waiting time, then prompts, runs PAM on a
 * worker thread and turns its result into true or a DeviceAuthError. The object remembers the
 * account's password state, the failure count, the end of the current wait and the last message,
 * so one attempt shapes the next.
 */
#include "core/platform/pam_device_authenticator.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarvik {

namespace {

// State of one PAM run, reached by converse through PAM's data pointer. It has to outlive the
// handle, since PAM may call back until pam_end.
struct Conversation {
    QByteArray password;
    bool answered = false;
    bool refusedPrompt = false;
    QStringList messages;
};

// Overwrites before clearing, because clear() alone would drop the buffer with the secret still in
// it. explicit_bzero is used as the compiler may not optimise it away.
void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

// For the failing paths of converse only: after PAM_SUCCESS the array belongs to PAM, which frees
// it. Entries without an answer are null and skipped.
void freeResponses(pam_response* responses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp) {
            explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Answers the first secret prompt with the password; refuses a second one
// (a second factor the app cannot ask for) and any visible prompt; keeps
// PAM's informational and error texts for the user.
extern "C" int converse(int count, const pam_message** messages, pam_response** out, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !out || !data)
        return PAM_CONV_ERR;
    *out = nullptr;
    auto* c = static_cast<Conversation*>(data);
    // Zeroed memory lets freeResponses run on a half-filled array and leaves messages that need no
    // answer with a null one. PAM releases it with free(), so it must not come from new.
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* m = messages[i];
        if (!m)
            continue;
        switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // The flag lives in the Conversation, so a second hidden prompt is refused in this
            // call or in a later one of the same run.
            if (c->answered) {
                c->refusedPrompt = true;
                freeResponses(responses, count);
                return PAM_CONV_ERR;
            }
            responses[i].resp = strndup(c->password.constData(), static_cast<size_t>(c->password.size()));
            if (!responses[i].resp) {
                freeResponses(responses, count);
                return PAM_BUF_ERR;
            }
            c->answered = true;
            break;
        case PAM_PROMPT_ECHO_ON:
            c->refusedPrompt = true;
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            if (m->msg && *m->msg)
                c->messages << QString::fromUtf8(m->msg).trimmed();
            break;
        default: freeResponses(responses, count); return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

// Holds copies only, so it stays valid after the handle is closed, and carries no password back to
// the caller.
struct PamOutcome {
    int code = PAM_SUCCESS;
    QString errorText;
    QStringList messages;
    bool refusedPrompt = false;
};

// Blocks until PAM has decided, so it belongs on a worker thread.
PamOutcome runPam(QByteArray service, QByteArray user, QByteArray password)
{
    Conversation c;
    c.password = std::move(password);
    wipe(password);
    const pam_conv conv{&converse, &c};
    pam_handle_t* handle = nullptr;
    PamOutcome outcome;
    outcome.code = pam_start(service.constData(), user.constData(), &conv, &handle);
    if (outcome.code == PAM_SUCCESS) {
        // The flag makes PAM reject an account with an empty password instead of letting it in.
        outcome.code = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
        if (outcome.code == PAM_SUCCESS) {
            const int account = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
            // An expired password still proves who is at the keyboard.
            if (account != PAM_NEW_AUTHTOK_REQD)
                outcome.code = account;
        }
        // Read before pam_end, which invalidates the handle.
        outcome.errorText = QString::fromUtf8(pam_strerror(handle, outcome.code));
        pam_end(handle, outcome.code);
    } else {
        outcome.errorText = QString::fromUtf8(pam_strerror(nullptr, outcome.code));
    }
    wipe(c.password);
    outcome.messages = c.messages;
    outcome.refusedPrompt = c.refusedPrompt;
    return outcome;
}

qint64 nowMs(const std::shared_ptr<Clock>& clock)
{
    return clock->nowMicros() / 1000;
}

} // namespace

PamDeviceAuthenticator::PamDeviceAuthenticator(std::shared_ptr<CredentialPrompter> prompter, Options options)
    : m_prompter(std::move(prompter)),
      m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = Clock::system();
    if (!m_options.accounts)
        m_options.accounts = std::make_shared<SystemAccountPasswordProbe>();
    if (m_options.user.isEmpty())
        m_options.user = currentUser();
}

QString PamDeviceAuthenticator::currentUser()
{
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The first existing file wins, /etc/pam.d before /usr/lib/pam.d. When neither exists the /etc
// path is still returned so that messages can name it; callers must check that the file is there.
QString PamDeviceAuthenticator::serviceFile() const
{
    if (qEnvironmentVariableIsSet("PAM_WRAPPER") && qEnvironmentVariableIsSet("PAM_WRAPPER_SERVICE_DIR"))
        return QDir(qEnvironmentVariable("PAM_WRAPPER_SERVICE_DIR")).filePath(m_options.service);
    for (const char* dir : {"/etc/pam.d", "/usr/lib/pam.d"}) {
        QString path = QDir(QString::fromLatin1(dir)).filePath(m_options.service);
        if (QFileInfo::exists(path))
            return path;
    }
    return QStringLiteral("/etc/pam.d/") + m_options.service;
}

QCoro::Task<AccountPassword> PamDeviceAuthenticator::accountPassword()
{
    if (!m_account) {
        // The worker gets its own copies and never touches this object. Once the answer is stored,
        // later calls skip the probe.
        const std::shared_ptr<AccountPasswordProbe> probe = m_options.accounts;
        const QString user = m_options.user;
        QFuture<AccountPassword> future = QtConcurrent::run([probe, user] { return probe->check(user); });
        const AccountPassword found = co_await future;
        m_account = found;
    }
    const AccountPassword account = *m_account;
    co_return account;
}

QCoro::Task<bool> PamDeviceAuthenticator::isDeviceSupported()
{
    // Without the service file PAM would fall back to the "other" stack,
    // which on Debian checks something else entirely: no file, no lock.
    if (!QFileInfo(serviceFile()).isFile() || m_options.user.isEmpty()) {
        m_unavailableReason = QStringLiteral("the system has no PAM service for tarvik (%1)").arg(serviceFile());
        co_return false;
    }
    // PAM could never say yes to any answer for such an account: every
    // attempt would fail and lock the user out of the app.
    // Named first: g++ 12 mishandles a co_await inside a switch condition.
    const AccountPassword account = co_await accountPassword();
    switch (account) {
    case AccountPassword::none:
        m_unavailableReason = QStringLiteral("your account (%1) has no login password").arg(m_options.user);
        co_return false;
    case AccountPassword::locked:
        m_unavailableReason =
            QStringLiteral("your account (%1) has no usable login password (it is locked or disabled)")
                .arg(m_options.user);
        co_return false;
    // Only a definite "none" or "locked" rules the device out; when the probe cannot tell, PAM
    // decides.
    case AccountPassword::usable:
    case AccountPassword::unknown: break;
    }
    m_unavailableReason.clear();
    co_return true;
}

QCoro::Task<bool> PamDeviceAuthenticator::canCheckBiometrics()
{
    co_return false;
}

QCoro::Task<bool> PamDeviceAuthenticator::authenticate(QString reason)
{
    if (!QFileInfo(serviceFile()).isFile())
        throw DeviceAuthError(QStringLiteral("NotAvailable"),
                              QStringLiteral("The PAM service file %1 is missing.").arg(serviceFile()));
    // The stored reason is a clause, made a sentence here: "your account (x) has no login
    // password" becomes "Your account (x) has no login password."
    if (!co_await isDeviceSupported())
        throw DeviceAuthError(QStringLiteral("NotAvailable"),
                              m_unavailableReason.left(1).toUpper() + m_unavailableReason.mid(1) + QLatin1Char('.'));
    const qint64 now = nowMs(m_options.clock);
    // Checked before prompting, so nobody types a password that would not be tried. A refusal here
    // neither counts as a failure nor lengthens the wait.
    if (now < m_blockedUntilMs)
        throw DeviceAuthError(QStringLiteral("LockedOut"), QStringLiteral("Too many failed attempts."),
                              m_blockedUntilMs);
    const std::optional<QString> typed = co_await m_prompter->askPassword(reason, m_lastNotice);
    // Cancelling leaves the failure count and the last notice as they were.
    if (!typed)
        throw DeviceAuthError(QStringLiteral("UserCanceled"), std::nullopt);
    QByteArray password = typed->toUtf8();
    const PamOutcome outcome = co_await QtConcurrent::run(&runPam, m_options.service.toUtf8(),
                                                          m_options.user.toUtf8(), password);
    wipe(password);
    if (outcome.code == PAM_SUCCESS) {
        m_failures = 0;
        m_blockedUntilMs = 0;
        m_lastNotice.clear();
        co_return true;
    }

    // The modules' own messages say more than the generic error text, which serves only when there
    // are none.
    const QString said = outcome.messages.isEmpty() ? outcome.errorText : outcome.messages.join(QLatin1Char('\n'));
    QString code;
    switch (outcome.code) {
    case PAM_MAXTRIES: code = QStringLiteral("LockedOut"); break;
    case PAM_AUTHINFO_UNAVAIL:
    case PAM_ABORT:
    case PAM_SERVICE_ERR: code = QStringLiteral("NotAvailable"); break;
    case PAM_CONV_ERR: code = QStringLiteral("AuthFailed"); break;
    default:
        // pam_faillock and friends say a lock-out in words only.
        code = said.contains(QStringLiteral("locked"), Qt::CaseInsensitive) ? QStringLiteral("LockedOut")
                                                                            : QStringLiteral("AuthFailed");
    }
    QString message = said;
    if (outcome.code == PAM_CONV_ERR && outcome.refusedPrompt)
        message = QStringLiteral("This login asks for more than a password, which tarvik cannot answer.");
    std::optional<qint64> retryAt;
    // A broken or missing service says nothing about the password, so it is not counted; all other
    // failures are, including a refused prompt.
    if (code != QLatin1String("NotAvailable")) {
        ++m_failures;
        if (m_failures >= freeAttempts) {
            // The wait doubles with each failure from freeAttempts on: the first gives
            // firstDelaySeconds, the fourth 8 times that. The shift stops at 8 (256 times), and
            // maxDelaySeconds caps the result. Sitting out a wait does not reset the count, only a
            // success does, so the next failure waits longer still.
            const int doublings = std::min(m_failures - freeAttempts, 8);
            const qint64 delay = std::min(firstDelaySeconds << doublings, maxDelaySeconds);
            // The clock is read again because the prompt and PAM took time: the wait runs from the
            // failure, not from the start of the attempt.
            m_blockedUntilMs = nowMs(m_options.clock) + delay * 1000;
            retryAt = m_blockedUntilMs;
            message += QStringLiteral("\nToo many failed attempts.");
        }
    }
    // Shown with the next prompt, until a success clears it.
    m_lastNotice = message;
    throw DeviceAuthError(code, message, retryAt);
}

} // namespace tarvik
