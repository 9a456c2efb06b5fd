#include "features/terminal/data/ssh_connection.h"

#include "core/async/fire_and_forget.h"
#include "features/connections/domain/key_file.h"
#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_agent_forward_channel.h"
#include "features/terminal/data/ssh_auth_steps.h"
#include "features/terminal/data/ssh_remote_forward.h"
#include "features/terminal/data/tcp_keep_alive.h"

#include <QFile>
#include <QPointer>
#include <QThread>

#include <libssh/callbacks.h>
// ssh_send_keepalive is declared with the server side.
#include <libssh/server.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvik {

namespace {

// A known_hosts file larger than this is not read (OpenSSH's own files are
// a few hundred bytes a host).
constexpr qint64 kMaxKnownHostsBytes = qint64{16} * 1024 * 1024;

using SteadyClock = std::chrono::steady_clock;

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

// Bytes the kernel has received on the socket so far, whoever read them:
// libssh may consume a keep-alive reply inside any call, so the socket's own
// counter is what tells a live server from a silent one. Nothing for a
// stream that is not TCP (a tunnel), whose silence is then not measured.
std::optional<quint64> bytesReceived(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return std::nullopt;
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

int connectTcp(const QString& hostName, int portNumber, const std::atomic<bool>& cancel, int timeoutSeconds,
               QString& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray host = hostName.toUtf8();
    const QByteArray port = QByteArray::number(portNumber);
    const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (rc != 0) {
        error = QString::fromLocal8Bit(gai_strerror(rc));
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
    const auto deadline = SteadyClock::now() + std::chrono::seconds(std::max(1, timeoutSeconds));
    for (addrinfo* ai = found.get(); ai && !cancel; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            if (connected(fd))
                return fd;
            ::close(fd);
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
        ::close(fd);
    }
    error = cancel ? QString() : QString::fromLocal8Bit(strerror(lastErrno));
    return -1;
}

// Everything the starting thread and the worker thread share.
struct SshConnection::Worker : std::enable_shared_from_this<SshConnection::Worker> {
    // Set before the thread starts, then read-only.
    SshConnectionSettings settings;
    SshConnectionEvents events;
    std::vector<std::shared_ptr<SshChannelEndpoint>> initial;

    std::atomic<bool> cancel{false};
    std::atomic<int> socketFd{-1};
    // Guards closing the socket against a concurrent shutdown from stop(),
    // which could otherwise hit a reused descriptor number.
    std::mutex fdMutex;
    // Lives on the starting thread; queued calls from the worker go through
    // it so they run there, after everything posted before them.
    std::shared_ptr<QObject> relay;
    int eventFd = -1;

    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    std::condition_variable answered;
    std::optional<bool> hostKeyAnswer;
    // Outer: answered at all; inner: nothing when the user cancelled.
    std::optional<std::optional<QStringList>> promptAnswer;

    // Worker thread only.
    ssh_session session = nullptr;
    SshChannelHost channelHost;
    std::vector<std::shared_ptr<SshChannelEndpoint>> channels;
    // Opened by the server inside a libssh call (during some channel's
    // round); they join the loop after that round.
    std::vector<std::shared_ptr<SshChannelEndpoint>> arrived;
    static constexpr int kMaxAgentChannels = 8;
    ssh_callbacks_struct sessionCallbacks{};

    ~Worker()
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

    void push(std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(fn));
        }
        wake();
    }

    void closeSocket(int fd)
    {
        std::lock_guard lock(fdMutex);
        socketFd = -1;
        ::close(fd);
    }

    // Runs `fn` on the starting thread.
    void post(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(
            relay.get(), [self = shared_from_this(), fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
    }

    void fail(const SshSetupError& error)
    {
        post([done = events.setupDone, error] {
            if (done)
                done(error);
        });
    }

    void run();
    bool setup(SshSetupError& error);
    bool checkHostKey(const QList<KnownHostsFile>& openSshFiles, const QStringList& openSshProblems,
                      SshSetupError& error);
    std::optional<QStringList> askPrompts(ServerPrompts question);
    ssh_channel acceptAgentChannel();
    void loop();
    void endChannels(const std::optional<QString>& lost);
    // Frees every channel's libssh side; before the session goes.
    void releaseChannels();
};

namespace {

// Every worker thread, so all of them are stopped and joined before the
// process exits: a thread still inside libssh while the crypto library's
// global clean-up runs could crash on the way out.
class WorkerThreads {
public:
    static WorkerThreads& instance()
    {
        static WorkerThreads threads;
        return threads;
    }

    void start(std::function<void()> stop, std::function<void()> body)
    {
        std::lock_guard lock(m_mutex);
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({std::move(stop), done, std::thread([body = std::move(body), done] {
                                 body();
                                 done->store(true);
                             })});
    }

    void stopAndJoinAll()
    {
        std::vector<Entry> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_threads);
        }
        for (Entry& e : all)
            e.stop();
        for (Entry& e : all)
            if (e.thread.joinable())
                e.thread.join();
    }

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
        // Holds the worker weakly: stops it if it still exists.
        std::function<void()> stop;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    // Threads whose connection has ended are joined as new ones start, so a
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

} // namespace

bool SshConnection::Worker::setup(SshSetupError& error)
{
    ssh_session s = session;
    const ConnectionProfile& profile = settings.profile;
    auto clientError = [&](SshSetupError::Kind kind = SshSetupError::client) {
        error = {kind, {}, QString::fromUtf8(ssh_get_error(s))};
        return false;
    };
    const int fd = socketFd.load();
    const QByteArray host = profile.host.toUtf8();
    const QByteArray user = profile.username.toUtf8();
    unsigned int port = static_cast<unsigned int>(profile.port);
    long timeout = std::max(1, settings.setupTimeoutSeconds);
    int verbosity = SSH_LOG_NOLOG;
    int no = 0;
    // libssh closes the descriptor it is given when the session is freed; it
    // gets its own duplicate, so this worker's close never hits a number the
    // kernel has meanwhile handed to another connection's socket.
    socket_t sock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (sock < 0) {
        error = {SshSetupError::client,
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
    for (const QString& path : settings.knownHostsFiles) {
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
    QString preferredKeyType = settings.preferredKeyType;
    if (preferredKeyType.isEmpty()) {
        const QStringList known = knownKeyTypes(openSshFiles, profile.host, profile.port);
        if (!known.isEmpty())
            preferredKeyType = known.first();
    }
    const QByteArray hostKeys = hostKeyPreference(preferredKeyType);
    // Host and user first: they are what the later options apply to. libssh
    // reads no config file and no known_hosts of its own: the host-key check
    // below is the only one.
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
            error = {SshSetupError::other, {}, QStringLiteral("Private key not found: ") + profile.privateKeyPath};
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            error = {SshSetupError::other, {}, QStringLiteral("Cannot read private key: ") + profile.privateKeyPath};
            return false;
        }
        QByteArray pem = file.readAll();
        // A ".pub" chosen by mistake would otherwise read as a key with the
        // wrong passphrase, and the passphrase question would never end.
        if (classifyKeyFile(pem) == KeyFileKind::publicKey) {
            error = {SshSetupError::other, {}, publicKeyChosenText(profile.privateKeyPath)};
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
            error = {SshSetupError::client,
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
            return clientError(SshSetupError::auth);
        return clientError();
    }

    if (!checkHostKey(openSshFiles, openSshProblems, error))
        return false;

    // Only now does anything that identifies the user go out.
    auto steps = authStepsFor(profile, std::move(identities), settings.askForPassword);
    SshAuthContext context;
    context.session = s;
    context.profile = profile;
    context.cancel = &cancel;
    if (events.answerPrompts)
        context.ask = [this](ServerPrompts question) { return askPrompts(std::move(question)); };
    const SshSignIn signIn = runAuthSteps(steps, context);
    if (signIn.lost)
        return clientError(ssh_is_connected(s) ? SshSetupError::client : SshSetupError::auth);
    if (!signIn.signedIn) {
        if (cancel)
            return clientError();
        error = {SshSetupError::auth, {},
                 signIn.tried.isEmpty() ? QStringLiteral("All authentication methods failed")
                                        : kAuthTriedPrefix + signIn.tried.join(QStringLiteral(", ")) + QLatin1Char('.')};
        return false;
    }

    channelHost.session = s;
    channelHost.postToOwner = [this](std::function<void()> fn) { post(std::move(fn)); };
    channelHost.wake = [this] { wake(); };
    channelHost.remoteForwards = std::make_shared<SshRemoteForwardRouter>(s);
    channelHost.adopt = [this](std::shared_ptr<SshChannelEndpoint> channel) {
        QString why;
        if (channel->open(channelHost, why))
            arrived.push_back(std::move(channel));
        else
            channel->release();
    };
    // Forwarded-agent channels only where asked for, and only to that agent.
    if (!settings.forwardAgentSocket.isEmpty()) {
        sessionCallbacks.userdata = this;
        sessionCallbacks.channel_open_request_auth_agent_function = [](ssh_session, void* self) {
            return static_cast<Worker*>(self)->acceptAgentChannel();
        };
        ssh_callbacks_init(&sessionCallbacks);
        ssh_set_callbacks(s, &sessionCallbacks);
    }
    for (auto& channel : initial) {
        QString why;
        if (!channel->open(channelHost, why)) {
            error = {SshSetupError::client, {}, why};
            return false;
        }
        channels.push_back(channel);
    }
    initial.clear();
    return true;
}

bool SshConnection::Worker::checkHostKey(const QList<KnownHostsFile>& openSshFiles,
                                         const QStringList& openSshProblems, SshSetupError& error)
{
    ssh_session s = session;
    const ConnectionProfile& profile = settings.profile;
    auto clientError = [&] {
        error = {SshSetupError::client, {}, QString::fromUtf8(ssh_get_error(s))};
        return false;
    };
    ssh_key rawServerKey = nullptr;
    if (ssh_get_server_publickey(s, &rawServerKey) != SSH_OK || !rawServerKey)
        return clientError();
    const SshKeyHandle serverKey(rawServerKey);
    SshHostKeySeen seen;
    const char* typeName = ssh_key_type_to_char(ssh_key_type(serverKey.get()));
    seen.keyType = typeName ? QString::fromLatin1(typeName) : QString();
    unsigned char* md5 = nullptr;
    size_t md5Len = 0;
    // The stored fingerprint is the MD5 form: without it nothing can be
    // checked, so the connection stops here.
    if (ssh_get_publickey_hash(serverKey.get(), SSH_PUBLICKEY_HASH_MD5, &md5, &md5Len) != SSH_OK || !md5)
        return clientError();
    const SshHashHandle md5Hash(md5);
    seen.md5 = QByteArray(reinterpret_cast<const char*>(md5), static_cast<qsizetype>(md5Len));
    unsigned char* sha = nullptr;
    size_t shaLen = 0;
    if (ssh_get_publickey_hash(serverKey.get(), SSH_PUBLICKEY_HASH_SHA256, &sha, &shaLen) == SSH_OK && sha) {
        const SshHashHandle shaHash(sha);
        if (const SshTextHandle text{ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, sha, shaLen)})
            seen.sha256 = QString::fromLatin1(text.get());
    }
    {
        char* base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(serverKey.get(), &base64) == SSH_OK && base64) {
            const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
            ssh_string_free_char(base64);
            seen.openSsh = judgeHostKey(openSshFiles, profile.host, profile.port, seen.keyType, blob);
        }
    }
    // A key OpenSSH's files mark as revoked is never offered for trust.
    if (seen.openSsh.kind == OpenSshVerdict::Kind::revoked) {
        error = {SshSetupError::other,
                 {},
                 QStringLiteral("The server's host key is marked as revoked in %1; the connection was refused.")
                     .arg(seen.openSsh.where)};
        return false;
    }
    seen.openSsh.notes = openSshProblems + seen.openSsh.notes;

    // The owner decides; this thread waits without holding up a close.
    {
        std::unique_lock lock(mutex);
        hostKeyAnswer.reset();
    }
    post([self = shared_from_this(), seen] {
        startDetached([](std::shared_ptr<Worker> worker, SshHostKeySeen seen) -> QCoro::Task<> {
            bool trust = false;
            try {
                if (worker->events.trustHostKey)
                    trust = co_await worker->events.trustHostKey(std::move(seen));
            } catch (...) {
                trust = false;
            }
            std::lock_guard lock(worker->mutex);
            worker->hostKeyAnswer = trust;
            worker->answered.notify_all();
        }(self, seen));
    });
    bool trust = false;
    {
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return hostKeyAnswer.has_value() || cancel.load(); });
        trust = hostKeyAnswer.value_or(false);
    }
    if (cancel) {
        error = {SshSetupError::client, {}, QStringLiteral("Connection closed while the host key was being confirmed")};
        return false;
    }
    if (!trust) {
        error = {SshSetupError::hostKey, {}, QStringLiteral("Host key not trusted")};
        return false;
    }
    return true;
}

std::optional<QStringList> SshConnection::Worker::askPrompts(ServerPrompts question)
{
    {
        std::unique_lock lock(mutex);
        promptAnswer.reset();
    }
    post([self = shared_from_this(), question] {
        startDetached([](std::shared_ptr<Worker> worker, ServerPrompts question) -> QCoro::Task<> {
            std::optional<QStringList> answers;
            try {
                answers = co_await worker->events.answerPrompts(std::move(question));
            } catch (...) {
                answers.reset();
            }
            std::lock_guard lock(worker->mutex);
            worker->promptAnswer = std::move(answers);
            worker->answered.notify_all();
        }(self, question));
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [this] { return promptAnswer.has_value() || cancel.load(); });
    if (cancel || !promptAnswer)
        return std::nullopt;
    return *promptAnswer;
}

ssh_channel SshConnection::Worker::acceptAgentChannel()
{
    const auto agents = std::count_if(channels.begin(), channels.end(), [](const auto& c) {
        return dynamic_cast<SshAgentForwardChannel*>(c.get()) != nullptr;
    }) + std::ssize(arrived);
    if (agents >= kMaxAgentChannels)
        return nullptr;
    auto channel = SshAgentForwardChannel::accept(session, settings.forwardAgentSocket);
    if (!channel)
        return nullptr;
    ssh_channel raw = channel->channel();
    arrived.push_back(std::move(channel));
    return raw;
}

void SshConnection::Worker::endChannels(const std::optional<QString>& lost)
{
    for (auto& channel : channels)
        channel->connectionEnded(lost);
    releaseChannels();
}

void SshConnection::Worker::releaseChannels()
{
    for (auto* list : {&initial, &channels, &arrived}) {
        for (auto& channel : *list)
            channel->release();
        list->clear();
    }
}

void SshConnection::Worker::run()
{
    SshSetupError error;
    QString why;
    const SshSocketOpener open = settings.openSocket ? settings.openSocket : SshSocketOpener(&connectTcp);
    const int fd = open(settings.profile.host, settings.profile.port, cancel, settings.setupTimeoutSeconds, why);
    if (fd < 0) {
        fail(cancel || why.isEmpty() ? SshSetupError{SshSetupError::client, {}, QStringLiteral("Connection cancelled")}
                                     : SshSetupError{SshSetupError::socket, settings.profile.host, why});
        return;
    }
    {
        std::lock_guard lock(fdMutex);
        socketFd = fd;
    }
    // A stop that came while connecting found no socket to shut down.
    if (cancel) {
        closeSocket(fd);
        fail({SshSetupError::client, {}, QStringLiteral("Connection cancelled")});
        return;
    }
    // The socket goes last, after libssh has let go of its duplicate.
    struct SocketRelease {
        Worker* worker;
        int fd;
        ~SocketRelease() { worker->closeSocket(fd); }
    } socketRelease{this, fd};
    const SshSessionHandle owned(ssh_new());
    if (!owned) {
        fail({SshSetupError::client, {}, QStringLiteral("Cannot start an SSH session")});
        return;
    }
    session = owned.get();
    // Channels go before their session, even those their owner still holds.
    struct ChannelsRelease {
        Worker* worker;
        ~ChannelsRelease() { worker->releaseChannels(); }
    } channelsRelease{this};
    if (!setup(error)) {
        fail(error);
        return;
    }
    post([done = events.setupDone] {
        if (done)
            done(SshSetupError{});
    });
    loop();
}

void SshConnection::Worker::loop()
{
    ssh_session s = session;
    const ConnectionProfile& profile = settings.profile;
    // 64-bit durations: a keep-alive of any value the form accepts cannot
    // overflow into "the server went silent long ago".
    const std::chrono::seconds keepAlive{profile.keepAliveSeconds >= 1 ? std::int64_t{profile.keepAliveSeconds} : 0};
    const bool keepingAlive = keepAlive.count() > 0;
    auto lastReceive = SteadyClock::now();
    auto lastPing = SteadyClock::now();
    std::optional<quint64> received = bytesReceived(socketFd.load());
    // Told before the channels go: a connection running through one of
    // them (the next hop of a jump chain) then learns of its own end only
    // after the owner has heard why.
    auto end = [this](std::optional<QString> lost) {
        post([ended = events.ended, lost] {
            if (ended)
                ended(lost);
        });
        endChannels(lost);
    };
    std::vector<pollfd> fds;
    std::vector<size_t> firstFd;
    std::vector<std::shared_ptr<SshChannelEndpoint>> finished;
    while (!cancel) {
        fds.assign({{socketFd.load(), 0, 0}, {eventFd, POLLIN, 0}});
        firstFd.clear();
        bool wantsInput = channels.empty();
        std::chrono::milliseconds timeout{1000};
        for (const auto& channel : channels) {
            firstFd.push_back(fds.size());
            channel->addPollFds(fds);
            wantsInput = wantsInput || channel->wantsInput();
            timeout = std::min(timeout, channel->nextRoundWithin());
        }
        firstFd.push_back(fds.size());
        fds[0].events = wantsInput ? POLLIN : 0;
        if (keepingAlive) {
            const auto untilPing =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastPing + keepAlive - SteadyClock::now());
            timeout = std::clamp(untilPing, std::chrono::milliseconds{0}, timeout);
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
            end(QStringLiteral("the connection failed (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        if (cancel)
            break;
        // Held back by a slow reader, the server's silence is ours.
        if (!wantsInput)
            lastReceive = SteadyClock::now();
        if (keepingAlive) {
            const std::optional<quint64> now = bytesReceived(socketFd.load());
            if (!now || now != received) {
                received = now;
                lastReceive = SteadyClock::now();
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(eventFd, &count, sizeof count);
        }

        std::deque<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(commands);
        }
        for (auto& command : pending)
            command();

        // Channels added by commands this round have no descriptors polled
        // yet: they get their first round with none ready.
        std::vector<std::shared_ptr<SshChannelEndpoint>> alive;
        alive.reserve(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            std::span<const pollfd> ready;
            if (i + 1 < firstFd.size())
                ready = std::span<const pollfd>(fds).subspan(firstFd[i], firstFd[i + 1] - firstFd[i]);
            if (channels[i]->pump(ready))
                alive.push_back(channels[i]);
            else
                finished.push_back(channels[i]);
        }
        channels.swap(alive);
        for (auto& channel : arrived)
            channels.push_back(std::move(channel));
        arrived.clear();

        // A channel may have ended because the transport did: the owner
        // hears of the transport first, then the channels go.
        if (!ssh_is_connected(s)) {
            channels.insert(channels.end(), finished.begin(), finished.end());
            const QString why = QString::fromUtf8(ssh_get_error(s));
            end(why.isEmpty() ? QStringLiteral("the connection was cut") : why);
            return;
        }
        for (auto& channel : finished)
            channel->release();
        finished.clear();
        if (keepingAlive) {
            const auto now = SteadyClock::now();
            if (now - lastReceive >= 3 * keepAlive) {
                // Three intervals without a byte: the transport is gone.
                end(QStringLiteral("no answer from the server for %1 seconds")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(now - lastReceive).count()));
                return;
            }
            if (now - lastPing >= keepAlive) {
                lastPing = now;
                // A ping that cannot be sent now is retried at the next
                // interval; a dead transport shows as silence. libssh keeps
                // the last ping's answer until the next request collects it
                // (and sends nothing then), so the first call settles the
                // last ping and the second sends this one.
                ssh_set_blocking(s, 0);
                for (int i = 0; i < 2; ++i) {
                    if (ssh_send_keepalive(s) == SSH_ERROR && !ssh_is_connected(s)) {
                        end(QString::fromUtf8(ssh_get_error(s)));
                        return;
                    }
                }
                ssh_set_blocking(s, 1);
            }
        }
    }
    // Closed from this side.
    channels.insert(channels.end(), finished.begin(), finished.end());
    endChannels(std::nullopt);
}

// ------------------------------------------------------------ SshConnection

std::shared_ptr<SshConnection> SshConnection::create(SshConnectionSettings settings, SshConnectionEvents events)
{
    initLibssh();
    std::shared_ptr<SshConnection> connection(new SshConnection());
    auto worker = std::make_shared<Worker>();
    worker->settings = std::move(settings);
    worker->events = std::move(events);
    // The last reference may go on the starting thread while the
    // application clears its event queue at exit (a queued call holding the
    // worker), where posting a deferred delete would wait on the queue's own
    // lock for ever: on its own thread the relay goes at once.
    worker->relay = std::shared_ptr<QObject>(new QObject(), [](QObject* o) {
        if (o->thread() == QThread::currentThread())
            delete o;
        else
            o->deleteLater();
    });
    worker->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connection->m_worker = std::move(worker);
    return connection;
}

SshConnection::~SshConnection()
{
    stop();
}

void SshConnection::start(std::vector<std::shared_ptr<SshChannelEndpoint>> initial)
{
    auto worker = m_worker;
    worker->initial = std::move(initial);
    std::weak_ptr<Worker> weak = worker;
    WorkerThreads::instance().start(
        [weak] {
            if (auto w = weak.lock())
                w->stop();
        },
        [worker] { worker->run(); });
}

void SshConnection::run(std::function<void()> fn)
{
    m_worker->push(std::move(fn));
}

void SshConnection::openChannel(std::shared_ptr<SshChannelEndpoint> channel,
                                std::function<void(std::optional<QString>)> opened)
{
    Worker* worker = m_worker.get();
    m_worker->push([worker, channel = std::move(channel), opened = std::move(opened)] {
        QString why;
        const bool ok = channel->open(worker->channelHost, why);
        if (ok)
            worker->channels.push_back(channel);
        else
            channel->release();
        worker->post([opened, ok, why] {
            if (opened)
                opened(ok ? std::nullopt : std::optional<QString>(why));
        });
    });
}

void SshConnection::wake()
{
    m_worker->wake();
}

void SshConnection::stop()
{
    if (m_worker)
        m_worker->stop();
}

void SshConnection::shutdownAll()
{
    WorkerThreads::instance().stopAndJoinAll();
}

int SshConnection::unjoinedThreads()
{
    return WorkerThreads::instance().count();
}

} // namespace tarvik
