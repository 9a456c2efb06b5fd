#pragma once

#include "features/connections/data/connection_repository.h"
#include "features/terminal/domain/known_hosts.h"
#include "features/terminal/domain/remote_pty_service.h"

#include <memory>

namespace tarvik {

struct SshWorker;

// RemotePtyService over libssh. Each session runs on its own worker thread
// (libssh sessions are not thread-safe): a bounded blocking set-up (TCP,
// key exchange, host-key check through the UI, authentication, PTY and
// shell), then a poll loop that carries output out and writes, resizes and
// close in through an eventfd. Output and states reach this object on the UI
// thread, in order; the UI thread never blocks.
//
// Trust comes from the app's host-key store, and where it has no record from
// OpenSSH's known_hosts files (read, never written); ~/.ssh/config is never
// read. No credential is sent before the host key is trusted. Sign-in: the
// profile's agent, key file or password, then the server's
// keyboard-interactive questions, answered through `setPromptAnswerer`. Keep-alive pings go out every `keepAliveSeconds`; a server that
// stops answering for three intervals ends the session as closed.
struct SshPtyOptions {
    // Time limit for each blocking set-up step (TCP connect, key exchange,
    // each authentication round).
    int setupTimeoutSeconds = 20;
    // OpenSSH's known_hosts files to consult (read only, never written);
    // empty: the user's ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts.
    std::optional<QStringList> knownHostsFiles;
};

// The files OpenSSH itself reads for known host keys.
QStringList defaultKnownHostsFiles();

class SshPtyService : public RemotePtyService {
    Q_OBJECT
public:
    // Without a repository no host key is trusted (every connect fails at
    // the host-key check).
    SshPtyService(std::shared_ptr<ConnectionRepository> repository, QObject* parent);
    SshPtyService(std::shared_ptr<ConnectionRepository> repository, SshPtyOptions options, QObject* parent = nullptr);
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

    // A server asking more than this many questions in one round, or more
    // rounds than this in one attempt, is cut off.
    static constexpr int maxPromptsPerRound = 16;
    static constexpr int maxPromptRounds = 16;
    // Keyboard-interactive attempts while the server keeps offering it, as
    // OpenSSH's NumberOfPasswordPrompts.
    static constexpr int maxPromptAttempts = 3;

    // Trusts a key the app's own store holds; otherwise asks `confirm`,
    // telling it what OpenSSH's files say (`openSsh`).
    QCoro::Task<bool> verifyHostKey(ConnectionProfile profile, QString keyType, QByteArray md5Bytes,
                                    ConfirmHostKey confirm, QString sha256 = {}, OpenSshVerdict openSsh = {});
    bool isClosed() const { return m_closed; }

    // Stops every session's worker thread and joins it; the application
    // calls it once its event loop has ended, before libraries are torn down.
    static void shutdownAllSessions();
    // Session threads started and not joined yet.
    static int unjoinedThreads();

private:
    friend struct SshWorker;
    void handleSessionClose(std::optional<QString> lostReason = std::nullopt);
    void dispose();
    void onChunk(const QByteArray& chunk);

    std::shared_ptr<ConnectionRepository> m_repository;
    SshPtyOptions m_options;
    std::shared_ptr<SshWorker> m_worker;
    std::shared_ptr<class PendingResult> m_setup;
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
