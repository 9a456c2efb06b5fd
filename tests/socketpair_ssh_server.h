/*
 * Constructing the server makes the socket pair and starts a thread, where serve() does the key
 * exchange and converse() handles sign-in, channel set-up and the echo loop. The code under test
 * gets the other end through opener(). The test steers the thread with atomic flags and by
 * shutting the socket down; what the thread records comes back as copies taken under m_mutex.
 */
#pragma once

#include "features/terminal/data/ssh_connection.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

// The message API's PTY getters are marked deprecated in favour of server
// callbacks; the message API is the one that also serves keyboard-interactive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tarvik::test {

// An SSH server on one end of a socketpair, on a thread of its own, made with
// libssh's server side: the scripted keyboard-interactive rounds, then one
// session channel with a PTY and a shell that echoes what it is sent. For
// the client's loop and its limits where a real sshd cannot be made to
// misbehave.
class SocketpairSshServer {
public:
    // Two rounds of one prompt each, for example, need two entries in `expected`, since answers
    // are joined across rounds before they are compared.
    struct Script {
        // Each round's prompts; a prompt ending in "!" may be echoed.
        QList<QStringList> rounds;
        // Every answer of every round, in order: signed in only when equal.
        QStringList expected;
    };

    explicit SocketpairSshServer(Script script) : m_script(std::move(script))
    {
        int fds[2];
        // On failure both descriptors stay -1 and no thread starts, so the opener reports an error
        // and the destructor has nothing to join.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        m_clientFd = fds[0];
        m_serverFd = fds[1];
        m_thread = std::thread([this] { serve(); });
    }

    ~SocketpairSshServer()
    {
        // The flag alone would not end a thread blocked in ssh_message_get(); cut() wakes it, and
        // the loops then see the flag. Both must come before the join.
        m_stop = true;
        cut();
        if (m_thread.joinable())
            m_thread.join();
        // Still set only if the opener was never called; otherwise the descriptor belongs to the
        // client.
        if (m_clientFd >= 0)
            ::close(m_clientFd);
    }
    SocketpairSshServer(const SocketpairSshServer&) = delete;
    SocketpairSshServer& operator=(const SocketpairSshServer&) = delete;

    // Hands the client's end over once (the connection closes it).
    SshSocketOpener opener()
    {
        // The lambda keeps `this`, so the server must outlive any call to it. A second call finds
        // -1 and returns it with the error set.
        return [this](const QString&, int, const std::atomic<bool>&, int, QString& error) {
            const int fd = std::exchange(m_clientFd, -1);
            if (fd < 0)
                error = QStringLiteral("already used");
            return fd;
        };
    }

    // The shell exits: exit status 0, EOF, close.
    void exitShell() { m_exit = true; }
    // The transport goes away without a word.
    void cut()
    {
        // Shuts down without closing, because the libssh session owns the descriptor and closes it
        // itself.
        if (const int fd = m_serverFd.load(); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    QStringList answers() const
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    QByteArray term() const
    {
        std::lock_guard lock(m_mutex);
        return m_term;
    }
    QList<QSize> sizes() const
    {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }
    qint64 echoed() const { return m_echoed.load(); }

private:
    // Takes m_mutex itself, so callers must not hold it. Sizes are columns by rows, the PTY
    // request's first and window changes after it.
    void record(QSize size)
    {
        std::lock_guard lock(m_mutex);
        m_sizes << size;
    }

    bool sendRound(ssh_message m, int round)
    {
        const QStringList& texts = m_script.rounds[round];
        // Owns the UTF-8 bytes that `pointers` refers to, so it has to live until the request is
        // sent.
        std::vector<QByteArray> prompts;
        std::vector<const char*> pointers;
        std::vector<char> echo;
        for (const QString& t : texts) {
            prompts.push_back(t.toUtf8());
            // "Code!" gives 1 and "Password: " gives 0; the "!" stays in the text the client sees.
            echo.push_back(t.endsWith(QLatin1Char('!')) ? 1 : 0);
        }
        for (const QByteArray& p : prompts)
            pointers.push_back(p.constData());
        const QByteArray name = QByteArray("Round ") + QByteArray::number(round + 1);
        return ssh_message_auth_interactive_request(m, name.constData(), "Answer, please.",
                                                    static_cast<unsigned int>(pointers.size()), pointers.data(),
                                                    echo.data())
            == SSH_OK;
    }

    void serve()
    {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
            return;
        ssh_bind bind = ssh_bind_new();
        ssh_session s = ssh_new();
        // The bind takes over the key and ssh_bind_free() releases it, so it is not freed
        // separately.
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
        if (ssh_bind_accept_fd(bind, s, m_serverFd) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK)
            converse(s);
        ssh_disconnect(s);
        ssh_free(s);
        ssh_bind_free(bind);
        // libssh owned the descriptor and closed it with the session.
        m_serverFd = -1;
    }

    void converse(ssh_session s)
    {
        // With two rounds, the opening request sets 0 and sends the first, the reply makes it 1
        // and sends the second, and the next reply makes it 2, which is past the end, so the
        // answers are checked.
        int round = -1;
        bool signedIn = false;
        QStringList given;
        while (!signedIn && !m_stop) {
            ssh_message m = ssh_message_get(s);
            if (!m)
                return;
            if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE) {
                if (ssh_message_auth_kbdint_is_response(m)) {
                    const int n = ssh_userauth_kbdint_getnanswers(s);
                    for (int i = 0; i < n; ++i)
                        given << QString::fromUtf8(ssh_userauth_kbdint_getanswer(s, static_cast<unsigned int>(i)));
                    {
                        // Published after each reply, so a test can see the answers of an
                        // unfinished or refused sign-in.
                        std::lock_guard lock(m_mutex);
                        m_answers = given;
                    }
                    ++round;
                } else {
                    // A new request starts the script over, dropping answers from an earlier
                    // attempt.
                    round = 0;
                    given.clear();
                }
                if (round < m_script.rounds.size()) {
                    sendRound(m, round);
                } else if (given == m_script.expected) {
                    ssh_message_auth_reply_success(m, 0);
                    signedIn = true;
                } else {
                    // The refusal names keyboard-interactive as the way to go on, and the loop
                    // keeps running, so the client may try again.
                    ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
                    ssh_message_reply_default(m);
                }
            } else {
                ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(m);
            }
            ssh_message_free(m);
        }
        ssh_channel channel = nullptr;
        bool shell = false;
        while (!shell && !m_stop) {
            ssh_message m = ssh_message_get(s);
            if (!m)
                return;
            const int type = ssh_message_type(m);
            const int subtype = ssh_message_subtype(m);
            // Only the first session channel is accepted; a further open request falls through to
            // the default reply.
            if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
                channel = ssh_message_channel_request_open_reply_accept(m);
            } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_PTY) {
                {
                    // The lock ends with this block because record() takes the same non-recursive
                    // mutex.
                    std::lock_guard lock(m_mutex);
                    m_term = ssh_message_channel_request_pty_term(m);
                }
                record({ssh_message_channel_request_pty_width(m), ssh_message_channel_request_pty_height(m)});
                ssh_message_channel_request_reply_success(m);
            } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SHELL) {
                ssh_message_channel_request_reply_success(m);
                shell = true;
            } else {
                ssh_message_reply_default(m);
            }
            ssh_message_free(m);
        }
        if (!channel)
            return;
        // Requests after the shell (window changes) arrive while the loop
        // below reads; they are answered here.
        ssh_set_message_callback(
            s,
            [](ssh_session, ssh_message m, void* self) {
                if (ssh_message_type(m) == SSH_REQUEST_CHANNEL
                    && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
                    // Runs on the server's thread, from within the channel reads below.
                    static_cast<SocketpairSshServer*>(self)->record(
                        {ssh_message_channel_request_pty_width(m), ssh_message_channel_request_pty_height(m)});
                    return 0;
                }
                // Nonzero leaves the message to libssh's default reply.
                return 1;
            },
            this);
        char buffer[16384];
        while (!m_stop) {
            // The flag is kept if set before the shell starts; the shell then exits on the first
            // pass.
            if (m_exit) {
                ssh_channel_request_send_exit_status(channel, 0);
                ssh_channel_send_eof(channel);
                ssh_channel_close(channel);
                // Until the client has closed its side too.
                while (!m_stop && ssh_is_connected(s) && !ssh_channel_is_closed(channel))
                    ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 50);
                break;
            }
            // The 50 ms limit lets an idle loop notice m_stop and m_exit. A timeout gives 0, which
            // just goes round again.
            const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 50);
            if (n == SSH_ERROR || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
                break;
            // Bytes count as echoed only when the whole chunk was written.
            if (n > 0 && ssh_channel_write(channel, buffer, static_cast<uint32_t>(n)) == n)
                m_echoed += n;
        }
        ssh_channel_free(channel);
    }

    Script m_script;
    int m_clientFd = -1;
    // Atomic because cut() reads it from the test's thread while serve() resets it at its end.
    std::atomic<int> m_serverFd{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_exit{false};
    std::atomic<qint64> m_echoed{0};
    // Guards the three records below; mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QStringList m_answers;
    QByteArray m_term;
    QList<QSize> m_sizes;
    std::thread m_thread;
};

} // namespace tarvik::test

#pragma GCC diagnostic pop
