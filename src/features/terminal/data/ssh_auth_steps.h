#pragma once

#include "core/util/wipe_bytes.h"
#include "features/connections/domain/connection_profile.h"
#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvik {

// What the steps of one sign-in share. Worker thread only.
struct SshAuthContext {
    ssh_session session = nullptr;
    ConnectionProfile profile;
    // The methods the server still accepts (SSH_AUTH_METHOD_* bits).
    int methods = 0;
    // The saved password has gone to the server once, by any step.
    bool passwordOffered = false;
    const std::atomic<bool>* cancel = nullptr;
    // Asks the user one round of the server's questions and waits; nothing
    // when cancelled. Empty: nobody here can answer.
    std::function<std::optional<QStringList>(ServerPrompts)> ask;

    bool cancelled() const { return cancel && cancel->load(); }
};

// How one step ended. `note` says why a step that did not sign in failed
// ("agent (its key was not accepted)"); empty when the step did not apply.
struct SshAuthOutcome {
    enum class Result {
        success,
        // Accepted, and the server asks for another method as well.
        partial,
        failed,
        // The connection went away during the step.
        lost,
    };
    Result result = Result::failed;
    QString note;
};

// One way of signing in. A step never blocks beyond the session's time
// limit per round and gives up when the context is cancelled.
class SshAuthStep {
public:
    virtual ~SshAuthStep() = default;
    virtual SshAuthOutcome attempt(SshAuthContext& context) = 0;
};

// A server asking more than this many questions in one round, or more
// rounds than this in one attempt, is cut off.
inline constexpr int kMaxPromptsPerRound = 16;
inline constexpr int kMaxPromptRounds = 16;
// Keyboard-interactive attempts while the server keeps offering it, as
// OpenSSH's NumberOfPasswordPrompts.
inline constexpr int kMaxPromptAttempts = 3;

// The profile's steps in the order they are tried: its agent (method
// "Agent"), its key file (`identities`, already loaded), its saved password
// (method "Password"; a key's passphrase is never sent), then the server's
// keyboard-interactive questions, last because they need the user. With
// `askForPassword` a password the server takes is asked for at the screen
// (through `SshAuthContext::ask`, one hidden prompt) before those questions.
std::vector<std::unique_ptr<SshAuthStep>> authStepsFor(const ConnectionProfile& profile,
                                                       std::vector<SshKeyHandle> identities,
                                                       bool askForPassword = false);

// How a failed sign-in's reason begins: "Tried: " and the steps' notes.
inline constexpr QLatin1String kAuthTriedPrefix{"Tried: "};

struct SshSignIn {
    bool signedIn = false;
    bool lost = false;
    // One note per step that did not sign in, in order.
    QStringList tried;
};

// Asks for "none" first, then tries the steps in turn until one signs in;
// a partial success goes on with what the server still accepts.
SshSignIn runAuthSteps(std::vector<std::unique_ptr<SshAuthStep>>& steps, SshAuthContext& context);

// The host's own agent socket (`~` expanded), else SSH_AUTH_SOCK.
QString agentSocketOf(const ConnectionProfile& profile);

} // namespace tarvik
