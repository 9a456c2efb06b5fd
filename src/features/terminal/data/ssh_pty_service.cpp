/*
 * Runs a remote terminal session over SSH, through jump hosts if the profile names them. connect()
 * is a coroutine that builds one connection per hop and then the host's own, waiting on a
 * PendingResult for each set-up, and finally attaches the port forwards. Shell output comes in
 * through onChunk(), while input and resizes are queued to the connection with run(). m_closed
 * marks the end for good, whether it is reached by handleSessionClose() or dispose(), and
 * m_streamsOpen makes finished() go out once. Code that resumes after a wait checks a QPointer
 * first, since the service may have been destroyed meanwhile.
 */
#include "features/terminal/data/ssh_pty_service.h"

#include "core/async/pending_result.h"
#include "core/logging/app_log.h"
#include "core/util/utf8_chunk_decoder.h"
#include "features/connections/domain/jump_hosts.h"
#include "features/terminal/data/ssh_auth_steps.h"
#include "features/terminal/data/ssh_direct_tcp_channel.h"
#include "features/terminal/data/ssh_forwards.h"
#include "features/terminal/data/ssh_shell_channel.h"
#include "features/terminal/domain/host_key_fingerprint.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvik {

// ------------------------------------------------------------ SshPtyService

SshPtyService::SshPtyService(std::shared_ptr<HostKeyStore> hostKeys, QObject* parent)
    : SshPtyService(std::move(hostKeys), SshPtyOptions{}, parent)
{}

SshPtyService::SshPtyService(std::shared_ptr<HostKeyStore> hostKeys, SshPtyOptions options, QObject* parent)
    : RemotePtyService(parent),
      m_hostKeys(std::move(hostKeys)),
      m_options(std::move(options)),
      m_forwards(std::make_unique<SshForwards>([this] { emit forwardsChanged(); }))
{}

// Connections are stopped first. The pending set-up is then completed from the event loop rather
// than here, so the waiting coroutine resumes after destruction, when its QPointer is already
// null; the lambda shares ownership of the result to keep it alive until then.
SshPtyService::~SshPtyService()
{
    stopConnections();
    // A connect still waiting for the worker resumes later, finds this
    // object gone and ends, instead of waiting for ever.
    if (auto setup = m_setup; setup && !setup->isCompleted())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [setup] {
                setup->complete(
                    QVariant::fromValue(SshSetupError{SshSetupError::client, {}, QStringLiteral("Connection closed")}));
            },
            Qt::QueuedConnection);
}

// Decides whether a host key is accepted. A matching record in the app's store accepts without
// asking; everything else goes to confirm, with the question telling whether the key is new, known
// to OpenSSH or different from a recorded one. The arguments are taken by value so that they live
// in the coroutine across its waits, and no member is used after the first one.
QCoro::Task<bool> SshPtyService::verifyHostKey(ConnectionProfile profile, QString keyType, QByteArray md5Bytes,
                                               ConfirmHostKey confirm, QString sha256, OpenSshVerdict openSsh)
{
    const QString hostPort = profile.host + QLatin1Char(':') + QString::number(profile.port);
    const QString fingerprint = formatFingerprint(md5Bytes, keyType);
    // What could not be read of OpenSSH's files is worth a line in the log,
    // never a refusal.
    if (!openSsh.notes.isEmpty())
        applog::warning(QStringLiteral("Some of OpenSSH's known hosts were not used"), QStringLiteral("SSH"),
                        openSsh.notes.join(QLatin1Char('\n')));
    // g++ 12 destroys temporaries inside a co_await expression twice: the
    // question is built in a named variable first.
    HostKeyQuestion question{hostPort, fingerprint, std::nullopt, false, sha256};
    std::optional<QString> stored;
    if (m_hostKeys) {
        // The record is looked up by host and port, so the same host on ports 22 and 2222 has two
        // separate records.
        stored = co_await m_hostKeys->hostKeyFor(hostPort);
        // The app's own record decides when it has one.
        if (stored && fingerprintsMatch(*stored, fingerprint))
            co_return true;
    }
    // Reaching this point with a stored value means it did not match, so its mere presence marks a
    // mismatch. The OpenSSH verdict is consulted below only when nothing is stored.
    question.expectedFingerprint = stored;
    question.isMismatch = stored.has_value();
    // OpenSSH's trust does not skip the question; it only adds a note and a flag to it.
    if (!stored && openSsh.kind == OpenSshVerdict::Kind::trusted) {
        question.openSshTrusted = true;
        question.openSshNote = QStringLiteral("Already trusted by OpenSSH (%1).").arg(openSsh.where);
    } else if (!stored && openSsh.kind == OpenSshVerdict::Kind::differs) {
        // OpenSSH knows another key for this host: the changed-key warning.
        question.isMismatch = true;
        // The recorded key blob is hashed with MD5 and formatted like the offered key, so the user
        // compares two fingerprints of the same form. The label is the offered key's type.
        question.expectedFingerprint = formatFingerprint(
            QCryptographicHash::hash(openSsh.recordedBlob, QCryptographicHash::Md5), keyType);
        question.openSshNote =
            QStringLiteral("OpenSSH knows another key for this host (%1).").arg(openSsh.where);
    }
    bool answer = co_await confirm(question);
    co_return answer;
}

QStringList defaultKnownHostsFiles()
{
    return {QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts")};
}

namespace {
// The owner-side error for a set-up that failed; nothing when it did not.
std::exception_ptr setupException(const SshSetupError& result)
{
    switch (result.kind) {
    // Leaves the switch and returns a null pointer, which callers test as success.
    case SshSetupError::none: break;
    case SshSetupError::auth: return std::make_exception_ptr(SshAuthError(result.message));
    case SshSetupError::hostKey: return std::make_exception_ptr(SshHostKeyError(result.message));
    case SshSetupError::socket: return std::make_exception_ptr(SshSocketError(result.target, result.message));
    case SshSetupError::client: return std::make_exception_ptr(SshClientError(result.message));
    case SshSetupError::other: return std::make_exception_ptr(AppError(result.message));
    }
    return nullptr;
}

// What the user is told of an error; a failed sign-in says which steps were
// tried and why each failed.
QString describeFailure(const std::exception& e)
{
    QString text = describeError(e);
    // The message is appended only when it starts with the prefix that marks a list of tried
    // steps; other sign-in errors keep the general text alone.
    if (auto* auth = dynamic_cast<const SshAuthError*>(&e); auth && auth->message().startsWith(kAuthTriedPrefix))
        text += QLatin1Char(' ') + auth->message();
    return text;
}

// A jump host failed: the error names it, and is never a sign-in failure of
// the host itself (whose password would then be asked for).
class SshJumpError : public AppError {
public:
    using AppError::AppError;
};

// The next hop's byte stream: a direct-tcpip channel on `via` to host:port,
// bridged to one end of a socketpair whose other end the next connection
// runs over. Runs on the next connection's worker and waits there for the
// jump host's answer.
SshSocketOpener tunnelThrough(std::shared_ptr<SshConnection> via, QString label)
{
    // The opener owns a reference to the jump host's connection, so that object lives at least as
    // long as the opener that needs it.
    return [via = std::move(via), label = std::move(label)](const QString& host, int port,
                                                           const std::atomic<bool>& cancel, int timeoutSeconds,
                                                           QString& error) -> int {
        int pair[2];
        // pair[0] goes to the channel on the jump host's connection and is made non-blocking for
        // its loop; pair[1] stays blocking and is returned as the socket of the next connection.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            error = QString::fromLocal8Bit(strerror(errno));
            return -1;
        }
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        // Shared with the channel's callback, because the answer may come after this function has
        // given up and returned.
        struct Answer {
            std::mutex mutex;
            std::condition_variable ready;
            // Three states: an empty outer value means no answer yet, an outer value holding an
            // empty inner one means the tunnel opened, and an inner string is the reason for
            // refusal.
            std::optional<std::optional<QString>> refusal;
        };
        auto answer = std::make_shared<Answer>();
        auto channel = std::make_shared<SshDirectTcpChannel>(host, port, pair[0], [answer](std::optional<QString> why) {
            std::lock_guard lock(answer->mutex);
            answer->refusal = std::move(why);
            answer->ready.notify_all();
        });
        // The channel has pair[0] from here on, which is why the failure path below closes pair[1]
        // alone.
        via->openChannel(std::move(channel), {});
        // At least one second is allowed, so a timeout of 0 still gives the jump host a chance to
        // answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, timeoutSeconds));
        std::unique_lock lock(answer->mutex);
        // Setting cancel does not notify this condition variable, so the wait is cut into slices
        // of 100 ms and the flag is looked at between them.
        while (!answer->refusal && !cancel && std::chrono::steady_clock::now() < deadline)
            answer->ready.wait_for(lock, std::chrono::milliseconds(100));
        // A tunnel that opened is returned even if cancel was set in the meantime; the caller then
        // owns pair[1].
        if (answer->refusal && !*answer->refusal)
            return pair[1];
        ::close(pair[1]);
        // A cancelled attempt leaves error as it was, since no jump host is to blame.
        if (cancel)
            return -1;
        error = answer->refusal
            ? QStringLiteral("the jump host %1 did not open a tunnel to it (%2)").arg(label, **answer->refusal)
            : QStringLiteral("the jump host %1 did not answer the request for a tunnel to it").arg(label);
        return -1;
    };
}
} // namespace

// Gathers the settings and callbacks for one connection, either a hop or the host itself, and
// creates it without starting it. The caller starts it after storing it where stopConnections()
// can reach it. A null result means the service was destroyed during the key lookup.
QCoro::Task<std::shared_ptr<SshConnection>> SshPtyService::makeConnection(ConnectionProfile profile, bool literal,
                                                                         std::shared_ptr<SshConnection> via,
                                                                         QString viaLabel,
                                                                         std::shared_ptr<PendingResult> setup,
                                                                         std::function<void(std::optional<QString>)> ended)
{
    QPointer<SshPtyService> self(this);
    SshConnectionSettings settings;
    settings.profile = profile;
    settings.askForPassword = literal;
    settings.setupTimeoutSeconds = std::max(1, m_options.setupTimeoutSeconds);
    // The default files apply only when the option is unset; a list given there replaces them
    // entirely.
    settings.knownHostsFiles = m_options.knownHostsFiles.value_or(defaultKnownHostsFiles());
    // With a previous hop the socket is a tunnel through it; without one, the configured opener is
    // used.
    settings.openSocket = via ? tunnelThrough(via, viaLabel) : m_options.openSocket;
    // Agent forwarding only where the profile asks for it, and only to that
    // host's agent.
    if (profile.forwardAgent)
        settings.forwardAgentSocket = QFile::encodeName(agentSocketOf(profile));
    // A server may hold several host keys. Preferring the type already on record, say RSA where
    // the server also has Ed25519, gets the key that can be compared instead of one that would
    // look changed.
    if (m_hostKeys) {
        const auto stored = co_await m_hostKeys->hostKeyFor(profile.serverIdentity());
        if (!self)
            co_return std::shared_ptr<SshConnection>();
        if (stored)
            settings.preferredKeyType = fingerprintKeyType(*stored);
    }
    SshConnectionEvents events;
    events.trustHostKey = [self, profile](SshHostKeySeen seen) -> QCoro::Task<bool> {
        // With the service gone there is nobody to ask, so the key is not accepted.
        if (!self)
            co_return false;
        const bool trusted = co_await self->verifyHostKey(profile, seen.keyType, seen.md5, self->m_confirm,
                                                          seen.sha256, seen.openSsh);
        co_return trusted;
    };
    // The handler is installed only if the owner can answer prompts, and it checks again when
    // called, returning no answers if the service or its callback has gone.
    if (m_answerPrompts)
        events.answerPrompts = [self](ServerPrompts question) -> QCoro::Task<std::optional<QStringList>> {
            if (!self || !self->m_answerPrompts)
                co_return std::nullopt;
            auto answers = co_await self->m_answerPrompts(std::move(question));
            co_return answers;
        };
    // The destructor may have completed the result already, so a late report from the connection
    // is dropped.
    events.setupDone = [setup](SshSetupError error) {
        if (!setup->isCompleted())
            setup->complete(QVariant::fromValue(error));
    };
    events.ended = std::move(ended);
    co_return SshConnection::create(std::move(settings), std::move(events));
}

// Opens the whole session: lists the forwards, resolves the jump chain, brings up each hop, then
// the host with its shell. A failure in any of these steps is recorded in m_lastError, logged and
// rethrown after dispose(), so a service whose connect failed is closed and cannot be connected
// again.
QCoro::Task<> SshPtyService::connect(ConnectionProfile profile, int columns, int rows, ConfirmHostKey confirm)
{
    // Thrown before the try block, so a closed service emits no state change and keeps its last
    // error.
    if (m_closed)
        throw SshStateError(QStringLiteral("Service is closed"));
    emit stateChanged(PtyConnectionState::connecting);
    QPointer<SshPtyService> self(this);
    std::exception_ptr failure;
    try {
        // Kept as a member because the host-key check of every connection in the chain reads it
        // later.
        m_confirm = confirm;
        // Listed from now on; those marked to start go once the session is
        // open. A rule the form would refuse never gets here.
        for (const PortForward& rule : parsePortForwards(profile.portForwards))
            m_forwards->add(rule, rule.startWithSession);
        // A chain that cannot work is refused before anything connects.
        const JumpChain chain =
            resolveJumpHosts(profile, m_options.savedHosts ? m_options.savedHosts() : QList<ConnectionProfile>{});
        if (!chain.error.isEmpty())
            throw SshJumpError(chain.error);

        // Each jump host in turn, each with its own host-key check and
        // sign-in, each reached through the one before.
        std::shared_ptr<SshConnection> via;
        // For hops a and b before host h, a is opened with no via, b runs through a, and h through
        // b. The label names the hop that carries the tunnel, for its error messages.
        QString viaLabel;
        for (const JumpHop& hop : chain.hops) {
            auto setup = std::make_shared<PendingResult>();
            // Lets the destructor complete whichever set-up is being waited for.
            m_setup = setup;
            // Only a hop that was lost closes the session; one that ends without a reason is
            // ignored here.
            auto ended = [self, label = hop.label](std::optional<QString> lost) {
                if (self && lost)
                    self->handleSessionClose(QStringLiteral("the jump host %1 went away (%2)").arg(label, *lost));
            };
            auto connection = co_await makeConnection(hop.profile, hop.literal, via, viaLabel, setup, ended);
            if (!self)
                co_return;
            // The session may have been closed while the stored key was looked up, and a
            // connection started now would have missed stopConnections().
            if (m_closed)
                throw SshClientError(QStringLiteral("Connection closed"));
            // Stored before start(), so that a close during the hop's sign-in stops it too.
            m_hops.push_back(connection);
            // A hop gets no shell; it only carries the tunnel to the next one.
            connection->start({});
            const auto result = (co_await awaitResult(setup)).value<SshSetupError>();
            if (!self)
                co_return;
            // Any set-up error of a hop is wrapped in SshJumpError with its text already
            // described. A wrong password on the hop therefore does not reach the caller as an
            // SshAuthError of the host.
            if (auto error = setupException(result)) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    throw SshJumpError(QStringLiteral("Jump host %1: %2").arg(hop.label, describeFailure(e)));
                }
            }
            if (m_closed)
                throw SshClientError(QStringLiteral("Connection closed"));
            via = connection;
            viaLabel = hop.label;
        }

        auto setup = std::make_shared<PendingResult>();
        m_setup = setup;
        auto ended = [self](std::optional<QString> lost) {
            if (self)
                self->handleSessionClose(std::move(lost));
        };
        auto connection = co_await makeConnection(profile, false, via, viaLabel, setup, ended);
        if (!self)
            co_return;
        if (m_closed)
            throw SshClientError(QStringLiteral("Connection closed"));
        SshShellChannel::Settings shellSettings;
        shellSettings.term = terminalType();
        // Sizes are forced into 1 to 400 columns and 1 to 300 rows, as in resize(): 0 columns
        // become 1 and 1000 become 400.
        shellSettings.columns = std::clamp(columns, 1, 400);
        shellSettings.rows = std::clamp(rows, 1, 300);
        // Forwarding is requested only if the profile wants it and an agent socket is known.
        shellSettings.forwardAgent = profile.forwardAgent && !agentSocketOf(profile).isEmpty();
        SshShellChannel::Events shellEvents;
        shellEvents.output = [self](QByteArray chunk) {
            if (self)
                self->onChunk(chunk);
        };
        shellEvents.ended = [self](std::optional<QString> lost) {
            if (self)
                self->handleSessionClose(std::move(lost));
        };
        auto shell = std::make_shared<SshShellChannel>(shellSettings, shellEvents);
        shell->setBackground(m_background);
        // Both members are set before start(), because onChunk() needs them to report output as
        // taken and stopConnections() needs the connection to stop it.
        m_connection = connection;
        m_shell = shell;
        connection->start({shell});

        const auto result = (co_await awaitResult(setup)).value<SshSetupError>();
        if (!self)
            co_return;
        // Rethrown with its own type, unlike a hop's error, so the caller can tell a failed
        // sign-in from a socket or host-key error.
        if (auto error = setupException(result))
            std::rethrow_exception(error);
        if (m_closed) {
            // Closed while waiting: the shell that was granted anyway goes.
            stopConnections();
            co_return;
        }
        // From here writeBytes() and resize() let data through, and attach() opens the rules
        // marked to start with the session.
        m_sessionOpen = true;
        m_forwards->attach(connection);
        applog::info(QStringLiteral("SSH connection to %1@%2:%3 opened%4")
                         .arg(profile.username, profile.host, QString::number(profile.port),
                              chain.hops.isEmpty() ? QString() : QLatin1Char(' ') + describeJumpChain(chain)),
                     QStringLiteral("SSH"));
        if (m_streamsOpen)
            emit stateChanged(PtyConnectionState::connected);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // No member may be touched once the service is gone, so the error goes straight to the caller
    // without logging or state changes.
    if (!self)
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // A jump error already contains the described text of its cause, so it is taken as it is;
        // describing it again would change the message that names the hop.
        m_lastError = dynamic_cast<const SshJumpError*>(&e) ? errorText(e) : describeFailure(e);
        // Refusals, wrong credentials, unknown hosts: expected outcomes whose
        // native stack trace is noise. Anything else keeps its trace.
        const bool expected = dynamic_cast<const SshAuthError*>(&e) || dynamic_cast<const SshSocketError*>(&e)
            || dynamic_cast<const SshHostKeyError*>(&e) || dynamic_cast<const SshClientError*>(&e)
            || dynamic_cast<const SshJumpError*>(&e);
        // If the session was already closed by handleSessionClose(), closed and finished have gone
        // out and no failed state follows them.
        if (m_streamsOpen)
            emit stateChanged(PtyConnectionState::failed);
        const QString hostPort = profile.host + QLatin1Char(':') + QString::number(profile.port);
        const QString message = QStringLiteral("SSH connection to %1 failed: %2").arg(hostPort, *m_lastError);
        const QString details = QStringLiteral("Host: %1\nUser: %2\nAuth method: %3")
                                    .arg(hostPort, profile.username, authMethodName(profile.authMethod));
        const QString cause = errorText(e);
        const std::optional<QString> trace = expected ? std::optional<QString>() : errorStackTrace(e);
        // The values are captured by copy, so the logging function does not depend on this frame.
        withAppLog([=](AppLog& log) { log.error(message, QStringLiteral("SSH"), details, cause, trace); });
    } catch (...) {
        // Reached by exceptions not derived from std::exception, which carry no text to show.
        m_lastError = QStringLiteral("Connection failed");
    }
    // Comes after the failed state, so listeners see failed before finished.
    dispose();
    std::rethrow_exception(failure);
}

// The shell is told how much was consumed even when the session is closed; if it answers true, the
// connection is woken to go on reading. Only the output signal depends on m_closed.
void SshPtyService::onChunk(const QByteArray& chunk)
{
    if (m_shell && m_shell->outputTaken(chunk.size()) && m_connection)
        m_connection->wake();
    if (!m_closed)
        emit output(chunk);
}

// The value is remembered even without a shell, and connect() passes it on when it creates one.
void SshPtyService::setBackground(bool background)
{
    m_background = background;
    if (m_shell && m_connection) {
        m_shell->setBackground(background);
        // A worker held back by the smaller bound reads on at once.
        m_connection->wake();
    }
}

void SshPtyService::write(const QString& text)
{
    writeBytes(encodeToBytes(text));
}

void SshPtyService::writeBytes(const QByteArray& bytes)
{
    // Input sent before the session is open or after it has closed is dropped, not kept for later.
    if (m_closed || !m_sessionOpen || !m_connection || bytes.isEmpty())
        return;
    // The closure holds its own reference to the shell and its own copy of the bytes, so both are
    // still valid when it runs.
    m_connection->run([shell = m_shell, bytes] { shell->queueInput(bytes); });
}

void SshPtyService::resize(int columns, int rows)
{
    if (m_closed || !m_sessionOpen || !m_connection)
        return;
    m_connection->run([shell = m_shell, columns = std::clamp(columns, 1, 400), rows = std::clamp(rows, 1, 300)] {
        shell->resize(columns, rows);
    });
}

// Ends the session when the shell, the host's connection or a hop reports its end. Several of
// these may report the same loss; the first sets m_closed and the others return at once.
void SshPtyService::handleSessionClose(std::optional<QString> lostReason)
{
    if (m_closed)
        return;
    // Stored before the signals, so a slot for closed or finished can already read the reason.
    m_lostReason = std::move(lostReason);
    m_closed = true;
    m_sessionOpen = false;
    stopConnections();
    if (m_streamsOpen) {
        emit stateChanged(PtyConnectionState::closed);
        // Cleared before finished() is emitted, so a slot that calls close() does not cause a
        // second one.
        m_streamsOpen = false;
        emit finished();
    }
}

// May run more than once on the same objects, for example from dispose() and again from the
// destructor, since the pointers are kept. Forwards are detached first, while the connection can
// still be woken to act on their close requests.
void SshPtyService::stopConnections()
{
    if (m_forwards)
        m_forwards->detach(QStringLiteral("the session ended"));
    // The host first, then the hops it runs through.
    if (m_connection)
        m_connection->stop();
    // Hops were stored in the order they were opened, so going backwards stops b before a when b
    // runs through a.
    for (auto it = m_hops.rbegin(); it != m_hops.rend(); ++it)
        (*it)->stop();
}

// Closes from the owner's side or after a failed connect. Unlike handleSessionClose() it emits no
// closed state, only finished(), and calling it again emits nothing more.
void SshPtyService::dispose()
{
    m_closed = true;
    m_sessionOpen = false;
    stopConnections();
    if (m_streamsOpen) {
        m_streamsOpen = false;
        emit finished();
    }
}

QList<ForwardStatus> SshPtyService::forwards() const
{
    return m_forwards->list();
}

int SshPtyService::addForward(const PortForward& rule, bool start)
{
    // Ids start at 1, so 0 tells the caller that nothing was added.
    return m_closed ? 0 : m_forwards->add(rule, start);
}

void SshPtyService::startForward(int id)
{
    if (!m_closed)
        m_forwards->start(id);
}

void SshPtyService::stopForward(int id)
{
    // Allowed after closing as well, unlike starting: it clears the entry's wanted flag and error
    // without needing a connection.
    m_forwards->stop(id);
}

void SshPtyService::removeForward(int id)
{
    m_forwards->remove(id);
}

// Has no wait of its own: dispose() has asked every connection to stop and emitted finished() by
// the time the task completes.
QCoro::Task<> SshPtyService::close()
{
    dispose();
    co_return;
}

} // namespace tarvik
