#include "features/terminal/data/ssh_pty_service.h"

#include "core/async/fire_and_forget.h"
#include "core/async/pending_result.h"
#include "core/logging/app_log.h"
#include "core/util/control_characters.h"
#include "core/util/utf8_chunk_decoder.h"
#include "features/connections/domain/key_file.h"
#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_agent_probe.h"
#include "features/terminal/data/tcp_keep_alive.h"
#include "features/terminal/domain/host_key_fingerprint.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvik {

namespace {
// Overwrites a secret's bytes before its buffer goes back to the heap.
void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}
} // namespace

namespace {
// The host's own agent socket, else the one the app was started with.
QString agentSocketOf(const ConnectionProfile& profile)
{
    QString own = profile.identityAgent.trimmed();
    if (own.isEmpty())
        return qEnvironmentVariable("SSH_AUTH_SOCK");
    if (own == QLatin1String("~") || own.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + own.mid(1);
    return own;
}

// Output waiting for the UI beyond this stops reading, so the SSH window
// throttles the server instead of memory growing, and one turn of the UI
// event loop never has more than a few chunks to chew before it repaints.
constexpr qint64 kMaxInFlight = qint64{128} * 1024;
// A known_hosts file larger than this is not read (OpenSSH's own files are
// a few hundred bytes a host).
constexpr qint64 kMaxKnownHostsBytes = qint64{16} * 1024 * 1024;
// How a failed sign-in lists the steps it tried.
const QString authTriedPrefix = QStringLiteral("Tried: ");
// For a session no screen shows. Every queued chunk of every session is
// fed before a key press behind it is handled, so with several sessions
// flooding at once the in-flight bytes of all of them are what a key waits
// for.
constexpr qint64 kMaxInFlightBackground = qint64{16} * 1024;
constexpr int kReadChunk = 32 * 1024;

void initLibssh()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A write on a socket the server has closed must be an error code,
        // not a signal that ends the application.
        ::signal(SIGPIPE, SIG_IGN);
        ssh_init();
    });
}

using SteadyClock = std::chrono::steady_clock;

// Every session thread, so all of them are stopped and joined before the
// process exits: a thread still inside libssh while the crypto library's
// global clean-up runs could crash on the way out.
class WorkerThreads {
public:
    static WorkerThreads& instance()
    {
        static WorkerThreads threads;
        return threads;
    }

    void start(std::shared_ptr<SshWorker> worker, std::function<void()> body)
    {
        std::lock_guard lock(m_mutex);
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({worker, done, std::thread([body = std::move(body), done] {
                                 body();
                                 done->store(true);
                             })});
    }

    void stopAndJoinAll(const std::function<void(SshWorker&)>& stop)
    {
        std::vector<Entry> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_threads);
        }
        for (Entry& e : all)
            if (auto w = e.worker.lock())
                stop(*w);
        for (Entry& e : all)
            if (e.thread.joinable())
                e.thread.join();
    }

    // Threads started and not yet joined.
    int count()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_threads.size());
    }

    ~WorkerThreads()
    {
        // Last resort: never let a joinable std::thread terminate the process.
        for (Entry& e : m_threads)
            if (e.thread.joinable())
                e.thread.detach();
    }

private:
    struct Entry {
        std::weak_ptr<SshWorker> worker;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    // Threads whose session has ended are joined as new ones start, so a
    // long run does not collect them.
    void reapFinished()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Entry> m_threads;
};

// Bytes the kernel has received on the socket so far, whoever read them:
// libssh may consume a keep-alive reply inside any call, so the socket's own
// counter is what tells a live server from a silent one.
quint64 bytesReceived(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return 0;
    return info.tcpi_bytes_received;
}

int noPassphrase(const char*, char*, size_t, int, int, void*)
{
    // Never prompt on a terminal: an encrypted key without a passphrase is
    // a described failure.
    return -1;
}

const char* kDefaultHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// The host-key algorithms with the stored key's type first, as OpenSSH does
// with known_hosts, so a server with several keys presents the trusted one.
QByteArray hostKeyPreference(const QString& storedType)
{
    const QStringList defaults = QString::fromLatin1(kDefaultHostKeys).split(QLatin1Char(','));
    QStringList first;
    if (storedType == QLatin1String("ssh-rsa"))
        first = {QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256"), QStringLiteral("ssh-rsa")};
    else if (defaults.contains(storedType))
        first = {storedType};
    QStringList all = first;
    for (const QString& d : defaults)
        if (!all.contains(d))
            all << d;
    return all.join(QLatin1Char(',')).toLatin1();
}
} // namespace

// Everything the UI thread and one session's worker thread share.
struct SshWorker : std::enable_shared_from_this<SshWorker> {
    struct Command {
        enum Kind { write, resize } kind;
        QByteArray data;
        int cols = 0;
        int rows = 0;
    };
    struct SetupError {
        enum Kind { none, auth, hostKey, socket, client, other } kind = none;
        QString target;
        QString message;
    };

    // Set before the thread starts, then read-only.
    ConnectionProfile profile;
    int cols = 80;
    int rows = 24;
    int setupTimeoutSeconds = 20;
    QStringList knownHostsFiles;
    QString preferredKeyType;
    bool canAskPrompts = false;
    QPointer<SshPtyService> service;

    std::atomic<bool> cancel{false};
    std::atomic<int> socketFd{-1};
    // Guards closing the socket against a concurrent shutdown from stop(),
    // which could otherwise hit a reused descriptor number.
    std::mutex fdMutex;
    // Lives on the UI thread; queued calls from this worker go through it so
    // the worker never touches the service, which the UI thread may delete.
    std::shared_ptr<QObject> relay;
    int eventFd = -1;
    std::atomic<qint64> inFlight{0};
    std::atomic<qint64> maxInFlight{kMaxInFlight};

    std::mutex mutex;
    std::deque<Command> commands;
    std::condition_variable answered;
    std::optional<bool> hostKeyAnswer;
    // Outer: answered at all; inner: nothing when the user cancelled.
    std::optional<std::optional<QStringList>> promptAnswer;

    ~SshWorker()
    {
        if (eventFd >= 0)
            ::close(eventFd);
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
    }

    void stop()
    {
        cancel = true;
        // Unblocks any libssh call waiting on the socket.
        {
            std::lock_guard lock(fdMutex);
            const int fd = socketFd.load();
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        {
            std::lock_guard lock(mutex);
            answered.notify_all();
        }
        wake();
    }

    void push(Command c)
    {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(c));
        }
        wake();
    }

    void answerHostKey(bool trust)
    {
        std::lock_guard lock(mutex);
        hostKeyAnswer = trust;
        answered.notify_all();
    }

    void answerPrompts(std::optional<QStringList> answers)
    {
        std::lock_guard lock(mutex);
        promptAnswer = std::move(answers);
        answered.notify_all();
    }

    void closeSocket(int fd)
    {
        std::lock_guard lock(fdMutex);
        socketFd = -1;
        ::close(fd);
    }

    // Runs `fn` on the UI thread with the service, if it still exists there.
    template<typename F>
    void post(F fn)
    {
        QMetaObject::invokeMethod(
            relay.get(),
            [self = shared_from_this(), fn = std::move(fn)]() mutable {
                if (self->service)
                    fn(*self->service);
            },
            Qt::QueuedConnection);
    }

    enum class PromptOutcome { success, partial, rejected, cancelled, tooMany, unanswered, lost };

    // One forwarded-agent channel the server opened, bridged to the local
    // agent's socket. Worker thread only.
    struct AgentBridge {
        ssh_channel channel = nullptr;
        int fd = -1;
        QByteArray toAgent;
        QByteArray toChannel;
        bool agentDone = false;
    };
    static constexpr int kMaxAgentBridges = 8;
    static constexpr qsizetype kMaxAgentBuffer = qsizetype{256} * 1024;
    std::vector<AgentBridge> agentBridges;
    QByteArray agentSocket;
    ssh_callbacks_struct sessionCallbacks{};

    ssh_channel acceptAgentChannel(ssh_session s);
    // Moves what is waiting each way, never blocking; closes finished ones.
    void pumpAgentBridges();
    void closeAgentBridges();

    void run();
    int connectSocket(SetupError& error);
    // The keyboard-interactive step: rounds of the server's questions, each
    // answered by the screen (or by the saved password when that is plainly
    // what a lone hidden prompt asks for and it was not offered yet).
    PromptOutcome keyboardInteractive(ssh_session s, int& methods, bool& passwordOffered);
    std::optional<QStringList> askPrompts(ServerPrompts question);
    bool setup(ssh_session s, SshChannelHandle& channel, SetupError& error);
    void loop(ssh_session s, ssh_channel channel);
    void fail(const SetupError& error);
};

} // namespace tarvik
Q_DECLARE_METATYPE(tarvik::SshWorker::SetupError)
namespace tarvik {

int SshWorker::connectSocket(SetupError& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray host = profile.host.toUtf8();
    const QByteArray port = QByteArray::number(profile.port);
    const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (rc != 0) {
        error = {SetupError::socket, profile.host, QString::fromLocal8Bit(gai_strerror(rc))};
        return -1;
    }
    const AddrInfoHandle found(list);
    int lastErrno = ECONNREFUSED;
    // Connected non-blocking so a close can interrupt the wait; libssh then
    // gets a blocking socket.
    auto connected = [&](int fd) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            lastErrno = errno;
            return false;
        }
        // With the SSH keep-alive off (the profile's default) a dead link
        // would otherwise look connected for ever.
        TcpKeepAlive::enable(fd);
        return true;
    };
    const auto deadline = SteadyClock::now() + std::chrono::seconds(setupTimeoutSeconds);
    for (addrinfo* ai = found.get(); ai && !cancel; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        socketFd = fd;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            if (connected(fd))
                return fd;
            closeSocket(fd);
            continue;
        }
        if (errno == EINPROGRESS) {
            // Waited in slices so a close can interrupt it.
            while (!cancel && SteadyClock::now() < deadline) {
                pollfd p{fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, 100);
                if (r > 0) {
                    int soErr = 0;
                    socklen_t len = sizeof soErr;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0)
                        soErr = errno;
                    if (soErr == 0 && connected(fd))
                        return fd;
                    if (soErr != 0)
                        lastErrno = soErr;
                    break;
                }
                if (r < 0 && errno != EINTR) {
                    lastErrno = errno;
                    break;
                }
            }
            if (SteadyClock::now() >= deadline)
                lastErrno = ETIMEDOUT;
        } else {
            lastErrno = errno;
        }
        closeSocket(fd);
    }
    error = {SetupError::socket, profile.host, QString::fromLocal8Bit(strerror(lastErrno))};
    return -1;
}

bool SshWorker::setup(ssh_session s, SshChannelHandle& channel, SetupError& error)
{
    auto clientError = [&](SetupError::Kind kind = SetupError::client) {
        error = {kind, {}, QString::fromUtf8(ssh_get_error(s))};
        return false;
    };
    const int fd = socketFd.load();
    const QByteArray host = profile.host.toUtf8();
    const QByteArray user = profile.username.toUtf8();
    unsigned int port = static_cast<unsigned int>(profile.port);
    long timeout = setupTimeoutSeconds;
    int verbosity = SSH_LOG_NOLOG;
    int no = 0;
    // libssh closes the descriptor it is given when the session is freed; it
    // gets its own duplicate, so this worker's close never hits a number the
    // kernel has meanwhile handed to another session's socket.
    socket_t sock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (sock < 0) {
        error = {SetupError::client,
                 {},
                 QStringLiteral("Cannot set up the connection: ") + QString::fromLocal8Bit(strerror(errno))};
        return false;
    }
    bool optionsSet = ssh_options_set(s, SSH_OPTIONS_FD, &sock) == SSH_OK;
    if (!optionsSet)
        ::close(sock); // not handed over
    // OpenSSH's own record of the host, read here (never written): a key it
    // already trusts is asked for first and said so when confirming.
    QList<KnownHostsFile> openSshFiles;
    QStringList openSshProblems;
    for (const QString& path : knownHostsFiles) {
        QFile file(path);
        if (!file.exists())
            continue;
        if (file.size() > kMaxKnownHostsBytes) {
            openSshProblems << QStringLiteral("%1 is larger than %2 MB and was not read")
                                   .arg(path)
                                   .arg(kMaxKnownHostsBytes / (qint64{1024} * 1024));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            openSshProblems << QStringLiteral("%1 could not be read (%2)").arg(path, file.errorString());
            continue;
        }
        openSshFiles << parseKnownHosts(file.read(kMaxKnownHostsBytes), path);
        openSshProblems << openSshFiles.last().problems;
    }
    if (preferredKeyType.isEmpty()) {
        const QStringList known = knownKeyTypes(openSshFiles, profile.host, profile.port);
        if (!known.isEmpty())
            preferredKeyType = known.first();
    }
    const QByteArray hostKeys = hostKeyPreference(preferredKeyType);
    // Host and user first: they are what the later options apply to. Config
    // files and known_hosts are never read (trust comes from the app only).
    optionsSet = optionsSet && ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HOST, host.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_USER, user.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeys.constData()) == SSH_OK;
    if (!optionsSet)
        return clientError();

    // Identities are read before any credential could be needed.
    std::vector<SshKeyHandle> identities;
    if (profile.authMethod == AuthMethod::privateKey && !profile.privateKeyPath.trimmed().isEmpty()) {
        QFile file(profile.privateKeyPath);
        if (!file.exists()) {
            error = {SetupError::other, {}, QStringLiteral("Private key not found: ") + profile.privateKeyPath};
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            error = {SetupError::other, {}, QStringLiteral("Cannot read private key: ") + profile.privateKeyPath};
            return false;
        }
        QByteArray pem = file.readAll();
        // A ".pub" chosen by mistake would otherwise read as a key with the
        // wrong passphrase, and the passphrase question would never end.
        if (classifyKeyFile(pem) == KeyFileKind::publicKey) {
            error = {SetupError::other, {}, publicKeyChosenText(profile.privateKeyPath)};
            return false;
        }
        QByteArray passphrase = profile.password.trimmed().isEmpty() ? QByteArray() : profile.password.toUtf8();
        ssh_key key = nullptr;
        const int imported = ssh_pki_import_privkey_base64(
            pem.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(), &noPassphrase, nullptr, &key);
        // The passphrase and the key's text are not kept in freed memory.
        wipeBytes(passphrase);
        wipeBytes(pem);
        if (imported != SSH_OK || !key) {
            error = {SetupError::client,
                     {},
                     QStringLiteral("Cannot load the private key %1: wrong passphrase or unsupported key format")
                         .arg(profile.privateKeyPath)};
            return false;
        }
        identities.emplace_back(key);
    }

    if (ssh_connect(s) != SSH_OK) {
        if (cancel)
            return clientError();
        const QString text = QString::fromUtf8(ssh_get_error(s));
        // The server hanging up during the handshake is a connection closed
        // before authentication finished.
        if (text.contains(QLatin1String("disconnected"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("closed"), Qt::CaseInsensitive))
            return clientError(SetupError::auth);
        return clientError();
    }

    ssh_key rawServerKey = nullptr;
    if (ssh_get_server_publickey(s, &rawServerKey) != SSH_OK || !rawServerKey)
        return clientError();
    const SshKeyHandle serverKey(rawServerKey);
    const char* typeName = ssh_key_type_to_char(ssh_key_type(serverKey.get()));
    const QString keyType = typeName ? QString::fromLatin1(typeName) : QString();
    unsigned char* md5 = nullptr;
    size_t md5Len = 0;
    // The stored fingerprint is the MD5 form: without it nothing can be
    // checked, so the connection stops here.
    if (ssh_get_publickey_hash(serverKey.get(), SSH_PUBLICKEY_HASH_MD5, &md5, &md5Len) != SSH_OK || !md5)
        return clientError();
    const SshHashHandle md5Hash(md5);
    const QByteArray md5Bytes(reinterpret_cast<const char*>(md5), static_cast<qsizetype>(md5Len));
    QString sha256;
    unsigned char* sha = nullptr;
    size_t shaLen = 0;
    if (ssh_get_publickey_hash(serverKey.get(), SSH_PUBLICKEY_HASH_SHA256, &sha, &shaLen) == SSH_OK && sha) {
        const SshHashHandle shaHash(sha);
        if (const SshTextHandle text{ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, sha, shaLen)})
            sha256 = QString::fromLatin1(text.get());
    }

    OpenSshVerdict openSsh;
    {
        char* base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(serverKey.get(), &base64) == SSH_OK && base64) {
            const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
            ssh_string_free_char(base64);
            openSsh = judgeHostKey(openSshFiles, profile.host, profile.port, keyType, blob);
        }
    }
    // A key OpenSSH's files mark as revoked is never offered for trust.
    if (openSsh.kind == OpenSshVerdict::Kind::revoked) {
        error = {SetupError::other,
                 {},
                 QStringLiteral("The server's host key is marked as revoked in %1; the connection was refused.")
                     .arg(openSsh.where)};
        return false;
    }

    // The UI decides; this thread waits without holding up a close.
    {
        std::unique_lock lock(mutex);
        hostKeyAnswer.reset();
    }
    auto self = shared_from_this();
    openSsh.notes = openSshProblems + openSsh.notes;
    post([keyType, md5Bytes, sha256, openSsh, self](SshPtyService& svc) {
        startDetached([](QPointer<SshPtyService> svc, ConnectionProfile profile, QString keyType, QByteArray md5,
                         QString sha256, OpenSshVerdict openSsh, std::shared_ptr<SshWorker> worker) -> QCoro::Task<> {
            bool trust = false;
            try {
                if (svc)
                    trust = co_await svc->verifyHostKey(profile, keyType, md5, svc->m_confirm, sha256, openSsh);
            } catch (...) {
                trust = false;
            }
            worker->answerHostKey(trust);
        }(&svc, self->profile, keyType, md5Bytes, sha256, openSsh, self));
    });
    bool trust = false;
    {
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return hostKeyAnswer.has_value() || cancel.load(); });
        trust = hostKeyAnswer.value_or(false);
    }
    if (cancel) {
        error = {SetupError::client, {}, QStringLiteral("Connection closed while the host key was being confirmed")};
        return false;
    }
    if (!trust) {
        error = {SetupError::hostKey, {}, QStringLiteral("Host key not trusted")};
        return false;
    }

    // Only now does anything that identifies the user go out.
    int rc = ssh_userauth_none(s, nullptr);
    bool authed = rc == SSH_AUTH_SUCCESS;
    if (rc == SSH_AUTH_ERROR)
        return clientError(ssh_is_connected(s) ? SetupError::client : SetupError::auth);
    int methods = authed ? 0 : ssh_userauth_list(s, nullptr);
    // The steps the profile asks for, in turn; each one that does not sign
    // in says why, and the failure lists them all.
    QStringList tried;
    if (!authed && !cancel && profile.authMethod == AuthMethod::agent) {
        const QString socketPath = agentSocketOf(profile);
        if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) {
            tried << QStringLiteral("agent (the server takes no keys)");
        } else if (socketPath.isEmpty()) {
            tried << QStringLiteral("agent (no agent is running: SSH_AUTH_SOCK is not set)");
        } else if (const AgentProbe probe = probeAgent(socketPath); !probe.identities) {
            tried << QStringLiteral("agent (%1)").arg(probe.problem);
        } else if (*probe.identities == 0) {
            tried << QStringLiteral("agent (it holds no keys; add one with ssh-add)");
        } else {
            const QByteArray path = socketPath.toLocal8Bit();
            if (ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, path.constData()) != SSH_OK)
                return clientError();
            rc = ssh_userauth_agent(s, nullptr);
            if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s))
                return clientError(SetupError::auth);
            authed = rc == SSH_AUTH_SUCCESS;
            if (rc == SSH_AUTH_PARTIAL) {
                methods = ssh_userauth_list(s, nullptr);
                tried << QStringLiteral("agent (accepted; the server asks for more)");
            } else if (!authed)
                tried << (*probe.identities == 1
                              ? QStringLiteral("agent (its key was not accepted)")
                              : QStringLiteral("agent (none of its %1 keys was accepted)").arg(*probe.identities));
        }
    }
    for (const SshKeyHandle& key : identities) {
        if (authed || cancel)
            break;
        if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) {
            tried << QStringLiteral("key file (the server takes no keys)");
            break;
        }
        rc = ssh_userauth_publickey(s, nullptr, key.get());
        if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s))
            return clientError(SetupError::auth);
        authed = rc == SSH_AUTH_SUCCESS;
        if (rc == SSH_AUTH_PARTIAL) {
            methods = ssh_userauth_list(s, nullptr);
            tried << QStringLiteral("key file (accepted; the server asks for more)");
            break;
        }
        if (!authed)
            tried << QStringLiteral("key file (not accepted)");
    }
    // Only a password profile's password goes to the password method: for a
    // key profile that field holds the key's passphrase, which is for the key
    // alone and never leaves this machine.
    bool passwordOffered = false;
    if (!authed && !cancel && profile.authMethod == AuthMethod::password && !profile.password.isEmpty()
        && (methods & SSH_AUTH_METHOD_PASSWORD)) {
        QByteArray password = profile.password.toUtf8();
        rc = ssh_userauth_password(s, nullptr, password.constData());
        wipeBytes(password);
        passwordOffered = true;
        if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s))
            return clientError(SetupError::auth);
        authed = rc == SSH_AUTH_SUCCESS;
        if (rc == SSH_AUTH_PARTIAL) {
            methods = ssh_userauth_list(s, nullptr);
            tried << QStringLiteral("password (accepted; the server asks for more)");
        } else if (!authed) {
            tried << QStringLiteral("password (not accepted)");
        }
    }
    // The server's own questions (a one-time code, PAM's prompts), last:
    // they are the step that needs the user at the keyboard.
    if (!authed && !cancel && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        switch (keyboardInteractive(s, methods, passwordOffered)) {
        case PromptOutcome::success: authed = true; break;
        case PromptOutcome::partial:
            tried << QStringLiteral("keyboard-interactive (accepted; the server asks for more)");
            break;
        case PromptOutcome::rejected: tried << QStringLiteral("keyboard-interactive (answers not accepted)"); break;
        case PromptOutcome::cancelled: tried << QStringLiteral("keyboard-interactive (cancelled)"); break;
        case PromptOutcome::tooMany:
            tried << QStringLiteral("keyboard-interactive (the server asked more than %1 questions or rounds; "
                                    "stopped)")
                         .arg(SshPtyService::maxPromptsPerRound);
            break;
        case PromptOutcome::unanswered:
            tried << QStringLiteral("keyboard-interactive (nothing here can answer the server's questions)");
            break;
        case PromptOutcome::lost: return clientError(SetupError::auth);
        }
    } else if (!authed && !cancel && profile.authMethod == AuthMethod::password && !profile.password.isEmpty()
               && !passwordOffered) {
        tried << QStringLiteral("password (the server takes no passwords)");
    }
    if (!authed) {
        error = {SetupError::auth, {},
                 tried.isEmpty() ? QStringLiteral("All authentication methods failed")
                                 : authTriedPrefix + tried.join(QStringLiteral(", ")) + QLatin1Char('.')};
        return false;
    }

    channel.reset(ssh_channel_new(s));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        return clientError();
    if (ssh_channel_request_pty_size(channel.get(), "xterm-256color", cols, rows) != SSH_OK)
        return clientError();
    // Agent forwarding only where the profile asks for it, and only to the
    // agent this app was started with. A server that refuses it still gives
    // the shell.
    if (profile.forwardAgent) {
        agentSocket = QFile::encodeName(agentSocketOf(profile));
        if (!agentSocket.isEmpty()) {
            sessionCallbacks.userdata = this;
            sessionCallbacks.channel_open_request_auth_agent_function = [](ssh_session session, void* self) {
                return static_cast<SshWorker*>(self)->acceptAgentChannel(session);
            };
            ssh_callbacks_init(&sessionCallbacks);
            if (ssh_set_callbacks(s, &sessionCallbacks) == SSH_OK)
                ssh_channel_request_auth_agent(channel.get());
        }
    }
    if (ssh_channel_request_shell(channel.get()) != SSH_OK)
        return clientError();
    return true;
}

std::optional<QStringList> SshWorker::askPrompts(ServerPrompts question)
{
    {
        std::unique_lock lock(mutex);
        promptAnswer.reset();
    }
    auto self = shared_from_this();
    post([question, self](SshPtyService& svc) {
        startDetached([](QPointer<SshPtyService> svc, ServerPrompts question,
                         std::shared_ptr<SshWorker> worker) -> QCoro::Task<> {
            std::optional<QStringList> answers;
            try {
                if (svc && svc->m_answerPrompts)
                    answers = co_await svc->m_answerPrompts(std::move(question));
            } catch (...) {
                answers.reset();
            }
            worker->answerPrompts(std::move(answers));
        }(&svc, question, self));
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [this] { return promptAnswer.has_value() || cancel.load(); });
    if (cancel || !promptAnswer)
        return std::nullopt;
    return *promptAnswer;
}

namespace {
// A server's text made fit to show: no control or direction-changing
// characters, and never a wall of text.
QString serverText(const char* text, qsizetype limit, bool oneLine)
{
    const QString raw = QString::fromUtf8(text ? text : "");
    const QString plain = oneLine ? singleLineText(raw) : withoutInvisibleCharacters(raw).trimmed();
    return plain.size() > limit ? plain.left(limit) + QStringLiteral("\u2026") : plain;
}
} // namespace

SshWorker::PromptOutcome SshWorker::keyboardInteractive(ssh_session s, int& methods, bool& passwordOffered)
{
    for (int attempt = 0; attempt < SshPtyService::maxPromptAttempts && !cancel; ++attempt) {
        int rounds = 0;
        int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        while (rc == SSH_AUTH_INFO && !cancel) {
            const int count = ssh_userauth_kbdint_getnprompts(s);
            if (++rounds > SshPtyService::maxPromptRounds || count > SshPtyService::maxPromptsPerRound)
                return PromptOutcome::tooMany;
            if (count < 0)
                return PromptOutcome::lost;
            ServerPrompts question;
            question.server = profile.username + QLatin1Char('@') + profile.host;
            question.name = serverText(ssh_userauth_kbdint_getname(s), 200, true);
            question.instruction = serverText(ssh_userauth_kbdint_getinstruction(s), 2000, false);
            for (int i = 0; i < count; ++i) {
                char echo = 0;
                const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned int>(i), &echo);
                question.prompts.append({serverText(text, 300, true), echo != 0});
            }
            QStringList answers;
            // A lone hidden "Password:" of a password host is answered with
            // the saved password, once: that is what PAM asks a server without
            // the password method. Anything else goes to the user.
            const bool savedPassword = !passwordOffered && profile.authMethod == AuthMethod::password
                && !profile.password.isEmpty() && count == 1 && !question.prompts[0].echo
                && question.prompts[0].text.contains(QLatin1String("password"), Qt::CaseInsensitive);
            if (savedPassword) {
                answers << profile.password;
                passwordOffered = true;
            } else if (count > 0) {
                if (!canAskPrompts)
                    return PromptOutcome::unanswered;
                std::optional<QStringList> given = askPrompts(std::move(question));
                if (!given)
                    return PromptOutcome::cancelled;
                answers = *given;
            }
            for (int i = 0; i < count; ++i) {
                QByteArray answer = answers.value(i).toUtf8();
                const int set = ssh_userauth_kbdint_setanswer(s, static_cast<unsigned int>(i), answer.constData());
                wipeBytes(answer);
                if (set < 0)
                    return PromptOutcome::lost;
            }
            rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        }
        if (cancel)
            return PromptOutcome::cancelled;
        if (rc == SSH_AUTH_SUCCESS)
            return PromptOutcome::success;
        if (rc == SSH_AUTH_PARTIAL) {
            methods = ssh_userauth_list(s, nullptr);
            return PromptOutcome::partial;
        }
        if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s))
            return PromptOutcome::lost;
        methods = ssh_userauth_list(s, nullptr);
        if (!(methods & SSH_AUTH_METHOD_INTERACTIVE))
            break;
    }
    return cancel ? PromptOutcome::cancelled : PromptOutcome::rejected;
}

void SshWorker::fail(const SetupError& error)
{
    post([error](SshPtyService& svc) {
        if (svc.m_setup)
            svc.m_setup->complete(QVariant::fromValue(error));
    });
}

void SshWorker::run()
{
    SetupError error;
    const int fd = connectSocket(error);
    if (fd < 0) {
        fail(error.kind == SetupError::none ? SetupError{SetupError::client, {}, QStringLiteral("Connection cancelled")}
                                            : error);
        return;
    }
    // The socket goes last, after libssh has let go of its duplicate.
    struct SocketRelease {
        SshWorker* worker;
        int fd;
        ~SocketRelease() { worker->closeSocket(fd); }
    } socketRelease{this, fd};
    const SshSessionHandle session(ssh_new());
    if (!session) {
        fail({SetupError::client, {}, QStringLiteral("Cannot start an SSH session")});
        return;
    }
    SshChannelHandle channel;
    if (!setup(session.get(), channel, error)) {
        closeAgentBridges();
        channel.reset();
        fail(error);
        return;
    }
    post([](SshPtyService& svc) {
        if (svc.m_setup)
            svc.m_setup->complete(QVariant::fromValue(SetupError{}));
    });
    loop(session.get(), channel.get());
}

ssh_channel SshWorker::acceptAgentChannel(ssh_session s)
{
    if (agentSocket.isEmpty() || agentBridges.size() >= kMaxAgentBridges)
        return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(agentSocket.size()) >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, agentSocket.constData(), static_cast<size_t>(agentSocket.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    // A local stream socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    ssh_channel channel = ssh_channel_new(s);
    if (!channel) {
        ::close(fd);
        return nullptr;
    }
    agentBridges.push_back({channel, fd, {}, {}, false});
    return channel;
}

void SshWorker::pumpAgentBridges()
{
    char buffer[16384];
    for (AgentBridge& b : agentBridges) {
        bool dead = false;
        while (b.toAgent.size() < kMaxAgentBuffer) {
            const int n = ssh_channel_read_nonblocking(b.channel, buffer, sizeof buffer, 0);
            if (n == SSH_ERROR)
                dead = true;
            if (n <= 0)
                break;
            b.toAgent.append(buffer, n);
        }
        if (!b.toAgent.isEmpty()) {
            const ssize_t n = ::send(b.fd, b.toAgent.constData(), static_cast<size_t>(b.toAgent.size()), MSG_NOSIGNAL);
            if (n > 0)
                b.toAgent.remove(0, n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                dead = true;
        }
        if (!b.agentDone && b.toChannel.size() < kMaxAgentBuffer) {
            const ssize_t n = ::recv(b.fd, buffer, sizeof buffer, 0);
            if (n > 0)
                b.toChannel.append(buffer, static_cast<qsizetype>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                b.agentDone = true;
        }
        if (!b.toChannel.isEmpty()) {
            const qsizetype n = std::min<qsizetype>(b.toChannel.size(), ssh_channel_window_size(b.channel));
            if (n > 0) {
                const int written = ssh_channel_write(b.channel, b.toChannel.constData(), static_cast<uint32_t>(n));
                if (written == SSH_ERROR)
                    dead = true;
                else
                    b.toChannel.remove(0, written);
            }
        }
        if (ssh_channel_is_closed(b.channel) || (ssh_channel_is_eof(b.channel) && b.toAgent.isEmpty())
            || (b.agentDone && b.toChannel.isEmpty()))
            dead = true;
        if (dead) {
            ::close(b.fd);
            b.fd = -1;
            if (ssh_channel_is_open(b.channel))
                ssh_channel_close(b.channel);
            ssh_channel_free(b.channel);
            b.channel = nullptr;
        }
    }
    std::erase_if(agentBridges, [](const AgentBridge& b) { return b.channel == nullptr; });
}

void SshWorker::closeAgentBridges()
{
    for (AgentBridge& b : agentBridges) {
        ::close(b.fd);
        if (ssh_channel_is_open(b.channel))
            ssh_channel_close(b.channel);
        ssh_channel_free(b.channel);
    }
    agentBridges.clear();
}

void SshWorker::loop(ssh_session s, ssh_channel channel)
{
    struct BridgesClosed {
        SshWorker* worker;
        ~BridgesClosed() { worker->closeAgentBridges(); }
    } bridgesClosed{this};
    // 64-bit durations: a keep-alive of any value the form accepts cannot
    // overflow into "the server went silent long ago".
    const std::chrono::seconds keepAlive{profile.keepAliveSeconds >= 1 ? std::int64_t{profile.keepAliveSeconds} : 0};
    const bool keepingAlive = keepAlive.count() > 0;
    auto lastReceive = SteadyClock::now();
    auto lastPing = SteadyClock::now();
    quint64 received = bytesReceived(socketFd.load());
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    // Input not yet accepted by the channel. It is sent only as far as the
    // server's window allows, between reads: a paste larger than the window
    // into a remote that echoes would otherwise block this thread in a write
    // while the server waits for us to read, and neither side would move.
    QByteArray outgoing;
    qsizetype outgoingSent = 0;
    bool remoteClosed = false;
    while (!cancel) {
        const qint64 cap = maxInFlight.load();
        const bool backpressured = inFlight.load() >= cap;
        const qsizetype chunkSize = std::min<qsizetype>(kReadChunk, cap);
        const bool writable = outgoingSent < outgoing.size() && ssh_channel_window_size(channel) > 0;
        std::vector<pollfd> fds{{socketFd.load(), static_cast<short>(backpressured ? 0 : POLLIN), 0},
                                {eventFd, POLLIN, 0}};
        bool agentWaiting = false;
        for (const AgentBridge& b : agentBridges) {
            fds.push_back({b.fd, static_cast<short>(b.agentDone ? 0 : POLLIN), 0});
            agentWaiting = agentWaiting || !b.toAgent.isEmpty() || !b.toChannel.isEmpty()
                || ssh_channel_poll(b.channel, 0) > 0;
        }
        std::chrono::milliseconds timeout{1000};
        if (backpressured)
            timeout = std::chrono::milliseconds{5};
        if (writable || agentWaiting)
            timeout = std::chrono::milliseconds{0};
        // libssh may already hold more than one round reads (a round takes at
        // most one chunk, and a write can pull packets in): the socket is
        // quiet then, and waiting on it would leave that output unread for
        // the whole timeout.
        if (!backpressured && (ssh_channel_poll(channel, 0) > 0 || ssh_channel_poll(channel, 1) > 0))
            timeout = std::chrono::milliseconds{0};
        if (keepingAlive) {
            const auto untilPing =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastPing + keepAlive - SteadyClock::now());
            timeout = std::clamp(untilPing, std::chrono::milliseconds{0}, timeout);
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
            const QString why =
                QStringLiteral("the connection failed (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
            post([why](SshPtyService& svc) { svc.handleSessionClose(why); });
            return;
        }
        if (cancel)
            break;
        if (backpressured)
            lastReceive = SteadyClock::now();
        if (keepingAlive) {
            const quint64 now = bytesReceived(socketFd.load());
            if (now != received) {
                received = now;
                lastReceive = SteadyClock::now();
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(eventFd, &count, sizeof count);
        }

        std::deque<Command> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(commands);
        }
        for (Command& c : pending) {
            if (c.kind == Command::write) {
                if (outgoingSent == outgoing.size()) {
                    outgoing = std::move(c.data);
                    outgoingSent = 0;
                } else {
                    outgoing.append(c.data);
                }
            } else if (ssh_channel_change_pty_size(channel, c.cols, c.rows) == SSH_ERROR) {
                remoteClosed = true;
            }
        }

        // Send what the window takes now, at most one chunk per round so
        // reading keeps pace with writing.
        if (!remoteClosed && outgoingSent < outgoing.size()) {
            const qsizetype window = static_cast<qsizetype>(ssh_channel_window_size(channel));
            const qsizetype n = std::min({outgoing.size() - outgoingSent, window, qsizetype{kReadChunk}});
            if (n > 0) {
                const int written =
                    ssh_channel_write(channel, outgoing.constData() + outgoingSent, static_cast<uint32_t>(n));
                if (written == SSH_ERROR)
                    remoteClosed = true;
                else
                    outgoingSent += written;
            }
            if (outgoingSent == outgoing.size()) {
                outgoing.clear();
                outgoingSent = 0;
            }
        }

        if (!agentBridges.empty())
            pumpAgentBridges();

        // Read what is there, up to one chunk per stream per round.
        QByteArray out;
        for (int isStderr : {0, 1}) {
            while (!backpressured && out.size() < chunkSize) {
                const int n = ssh_channel_read_nonblocking(channel, buffer.data(),
                                                           static_cast<uint32_t>(chunkSize - out.size()), isStderr);
                if (n == SSH_ERROR) {
                    remoteClosed = true;
                    break;
                }
                if (n <= 0)
                    break;
                out.append(buffer.constData(), n);
            }
        }
        if (!out.isEmpty()) {
            inFlight += out.size();
            post([out](SshPtyService& svc) { svc.onChunk(out); });
        }
        if (remoteClosed || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel) || !ssh_is_connected(s)) {
            // Drain what arrived together with the end.
            if (!remoteClosed && !ssh_channel_is_closed(channel) && ssh_channel_poll(channel, 0) > 0)
                continue;
            // The remote ending its session sends EOF or closes the channel
            // first; a transport that simply went away is a lost connection.
            std::optional<QString> lost;
            const bool orderly = ssh_channel_is_eof(channel) || (ssh_channel_is_closed(channel) && ssh_is_connected(s));
            if (!orderly) {
                const QString why = QString::fromUtf8(ssh_get_error(s));
                lost = why.isEmpty() ? QStringLiteral("the connection was cut") : why;
            }
            post([lost](SshPtyService& svc) { svc.handleSessionClose(lost); });
            return;
        }
        if (keepingAlive) {
            const auto now = SteadyClock::now();
            if (now - lastReceive >= 3 * keepAlive) {
                // Three intervals without a byte: the transport is gone.
                const QString why =
                    QStringLiteral("no answer from the server for %1 seconds")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(now - lastReceive).count());
                post([why](SshPtyService& svc) { svc.handleSessionClose(why); });
                return;
            }
            if (now - lastPing >= keepAlive) {
                lastPing = now;
                // A ping that cannot be sent now is retried at the next
                // interval; a dead transport shows as silence.
                ssh_set_blocking(s, 0);
                if (ssh_send_keepalive(s) == SSH_ERROR && !ssh_is_connected(s)) {
                    const QString why = QString::fromUtf8(ssh_get_error(s));
                    post([why](SshPtyService& svc) { svc.handleSessionClose(why); });
                    return;
                }
                ssh_set_blocking(s, 1);
            }
        }
    }
}

// ------------------------------------------------------------ SshPtyService

void SshPtyService::shutdownAllSessions()
{
    WorkerThreads::instance().stopAndJoinAll([](SshWorker& w) { w.stop(); });
}

int SshPtyService::unjoinedThreads()
{
    return WorkerThreads::instance().count();
}

SshPtyService::SshPtyService(std::shared_ptr<ConnectionRepository> repository, QObject* parent)
    : SshPtyService(std::move(repository), SshPtyOptions{}, parent)
{}

SshPtyService::SshPtyService(std::shared_ptr<ConnectionRepository> repository, SshPtyOptions options, QObject* parent)
    : RemotePtyService(parent),
      m_repository(std::move(repository)),
      m_options(options)
{
    initLibssh();
}

SshPtyService::~SshPtyService()
{
    if (m_worker)
        m_worker->stop();
    // A connect still waiting for the worker resumes later, finds this
    // object gone and ends, instead of waiting for ever.
    if (auto setup = m_setup; setup && !setup->isCompleted())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [setup] {
                setup->complete(QVariant::fromValue(
                    SshWorker::SetupError{SshWorker::SetupError::client, {}, QStringLiteral("Connection closed")}));
            },
            Qt::QueuedConnection);
}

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
    if (m_repository) {
        stored = co_await m_repository->hostKeyFor(hostPort);
        // The app's own record decides when it has one.
        if (stored && fingerprintsMatch(*stored, fingerprint))
            co_return true;
    }
    question.expectedFingerprint = stored;
    question.isMismatch = stored.has_value();
    if (!stored && openSsh.kind == OpenSshVerdict::Kind::trusted) {
        question.openSshTrusted = true;
        question.openSshNote = QStringLiteral("Already trusted by OpenSSH (%1).").arg(openSsh.where);
    } else if (!stored && openSsh.kind == OpenSshVerdict::Kind::differs) {
        // OpenSSH knows another key for this host: the changed-key warning.
        question.isMismatch = true;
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

QCoro::Task<> SshPtyService::connect(ConnectionProfile profile, int columns, int rows, ConfirmHostKey confirm)
{
    if (m_closed)
        throw SshStateError(QStringLiteral("Service is closed"));
    emit stateChanged(PtyConnectionState::connecting);
    QPointer<SshPtyService> self(this);
    std::exception_ptr failure;
    try {
        auto worker = std::make_shared<SshWorker>();
        worker->setupTimeoutSeconds = std::max(1, m_options.setupTimeoutSeconds);
        worker->knownHostsFiles = m_options.knownHostsFiles.value_or(defaultKnownHostsFiles());
        worker->canAskPrompts = static_cast<bool>(m_answerPrompts);
        worker->profile = profile;
        worker->cols = std::clamp(columns, 1, 400);
        worker->rows = std::clamp(rows, 1, 300);
        worker->service = this;
        // The last reference may go on the UI thread while the application
        // clears its event queue at exit (a queued call holding the worker),
        // where posting a deferred delete would wait on the queue's own lock
        // for ever: on its own thread the relay goes at once.
        worker->relay = std::shared_ptr<QObject>(new QObject(), [](QObject* o) {
            if (o->thread() == QThread::currentThread())
                delete o;
            else
                o->deleteLater();
        });
        worker->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        worker->maxInFlight = m_background ? kMaxInFlightBackground : kMaxInFlight;
        m_confirm = confirm;
        auto setup = std::make_shared<PendingResult>();
        m_setup = setup;
        if (m_repository) {
            const QString hostPort = profile.host + QLatin1Char(':') + QString::number(profile.port);
            const auto stored = co_await m_repository->hostKeyFor(hostPort);
            if (!self)
                co_return;
            if (stored)
                worker->preferredKeyType = fingerprintKeyType(*stored);
        }
        if (m_closed)
            throw SshClientError(QStringLiteral("Connection closed"));
        m_worker = worker;
        WorkerThreads::instance().start(worker, [worker] { worker->run(); });

        const auto result = (co_await awaitResult(setup)).value<SshWorker::SetupError>();
        if (!self)
            co_return;
        const auto kind = result.kind;
        const QString& target = result.target;
        const QString& message = result.message;
        switch (kind) {
        case SshWorker::SetupError::none: break;
        case SshWorker::SetupError::auth: throw SshAuthError(message);
        case SshWorker::SetupError::hostKey: throw SshHostKeyError(message);
        case SshWorker::SetupError::socket: throw SshSocketError(target, message);
        case SshWorker::SetupError::client: throw SshClientError(message);
        case SshWorker::SetupError::other: throw AppError(message);
        }
        if (m_closed) {
            // Closed while waiting: the shell that was granted anyway goes.
            worker->stop();
            co_return;
        }
        m_sessionOpen = true;
        applog::info(QStringLiteral("SSH connection to %1@%2:%3 opened")
                         .arg(profile.username, profile.host, QString::number(profile.port)),
                     QStringLiteral("SSH"));
        if (m_streamsOpen)
            emit stateChanged(PtyConnectionState::connected);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        m_lastError = describeError(e);
        // A failed sign-in says which steps were tried and why each failed.
        if (auto* auth = dynamic_cast<const SshAuthError*>(&e); auth && auth->message().startsWith(authTriedPrefix))
            *m_lastError += QLatin1Char(' ') + auth->message();
        // Refusals, wrong credentials, unknown hosts: expected outcomes whose
        // native stack trace is noise. Anything else keeps its trace.
        const bool expected = dynamic_cast<const SshAuthError*>(&e) || dynamic_cast<const SshSocketError*>(&e)
            || dynamic_cast<const SshHostKeyError*>(&e) || dynamic_cast<const SshClientError*>(&e);
        if (m_streamsOpen)
            emit stateChanged(PtyConnectionState::failed);
        const QString hostPort = profile.host + QLatin1Char(':') + QString::number(profile.port);
        const QString message = QStringLiteral("SSH connection to %1 failed: %2").arg(hostPort, *m_lastError);
        const QString details = QStringLiteral("Host: %1\nUser: %2\nAuth method: %3")
                                    .arg(hostPort, profile.username, authMethodName(profile.authMethod));
        const QString cause = errorText(e);
        const std::optional<QString> trace = expected ? std::optional<QString>() : errorStackTrace(e);
        withAppLog([=](AppLog& log) { log.error(message, QStringLiteral("SSH"), details, cause, trace); });
    } catch (...) {
        m_lastError = QStringLiteral("Connection failed");
    }
    dispose();
    std::rethrow_exception(failure);
}

void SshPtyService::onChunk(const QByteArray& chunk)
{
    if (m_worker) {
        const qint64 cap = m_worker->maxInFlight.load();
        const qint64 before = m_worker->inFlight.fetch_sub(chunk.size());
        if (before >= cap && before - chunk.size() < cap)
            m_worker->wake();
    }
    if (!m_closed)
        emit output(chunk);
}

void SshPtyService::setBackground(bool background)
{
    m_background = background;
    if (m_worker) {
        m_worker->maxInFlight = background ? kMaxInFlightBackground : kMaxInFlight;
        // A worker held back by the smaller bound reads on at once.
        m_worker->wake();
    }
}

void SshPtyService::write(const QString& text)
{
    if (m_closed || !m_sessionOpen || !m_worker)
        return;
    m_worker->push({SshWorker::Command::write, encodeToBytes(text), 0, 0});
}

void SshPtyService::writeBytes(const QByteArray& bytes)
{
    if (m_closed || !m_sessionOpen || !m_worker || bytes.isEmpty())
        return;
    m_worker->push({SshWorker::Command::write, bytes, 0, 0});
}

void SshPtyService::resize(int columns, int rows)
{
    if (m_closed || !m_sessionOpen || !m_worker)
        return;
    m_worker->push({SshWorker::Command::resize, {}, std::clamp(columns, 1, 400), std::clamp(rows, 1, 300)});
}

void SshPtyService::handleSessionClose(std::optional<QString> lostReason)
{
    if (m_closed)
        return;
    m_lostReason = std::move(lostReason);
    m_closed = true;
    m_sessionOpen = false;
    if (m_worker)
        m_worker->stop();
    if (m_streamsOpen) {
        emit stateChanged(PtyConnectionState::closed);
        m_streamsOpen = false;
        emit finished();
    }
}

void SshPtyService::dispose()
{
    m_closed = true;
    m_sessionOpen = false;
    if (m_worker)
        m_worker->stop();
    if (m_streamsOpen) {
        m_streamsOpen = false;
        emit finished();
    }
}

QCoro::Task<> SshPtyService::close()
{
    dispose();
    co_return;
}

} // namespace tarvik
