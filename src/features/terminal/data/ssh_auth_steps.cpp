/*
 * Signs an SSH session in by trying a list of methods in a fixed order. authStepsFor() picks the
 * steps from the profile, and runAuthSteps() learns what the server accepts and runs them until
 * one signs in, the connection is lost, the user cancels or none is left. The steps work through a
 * shared SshAuthContext: its methods say what the server currently takes, and passwordOffered
 * keeps the saved password from being sent a second time. A step that fails with an empty note
 * leaves no trace in the list of what was tried.
 */
#include "features/terminal/data/ssh_auth_steps.h"

#include "core/logging/app_log.h"
#include "core/util/control_characters.h"
#include "features/terminal/data/ssh_agent_probe.h"

#include <QDir>

#include <cstring>

namespace tarvik {

QString agentSocketOf(const ConnectionProfile& profile)
{
    QString own = profile.identityAgent.trimmed();
    if (own.isEmpty())
        return qEnvironmentVariable("SSH_AUTH_SOCK");
    // Only the user's own home is expanded: "~/agent.sock" becomes the home path plus
    // "/agent.sock", while "~other/agent.sock" stays as written.
    if (own == QLatin1String("~") || own.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + own.mid(1);
    return own;
}

namespace {

using Result = SshAuthOutcome::Result;

// libssh's answer to one request, in the step's terms. A request that failed
// because the transport is gone is a lost connection, not a refusal.
SshAuthOutcome outcomeOf(SshAuthContext& context, int rc, const QString& what, const QString& refused)
{
    if (rc == SSH_AUTH_SUCCESS)
        return {Result::success, {}};
    // An error on a session that is still connected falls through to the ordinary failure below,
    // so the next step gets its turn.
    if (rc == SSH_AUTH_ERROR && !ssh_is_connected(context.session))
        return {Result::lost, {}};
    if (rc == SSH_AUTH_PARTIAL) {
        // After a partial success the server may ask for different methods, and the later steps
        // decide by this list whether to run.
        context.methods = ssh_userauth_list(context.session, nullptr);
        return {Result::partial, what + QStringLiteral(" (accepted; the server asks for more)")};
    }
    return {Result::failed, what + QStringLiteral(" (") + refused + QLatin1Char(')')};
}

// Probes the agent before libssh uses it, so that an unreachable agent, an empty one and refused
// keys each get their own note.
class AgentStep final : public SshAuthStep {
public:
    SshAuthOutcome attempt(SshAuthContext& context) override
    {
        const QString what = QStringLiteral("agent");
        const QString socketPath = agentSocketOf(context.profile);
        if (!(context.methods & SSH_AUTH_METHOD_PUBLICKEY))
            return {Result::failed, QStringLiteral("agent (the server takes no keys)")};
        if (socketPath.isEmpty())
            return {Result::failed, QStringLiteral("agent (no agent is running: SSH_AUTH_SOCK is not set)")};
        const AgentProbe probe = probeAgent(socketPath);
        if (!probe.identities) {
            // Skipped, and said in the log even when a later step signs in.
            applog::warning(QStringLiteral("The SSH agent at %1 was skipped: %2").arg(socketPath, probe.problem),
                            QStringLiteral("SSH"));
            return {Result::failed, QStringLiteral("agent (%1)").arg(probe.problem)};
        }
        if (*probe.identities == 0)
            return {Result::failed, QStringLiteral("agent (it holds no keys; add one with ssh-add)")};
        const QByteArray path = socketPath.toLocal8Bit();
        // Points libssh at the same socket that was probed, which may come from the profile rather
        // than the environment.
        if (ssh_options_set(context.session, SSH_OPTIONS_IDENTITY_AGENT, path.constData()) != SSH_OK)
            return {Result::failed, QStringLiteral("agent (%1)").arg(QString::fromUtf8(ssh_get_error(context.session)))};
        const QString refused = *probe.identities == 1
            ? QStringLiteral("its key was not accepted")
            : QStringLiteral("none of its %1 keys was accepted").arg(*probe.identities);
        return outcomeOf(context, ssh_userauth_agent(context.session, nullptr), what, refused);
    }
};

// Offers the loaded keys in order and owns them until the step is destroyed.
class KeyFileStep final : public SshAuthStep {
public:
    explicit KeyFileStep(std::vector<SshKeyHandle> keys) : m_keys(std::move(keys)) {}

    SshAuthOutcome attempt(SshAuthContext& context) override
    {
        // Cancelling before the first key returns this empty note, which is not listed. Each
        // refused key overwrites the last outcome, so three refusals leave one note.
        SshAuthOutcome last{Result::failed, {}};
        for (const SshKeyHandle& key : m_keys) {
            if (context.cancelled())
                break;
            if (!(context.methods & SSH_AUTH_METHOD_PUBLICKEY))
                return {Result::failed, QStringLiteral("key file (the server takes no keys)")};
            last = outcomeOf(context, ssh_userauth_publickey(context.session, nullptr, key.get()),
                             QStringLiteral("key file"), QStringLiteral("not accepted"));
            // A partial success also ends the loop: the key was accepted, and what the server
            // still wants is left to the later steps.
            if (last.result != Result::failed)
                return last;
        }
        return last;
    }

private:
    std::vector<SshKeyHandle> m_keys;
};

// Only a password profile's password goes to the password method: for a
// key profile that field holds the key's passphrase, which is for the key
// alone and never leaves this machine.
class PasswordStep final : public SshAuthStep {
public:
    SshAuthOutcome attempt(SshAuthContext& context) override
    {
        if (!(context.methods & SSH_AUTH_METHOD_PASSWORD)) {
            // The keyboard-interactive step answers PAM's "Password:" with
            // it instead; only without that is this a failure worth naming.
            if (context.methods & SSH_AUTH_METHOD_INTERACTIVE)
                return {Result::failed, {}};
            return {Result::failed, QStringLiteral("password (the server takes no passwords)")};
        }
        QByteArray password = context.profile.password.toUtf8();
        const int rc = ssh_userauth_password(context.session, nullptr, password.constData());
        wipeBytes(password);
        // Set whatever the server replied, so that a later hidden password prompt goes to the user
        // instead of getting the same password again.
        context.passwordOffered = true;
        return outcomeOf(context, rc, QStringLiteral("password"), QStringLiteral("not accepted"));
    }
};

// A password for a host that has none saved, asked at the screen.
class AskedPasswordStep final : public SshAuthStep {
public:
    SshAuthOutcome attempt(SshAuthContext& context) override
    {
        // Without a way to ask, or with a server that takes no passwords, the step gives way
        // silently to keyboard-interactive.
        if (!(context.methods & SSH_AUTH_METHOD_PASSWORD) || !context.ask)
            return {Result::failed, {}};
        const QString who = context.profile.username + QLatin1Char('@') + context.profile.host;
        ServerPrompts question;
        question.server = who;
        question.name = QStringLiteral("Password");
        question.prompts.append({QStringLiteral("Password for %1:").arg(singleLineText(who)), false});
        std::optional<QStringList> given = context.ask(std::move(question));
        // No value means the user cancelled. An empty list is still an answer, and value(0) turns
        // it into an empty password.
        if (!given)
            return {Result::failed, QStringLiteral("password (cancelled)")};
        QByteArray password = given->value(0).toUtf8();
        given->clear();
        const int rc = ssh_userauth_password(context.session, nullptr, password.constData());
        wipeBytes(password);
        // passwordOffered stays untouched here: authStepsFor() uses this step only when a password
        // profile has nothing saved or the profile uses another method, and in neither case would
        // the keyboard-interactive step send a saved password.
        return outcomeOf(context, rc, QStringLiteral("password"), QStringLiteral("not accepted"));
    }
};

// A server's text made fit to show: no control or direction-changing
// characters, and never a wall of text.
QString serverText(const char* text, qsizetype limit, bool oneLine)
{
    const QString raw = QString::fromUtf8(text ? text : "");
    const QString plain = oneLine ? singleLineText(raw) : withoutInvisibleCharacters(raw).trimmed();
    // The limit applies to the cleaned text and the ellipsis comes on top, so a limit of 300 can
    // give 301 characters.
    return plain.size() > limit ? plain.left(limit) + QStringLiteral("\u2026") : plain;
}

// Rounds of the server's questions, each answered by the screen (or by the
// saved password when that is plainly what a lone hidden prompt asks for and
// it was not offered yet).
class KeyboardInteractiveStep final : public SshAuthStep {
public:
    SshAuthOutcome attempt(SshAuthContext& context) override
    {
        if (!(context.methods & SSH_AUTH_METHOD_INTERACTIVE))
            return {Result::failed, {}};
        const QString what = QStringLiteral("keyboard-interactive");
        ssh_session s = context.session;
        // Each attempt starts the exchange afresh, with its own count of rounds. Only a plain
        // denial leads to another attempt.
        for (int attempt = 0; attempt < kMaxPromptAttempts && !context.cancelled(); ++attempt) {
            int rounds = 0;
            int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
            while (rc == SSH_AUTH_INFO && !context.cancelled()) {
                const int count = ssh_userauth_kbdint_getnprompts(s);
                // Checked before anything is shown. Rounds without questions count as well, so a
                // server cannot keep this loop going forever by sending empty ones.
                if (++rounds > kMaxPromptRounds || count > kMaxPromptsPerRound)
                    return {Result::failed,
                            QStringLiteral("keyboard-interactive (the server asked more than %1 questions or rounds; "
                                           "stopped)")
                                .arg(kMaxPromptsPerRound)};
                if (count < 0)
                    return {Result::lost, {}};
                ServerPrompts question;
                question.server = context.profile.username + QLatin1Char('@') + context.profile.host;
                question.name = serverText(ssh_userauth_kbdint_getname(s), 200, true);
                question.instruction = serverText(ssh_userauth_kbdint_getinstruction(s), 2000, false);
                for (int i = 0; i < count; ++i) {
                    char echo = 0;
                    const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned int>(i), &echo);
                    question.prompts.append({serverText(text, 300, true), echo != 0});
                }
                QStringList answers;
                // A lone hidden "Password:" of a password host is answered
                // with the saved password, once: that is what PAM asks a
                // server without the password method. Anything else goes to
                // the user.
                const ConnectionProfile& profile = context.profile;
                // Worked out before the question is moved into the ask call. If the saved password
                // is denied, passwordOffered is already true on the next attempt, and the same
                // prompt then goes to the user.
                const bool savedPassword = !context.passwordOffered && profile.authMethod == AuthMethod::password
                    && !profile.password.isEmpty() && count == 1 && !question.prompts[0].echo
                    && question.prompts[0].text.contains(QLatin1String("password"), Qt::CaseInsensitive);
                if (savedPassword) {
                    answers << profile.password;
                    context.passwordOffered = true;
                } else if (count > 0) {
                    // A round with no prompts gets past both branches and is simply confirmed by
                    // the next request, so it needs nobody to answer.
                    if (!context.ask)
                        return {Result::failed,
                                QStringLiteral("keyboard-interactive (nothing here can answer the server's questions)")};
                    std::optional<QStringList> given = context.ask(std::move(question));
                    if (!given)
                        return {Result::failed, QStringLiteral("keyboard-interactive (cancelled)")};
                    answers = *given;
                }
                for (int i = 0; i < count; ++i) {
                    // value(i) gives an empty string where an answer is missing: two prompts and
                    // one answer send the second as empty.
                    QByteArray answer = answers.value(i).toUtf8();
                    const int set = ssh_userauth_kbdint_setanswer(s, static_cast<unsigned int>(i), answer.constData());
                    wipeBytes(answer);
                    if (set < 0)
                        return {Result::lost, {}};
                }
                // Sends the answers. Another SSH_AUTH_INFO means a further round of questions; any
                // other code ends this attempt.
                rc = ssh_userauth_kbdint(s, nullptr, nullptr);
            }
            // Must come before the result is judged, as a cancelled exchange can still hold
            // SSH_AUTH_INFO, which is no verdict.
            if (context.cancelled())
                break;
            if (rc != SSH_AUTH_DENIED)
                return outcomeOf(context, rc, what, QStringLiteral("answers not accepted"));
            // The server may stop offering this method after a denial, and then another attempt
            // would be pointless.
            context.methods = ssh_userauth_list(s, nullptr);
            if (!(context.methods & SSH_AUTH_METHOD_INTERACTIVE))
                break;
        }
        return {Result::failed, context.cancelled() ? QStringLiteral("keyboard-interactive (cancelled)")
                                                    : QStringLiteral("keyboard-interactive (answers not accepted)")};
    }
};

} // namespace

// The order is agent, key files, password, keyboard-interactive. A password profile with a saved
// password and no keys gets PasswordStep and KeyboardInteractiveStep, and askForPassword has no
// effect on it. The identities are moved into their step, so the caller's keys live as long as the
// returned list.
std::vector<std::unique_ptr<SshAuthStep>> authStepsFor(const ConnectionProfile& profile,
                                                       std::vector<SshKeyHandle> identities, bool askForPassword)
{
    std::vector<std::unique_ptr<SshAuthStep>> steps;
    if (profile.authMethod == AuthMethod::agent)
        steps.push_back(std::make_unique<AgentStep>());
    if (!identities.empty())
        steps.push_back(std::make_unique<KeyFileStep>(std::move(identities)));
    if (profile.authMethod == AuthMethod::password && !profile.password.isEmpty())
        steps.push_back(std::make_unique<PasswordStep>());
    else if (askForPassword)
        steps.push_back(std::make_unique<AskedPasswordStep>());
    // Added for every profile, because the step itself checks whether the server offers the
    // method.
    steps.push_back(std::make_unique<KeyboardInteractiveStep>());
    return steps;
}

SshSignIn runAuthSteps(std::vector<std::unique_ptr<SshAuthStep>>& steps, SshAuthContext& context)
{
    SshSignIn signIn;
    // This request has to come first: libssh knows the server's methods only after an answer to
    // it. A server that needs no authentication signs the user in right here.
    const int rc = ssh_userauth_none(context.session, nullptr);
    if (rc == SSH_AUTH_SUCCESS) {
        signIn.signedIn = true;
        return signIn;
    }
    if (rc == SSH_AUTH_ERROR) {
        signIn.lost = true;
        return signIn;
    }
    context.methods = ssh_userauth_list(context.session, nullptr);
    for (const auto& step : steps) {
        // Cancelling returns with neither signedIn nor lost set, the same as running out of steps;
        // the caller has to tell them apart by its own cancel state.
        if (context.cancelled())
            break;
        const SshAuthOutcome outcome = step->attempt(context);
        switch (outcome.result) {
        case SshAuthOutcome::Result::success: signIn.signedIn = true; return signIn;
        case SshAuthOutcome::Result::lost: signIn.lost = true; return signIn;
        case SshAuthOutcome::Result::partial:
        // Partial and failed both move on to the next step, and earlier steps are not run again.
        // The difference lies in context.methods, which a partial success has refreshed.
        case SshAuthOutcome::Result::failed:
            if (!outcome.note.isEmpty())
                signIn.tried << outcome.note;
            break;
        }
    }
    return signIn;
}

} // namespace tarvik
