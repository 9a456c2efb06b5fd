#pragma once

#include "features/connections/data/host_key_store.h"
#include "features/terminal/data/ssh_connection.h"
#include "features/terminal/domain/known_hosts.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <memory>

namespace tarvik {

class SshShellChannel;

// RemotePtyService over one SshConnection whose first channel is the
// shell (SshShellChannel): output and states reach this object on the UI
// thread, in order; the UI thread never blocks.
//
// Trust comes from the app's host-key store, and where it has no record from
// OpenSSH's known_hosts files (read, never written). No credential is sent
// before the host key is trusted. Sign-in follows the profile's steps
// (authStepsFor), the server's keyboard-interactive questions answered
// through `setPromptAnswerer`.
//
// A profile with jump hosts (resolveJumpHosts) is reached through one
// connection per hop, each over a tunnel channel of the one before, each
// with its own host-key check and sign-in; an error names the hop that
// failed. A hop that goes away ends the session as lost.
//
// The profile's port forwards (SshForwards) run on the same connection as
// the shell and end with it.
struct SshPtyOptions {
    // Time limit for each blocking set-up step (TCP connect, key exchange,
    // each authentication round).
    int setupTimeoutSeconds = 20;
    // OpenSSH's known_hosts files to consult (read only, never written);
    // empty: the user's ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts.
    std::optional<QStringList> knownHostsFiles;
    // How the byte stream is opened; empty: TCP to the profile's host (or
    // to the first jump host).
    SshSocketOpener openSocket;
    // The saved hosts a jump chain may name; empty: none.
    std::function<QList<ConnectionProfile>()> savedHosts;
};

// The files OpenSSH itself reads for known host keys.
QStringList defaultKnownHostsFiles();

class SshPtyService : public RemotePtyService {
    Q_OBJECT
public:
    // Without a store nothing is trusted yet: every key is asked about
    // through `confirm`.
    SshPtyService(std::shared_ptr<HostKeyStore> hostKeys, QObject* parent);
    SshPtyService(std::shared_ptr<HostKeyStore> hostKeys, SshPtyOptions options, QObject* parent = nullptr);
    ~SshPtyService() override;

    QCoro::Task<> connect(ConnectionProfile profile, int columns, int rows, ConfirmHostKey confirm) override;
    void write(const QString& text) override;
    void writeBytes(const QByteArray& bytes) override;
    void resize(int columns, int rows) override;
    QCoro::Task<> close() override;
    std::optional<QString> lastError() const override { return m_lastError; }
    std::optional<QString> lostReason() const override { return m_lostReason; }
    void setBackground(bool background) override;
    void setPromptAnswerer(AnswerPrompts answerer) override { m_answerPrompts = std::move(answerer); }
    QList<ForwardStatus> forwards() const override;
    int addForward(const PortForward& rule, bool start) override;
    void startForward(int id) override;
    void stopForward(int id) override;
    void removeForward(int id) override;

    // Trusts a key the app's own store holds; otherwise asks `confirm`,
    // telling it what OpenSSH's files say (`openSsh`).
    QCoro::Task<bool> verifyHostKey(ConnectionProfile profile, QString keyType, QByteArray md5Bytes,
                                    ConfirmHostKey confirm, QString sha256 = {}, OpenSshVerdict openSsh = {});
    bool isClosed() const { return m_closed; }

    // Stops every session's worker thread and joins it; the application
    // calls it once its event loop has ended, before libraries are torn down.
    static void shutdownAllSessions() { SshConnection::shutdownAll(); }
    // Session threads started and not joined yet.
    static int unjoinedThreads() { return SshConnection::unjoinedThreads(); }

private:
    // A connection to `profile`, not started yet, over a tunnel through
    // `via` when given; `setup` completes with its SshSetupError.
    QCoro::Task<std::shared_ptr<SshConnection>> makeConnection(ConnectionProfile profile, bool literal,
                                                               std::shared_ptr<SshConnection> via, QString viaLabel,
                                                               std::shared_ptr<class PendingResult> setup,
                                                               std::function<void(std::optional<QString>)> ended);
    void handleSessionClose(std::optional<QString> lostReason = std::nullopt);
    void stopConnections();
    void dispose();
    void onChunk(const QByteArray& chunk);

    std::shared_ptr<HostKeyStore> m_hostKeys;
    SshPtyOptions m_options;
    std::shared_ptr<SshConnection> m_connection;
    // The jump hosts' connections, in chain order.
    std::vector<std::shared_ptr<SshConnection>> m_hops;
    std::shared_ptr<SshShellChannel> m_shell;
    std::shared_ptr<class PendingResult> m_setup;
    std::unique_ptr<class SshForwards> m_forwards;
    ConfirmHostKey m_confirm;
    AnswerPrompts m_answerPrompts;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lostReason;
    bool m_closed = false;
    bool m_background = false;
    bool m_streamsOpen = true;
    bool m_sessionOpen = false;
};

} // namespace tarvik
