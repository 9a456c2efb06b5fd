#pragma once

#include "features/terminal/data/libssh_handles.h"
#include "features/terminal/data/ssh_channel_endpoint.h"

#include <QByteArray>

#include <atomic>
#include <memory>

namespace tarvik {

// The interactive shell of a connection: a PTY of the given size and TERM,
// then the user's shell. Output goes to `output` on the owner's thread, at
// most `maxInFlight` bytes waiting there at a time (the reader hands back
// what it took with `outputTaken`); input is sent only as far as the
// server's window allows, so a large paste into a remote that echoes never
// blocks the worker while the server waits for it to read.
class SshShellChannel final : public SshChannelEndpoint {
public:
    struct Settings {
        QByteArray term = QByteArrayLiteral("xterm-256color");
        int columns = 80;
        int rows = 24;
        // Asks the server to forward the agent over this session.
        bool forwardAgent = false;
    };
    struct Events {
        std::function<void(QByteArray)> output;
        // Once: nothing for an orderly end (the remote's shell exited),
        // otherwise why the session was lost.
        std::function<void(std::optional<QString>)> ended;
    };

    // Output waiting for the owner beyond this stops reading, and one turn
    // of the UI event loop never has more than a few chunks to chew before
    // it repaints.
    static constexpr qint64 maxInFlight = qint64{128} * 1024;
    // For a session no screen shows: with several sessions flooding at once
    // the in-flight bytes of all of them are what a key press waits for.
    static constexpr qint64 maxInFlightBackground = qint64{16} * 1024;
    static constexpr int readChunk = 32 * 1024;

    SshShellChannel(Settings settings, Events events);
    ~SshShellChannel() override;

    // Thread-safe. True when the worker was held back and should be woken
    // (SshConnection::wake) to read on.
    [[nodiscard]] bool outputTaken(qint64 bytes);
    // Thread-safe; wake the worker after it so a smaller bound or a larger
    // one takes effect at once.
    void setBackground(bool background);

    // Worker thread (through SshConnection::run).
    void queueInput(QByteArray bytes);
    void resize(int columns, int rows);

    bool open(SshChannelHost& host, QString& error) override;
    bool wantsInput() const override;
    std::chrono::milliseconds nextRoundWithin() const override;
    bool pump(std::span<const pollfd> ready) override;
    void connectionEnded(const std::optional<QString>& lost) override;
    void release() override;

private:
    void end(std::optional<QString> lost);

    Settings m_settings;
    Events m_events;
    SshChannelHost m_host;
    SshChannelHandle m_channel;
    std::atomic<qint64> m_inFlight{0};
    std::atomic<qint64> m_maxInFlight{maxInFlight};
    QByteArray m_outgoing;
    qsizetype m_outgoingSent = 0;
    QByteArray m_buffer;
    bool m_remoteClosed = false;
    bool m_ended = false;
};

} // namespace tarvik
