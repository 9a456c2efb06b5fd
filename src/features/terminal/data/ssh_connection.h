#pragma once

#include "features/connections/domain/connection_profile.h"
#include "features/terminal/data/ssh_channel_endpoint.h"
#include "features/terminal/domain/known_hosts.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMetaType>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvik {

// Why a connection could not be set up, by kind (the owner turns it into
// its error types).
struct SshSetupError {
    enum Kind { none, auth, hostKey, socket, client, other } kind = none;
    // The address a socket error is about.
    QString target;
    QString message;
};

// The key the server showed, for the owner to judge: its type, the MD5
// bytes the app's store records, OpenSSH's SHA256 form for the eye, and what
// OpenSSH's known_hosts files say of it.
struct SshHostKeySeen {
    QString keyType;
    QByteArray md5;
    QString sha256;
    OpenSshVerdict openSsh;
};

// Opens the byte stream the session runs over and returns its descriptor
// (the connection closes it), or -1 with `error` set. It polls `cancel` and
// gives up after `timeoutSeconds`. The default is TCP to the profile's host;
// a test hands one end of a socketpair, a jump host its tunnel.
using SshSocketOpener =
    std::function<int(const QString& host, int port, const std::atomic<bool>& cancel, int timeoutSeconds, QString& error)>;

// TCP to host:port, every address in turn, with keep-alive on.
int connectTcp(const QString& host, int port, const std::atomic<bool>& cancel, int timeoutSeconds, QString& error);

struct SshConnectionSettings {
    ConnectionProfile profile;
    // Asks the user for a password when the server takes one (a jump host
    // written as user@host, which has none saved).
    bool askForPassword = false;
    // Time limit for each blocking set-up step (connect, key exchange, each
    // authentication round).
    int setupTimeoutSeconds = 20;
    // OpenSSH's known_hosts files, read only.
    QStringList knownHostsFiles;
    // The type of the key the app already trusts for this host, asked for
    // first so a server with several keys presents that one.
    QString preferredKeyType;
    SshSocketOpener openSocket;
    // The local agent a server may reach through forwarded-agent channels;
    // empty: such channels are refused.
    QByteArray forwardAgentSocket;
};

// Everything the connection reports, called on the thread that started it,
// in order.
struct SshConnectionEvents {
    std::function<QCoro::Task<bool>(SshHostKeySeen)> trustHostKey;
    // Empty: nobody here answers keyboard-interactive questions.
    AnswerPrompts answerPrompts;
    // Once: signed in and the first channels open (kind none), or why not.
    std::function<void(SshSetupError)> setupDone;
    // Once, after a successful set-up, when the transport ends: nothing when
    // it was closed from this side, otherwise why it was lost.
    std::function<void(std::optional<QString>)> ended;
};

// One SSH connection: a worker thread of its own (libssh sessions are not
// thread-safe) that connects, checks the host key through `trustHostKey`
// (no credential goes out before it is trusted), signs in by the profile's
// ordered steps (see authStepsFor), opens the first channels and then runs
// one loop for every channel of the connection. Commands reach the worker
// through a queue and an eventfd; the thread that started it never blocks.
// Keep-alive pings go out every `keepAliveSeconds` of the profile; a server
// that stops answering for three intervals ends the connection as lost.
class SshConnection : public std::enable_shared_from_this<SshConnection> {
public:
    static std::shared_ptr<SshConnection> create(SshConnectionSettings settings, SshConnectionEvents events);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Starts the worker; `initial` channels open right after sign-in and
    // before `setupDone`, whose failure they are.
    void start(std::vector<std::shared_ptr<SshChannelEndpoint>> initial);
    // Runs `fn` on the worker between two rounds. Thread-safe.
    void run(std::function<void()> fn);
    // Adds a channel to the running connection; `opened` gets nothing or the
    // server's refusal, on the starting thread.
    void openChannel(std::shared_ptr<SshChannelEndpoint> channel,
                     std::function<void(std::optional<QString>)> opened);
    void wake();
    // Ends the connection: the worker drops every channel and disconnects.
    // Thread-safe, never blocks.
    void stop();

    // Stops every connection's worker thread and joins it; the application
    // calls it once its event loop has ended, before libraries are torn down.
    static void shutdownAll();
    // Worker threads started and not joined yet.
    static int unjoinedThreads();

private:
    struct Worker;
    SshConnection() = default;

    std::shared_ptr<Worker> m_worker;
};

} // namespace tarvik

Q_DECLARE_METATYPE(tarvik::SshSetupError)
