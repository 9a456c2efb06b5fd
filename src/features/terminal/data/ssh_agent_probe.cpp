/*
 * Asks an SSH agent over its Unix socket for its identities and returns their number or a reason
 * in words. probeAgent() connects without blocking, sends one request and collects exactly one
 * answer, with waitFor() guarding the steps that may have to wait. The complete answer then goes
 * to parseAgentIdentitiesAnswer(), which accepts it only if the lengths inside add up to the size
 * received. The calls share no state.
 */
#include "features/terminal/data/ssh_agent_probe.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvik {

namespace {
// The agent protocol (draft-miller-ssh-agent): every message is a 32-bit
// big-endian length, then a type byte and its body.
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kFailure = 5;
// An answer larger than this is not an agent's (OpenSSH's own limit).
constexpr quint32 kMaxMessage = 256 * 1024;

// Goes through unsigned char because a plain char above 127 could be negative and spoil the upper
// bits. The bytes 0, 0, 1, 4 give 260.
quint32 readU32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32{u[0]} << 24) | (quint32{u[1]} << 16) | (quint32{u[2]} << 8) | quint32{u[3]};
}

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each turn, so a poll interrupted by a signal resumes with the time
        // left, not with the full timeout. Less than one millisecond left rounds down to zero and
        // counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}
} // namespace

std::optional<quint32> parseAgentIdentitiesAnswer(const QByteArray& answer)
{
    if (answer.size() < 5)
        return std::nullopt;
    const quint32 length = readU32(answer.constData());
    // The prefix does not count its own four bytes: a 22-byte answer must say 18. The sum is done
    // in 64 bits so it cannot wrap.
    if (length < 1 || length > kMaxMessage || static_cast<quint64>(answer.size()) != quint64{length} + 4)
        return std::nullopt;
    // A body of at least 5 bytes holds the type and the 32-bit count, which makes the read at
    // offset 5 valid.
    if (static_cast<unsigned char>(answer[4]) != kIdentitiesAnswer || length < 5)
        return std::nullopt;
    const quint32 count = readU32(answer.constData() + 5);
    // Each identity is a key blob and a comment, two length-prefixed
    // strings: walk them, so a count that the body cannot hold is refused.
    qsizetype at = 9;
    // With one key whose blob has 3 bytes and whose comment has 2, the position goes from 9 to 16
    // and then to 22, the end of a 22-byte answer.
    for (quint32 i = 0; i < count; ++i) {
        for (int field = 0; field < 2; ++field) {
            if (answer.size() - at < 4)
                return std::nullopt;
            const quint32 n = readU32(answer.constData() + at);
            at += 4;
            // Compared with what remains before the position moves, so a huge length cannot push
            // it past the end.
            if (n > static_cast<quint64>(answer.size() - at))
                return std::nullopt;
            at += static_cast<qsizetype>(n);
        }
    }
    // Bytes left over after the last identity mean that the count and the body disagree.
    if (at != answer.size())
        return std::nullopt;
    return count;
}

AgentProbe probeAgent(const QString& socketPath, int timeoutMs)
{
    AgentProbe out;
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un addr{};
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path) {
        out.problem = QStringLiteral("the agent's socket path is not usable");
        return out;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0) {
        out.problem = QStringLiteral("cannot open a socket (%1)").arg(systemText());
        return out;
    }
    // One deadline is shared by connecting, sending and receiving, so a slow step leaves less time
    // for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            out.problem = QStringLiteral("the agent at %1 does not answer (%2)").arg(socketPath, systemText());
            return out;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Being writable only says that the connection attempt has ended; SO_ERROR tells whether
        // it succeeded.
        if (!waitFor(sock.fd, POLLOUT, deadline) || ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0
            || err != 0) {
            // systemText() reads errno, so the cause is put there first; with no socket error to
            // report, it reads as a timeout.
            errno = err ? err : ETIMEDOUT;
            out.problem = QStringLiteral("the agent at %1 does not answer (%2)").arg(socketPath, systemText());
            return out;
        }
    }
    // A body length of 1, then the type byte as the whole body.
    const char request[5] = {0, 0, 0, 1, static_cast<char>(kRequestIdentities)};
    qsizetype sent = 0;
    while (sent < 5) {
        if (!waitFor(sock.fd, POLLOUT, deadline)) {
            out.problem = QStringLiteral("the agent at %1 does not take requests").arg(socketPath);
            return out;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(sock.fd, request + sent, static_cast<size_t>(5 - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            out.problem = QStringLiteral("the agent at %1 closed the connection (%2)").arg(socketPath, systemText());
            return out;
        }
        if (n > 0)
            sent += n;
    }
    QByteArray answer;
    // Only the length prefix is wanted at first. Once those 4 bytes are in, the target grows to
    // the full message, and no read asks for more than is still missing.
    qsizetype wanted = 4;
    char buffer[4096];
    while (answer.size() < wanted) {
        if (!waitFor(sock.fd, POLLIN, deadline)) {
            out.problem = QStringLiteral("the agent at %1 did not answer in time").arg(socketPath);
            return out;
        }
        const ssize_t n =
            ::recv(sock.fd, buffer, static_cast<size_t>(std::min<qsizetype>(sizeof buffer, wanted - answer.size())), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            out.problem = QStringLiteral("the agent at %1 closed the connection").arg(socketPath);
            return out;
        }
        if (n > 0)
            answer.append(buffer, n);
        if (answer.size() == 4) {
            const quint32 length = readU32(answer.constData());
            if (length < 1 || length > kMaxMessage) {
                out.problem = QStringLiteral("the agent at %1 gave an answer that is not an agent's").arg(socketPath);
                return out;
            }
            wanted = 4 + static_cast<qsizetype>(length);
        }
    }
    // A refusal is a bare type byte after the prefix, 5 bytes in all. It is caught here to get its
    // own wording, since the parser would reject it like any malformed answer.
    if (answer.size() == 5 && static_cast<unsigned char>(answer[4]) == kFailure) {
        out.problem = QStringLiteral("the agent at %1 refused to list its keys").arg(socketPath);
        return out;
    }
    out.identities = parseAgentIdentitiesAnswer(answer);
    if (!out.identities)
        out.problem = QStringLiteral("the agent at %1 gave an answer that is not an agent's").arg(socketPath);
    return out;
}

} // namespace tarvik
