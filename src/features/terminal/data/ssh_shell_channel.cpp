#include "features/terminal/data/ssh_shell_channel.h"

#include <algorithm>

namespace tarvik {

SshShellChannel::SshShellChannel(Settings settings, Events events)
    : m_settings(std::move(settings)),
      m_events(std::move(events))
{}

SshShellChannel::~SshShellChannel()
{
    release();
}

void SshShellChannel::release()
{
    // Closed and freed by its handle.
    m_channel.reset();
}

bool SshShellChannel::outputTaken(qint64 bytes)
{
    const qint64 cap = m_maxInFlight.load();
    const qint64 before = m_inFlight.fetch_sub(bytes);
    // The worker sleeps while held back; it reads on once there is room.
    return before >= cap && before - bytes < cap;
}

void SshShellChannel::setBackground(bool background)
{
    m_maxInFlight = background ? maxInFlightBackground : maxInFlight;
}

void SshShellChannel::queueInput(QByteArray bytes)
{
    if (m_outgoingSent == m_outgoing.size()) {
        m_outgoing = std::move(bytes);
        m_outgoingSent = 0;
    } else {
        m_outgoing.append(bytes);
    }
}

void SshShellChannel::resize(int columns, int rows)
{
    if (m_channel && !m_remoteClosed && ssh_channel_change_pty_size(m_channel.get(), columns, rows) == SSH_ERROR)
        m_remoteClosed = true;
}

bool SshShellChannel::open(SshChannelHost& host, QString& error)
{
    m_host = host;
    auto failed = [&] {
        error = QString::fromUtf8(ssh_get_error(host.session));
        return false;
    };
    m_channel.reset(ssh_channel_new(host.session));
    if (!m_channel || ssh_channel_open_session(m_channel.get()) != SSH_OK)
        return failed();
    if (ssh_channel_request_pty_size(m_channel.get(), m_settings.term.constData(), m_settings.columns, m_settings.rows)
        != SSH_OK)
        return failed();
    // A server that refuses agent forwarding still gives the shell.
    if (m_settings.forwardAgent)
        ssh_channel_request_auth_agent(m_channel.get());
    if (ssh_channel_request_shell(m_channel.get()) != SSH_OK)
        return failed();
    m_buffer.resize(readChunk);
    return true;
}

bool SshShellChannel::wantsInput() const
{
    return m_inFlight.load() < m_maxInFlight.load();
}

std::chrono::milliseconds SshShellChannel::nextRoundWithin() const
{
    using std::chrono::milliseconds;
    if (!m_channel)
        return milliseconds{0};
    if (m_outgoingSent < m_outgoing.size() && ssh_channel_window_size(m_channel.get()) > 0)
        return milliseconds{0};
    if (!wantsInput())
        return milliseconds{5};
    // libssh may already hold more than one round reads (a round takes at
    // most one chunk, and a write can pull packets in): the socket is quiet
    // then, and waiting on it would leave that output unread.
    if (ssh_channel_poll(m_channel.get(), 0) > 0 || ssh_channel_poll(m_channel.get(), 1) > 0)
        return milliseconds{0};
    return milliseconds{1000};
}

bool SshShellChannel::pump(std::span<const pollfd>)
{
    if (m_ended || !m_channel)
        return false;
    // Send what the window takes now, at most one chunk per round so reading
    // keeps pace with writing.
    if (!m_remoteClosed && m_outgoingSent < m_outgoing.size()) {
        const qsizetype window = static_cast<qsizetype>(ssh_channel_window_size(m_channel.get()));
        const qsizetype n = std::min({m_outgoing.size() - m_outgoingSent, window, qsizetype{readChunk}});
        if (n > 0) {
            const int written =
                ssh_channel_write(m_channel.get(), m_outgoing.constData() + m_outgoingSent, static_cast<uint32_t>(n));
            if (written == SSH_ERROR)
                m_remoteClosed = true;
            else
                m_outgoingSent += written;
        }
        if (m_outgoingSent == m_outgoing.size()) {
            m_outgoing.clear();
            m_outgoingSent = 0;
        }
    }

    // Read what is there, up to one chunk per stream per round.
    const qint64 cap = m_maxInFlight.load();
    const bool backpressured = m_inFlight.load() >= cap;
    const qsizetype chunkSize = std::min<qsizetype>(readChunk, cap);
    QByteArray out;
    for (int isStderr : {0, 1}) {
        while (!backpressured && out.size() < chunkSize) {
            const int n = ssh_channel_read_nonblocking(m_channel.get(), m_buffer.data(),
                                                       static_cast<uint32_t>(chunkSize - out.size()), isStderr);
            if (n == SSH_ERROR) {
                m_remoteClosed = true;
                break;
            }
            if (n <= 0)
                break;
            out.append(m_buffer.constData(), n);
        }
    }
    if (!out.isEmpty()) {
        m_inFlight += out.size();
        m_host.postToOwner([output = m_events.output, out] { output(out); });
    }
    ssh_session s = m_host.session;
    if (m_remoteClosed || ssh_channel_is_eof(m_channel.get()) || ssh_channel_is_closed(m_channel.get())) {
        // Drain what arrived together with the end.
        if (!m_remoteClosed && !ssh_channel_is_closed(m_channel.get()) && ssh_channel_poll(m_channel.get(), 0) > 0)
            return true;
        // The remote ending its session sends EOF or closes the channel
        // first; a transport that simply went away is a lost connection.
        std::optional<QString> lost;
        const bool orderly =
            ssh_channel_is_eof(m_channel.get()) || (ssh_channel_is_closed(m_channel.get()) && ssh_is_connected(s));
        if (!orderly) {
            const QString why = QString::fromUtf8(ssh_get_error(s));
            lost = why.isEmpty() ? QStringLiteral("the connection was cut") : why;
        }
        end(lost);
        return false;
    }
    return true;
}

void SshShellChannel::connectionEnded(const std::optional<QString>& lost)
{
    end(lost);
}

void SshShellChannel::end(std::optional<QString> lost)
{
    if (m_ended)
        return;
    m_ended = true;
    m_host.postToOwner([ended = m_events.ended, lost] { ended(lost); });
}

} // namespace tarvik
