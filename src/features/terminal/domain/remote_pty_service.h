#pragma once

#include "core/error/app_error.h"
#include "features/connections/domain/connection_profile.h"
#include "features/connections/domain/port_forward.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>

#include <functional>
#include <optional>

namespace tarvik {

// In this order; the status display relies on it.
enum class PtyConnectionState { idle, connecting, connected, closed, failed };

// The screen's answer to an unknown or changed host key: true trusts it.
// `sha256` is OpenSSH's SHA256 form of the same key, shown to the user only.
struct HostKeyQuestion {
    QString hostPort;
    QString fingerprint;
    std::optional<QString> expectedFingerprint;
    bool isMismatch = false;
    QString sha256;
    // What OpenSSH's known_hosts says, in words ("Already trusted by
    // OpenSSH (~/.ssh/known_hosts, line 3)."), or empty.
    QString openSshNote;
    bool openSshTrusted = false;
};
using ConfirmHostKey = std::function<QCoro::Task<bool>(HostKeyQuestion)>;

// One round of a server's keyboard-interactive questions (a one-time code,
// a password through PAM). Every text is the server's, already made plain
// (no control or direction-changing characters) and cut to a sane length.
struct ServerPrompts {
    struct Prompt {
        QString text;
        // The server allows the answer to be shown while typed.
        bool echo = false;
    };
    // "<user>@<host>": who is asking.
    QString server;
    QString name;
    QString instruction;
    QList<Prompt> prompts;
};
// The screen's answers, one per prompt in order; nothing means cancelled.
using AnswerPrompts = std::function<QCoro::Task<std::optional<QStringList>>(ServerPrompts)>;

// A port forward of a session, as its panel shows it.
struct ForwardStatus {
    enum class State { stopped, starting, listening, failed };
    int id = 0;
    PortForward rule;
    State state = State::stopped;
    // Failed: why (the port is in use, the server refused); stopped: why
    // when it was not the user (the session ended).
    QString error;
    // The port listened on (the one the system or the server chose for 0).
    int boundPort = 0;
    int openConnections = 0;
    qint64 connections = 0;
    qint64 bytesOut = 0; // toward the server
    qint64 bytesIn = 0;
    // The last connection that could not be made through it, and why.
    QString lastRefusal;
};

// Errors of the SSH client, told apart by describeError.
class SshAuthError : public AppError {
public:
    using AppError::AppError;
};
class SshHostKeyError : public AppError {
public:
    using AppError::AppError;
};
class SshSocketError : public AppError {
public:
    SshSocketError(QString target, QString message) : AppError(message), m_target(std::move(target)) {}
    const QString& target() const { return m_target; }

private:
    QString m_target;
};
class SshClientError : public AppError {
public:
    using AppError::AppError;
};
// Use of a session that is not in a state for it (closed service or channel).
class SshStateError : public AppError {
public:
    using AppError::AppError;
};

// One short sentence for the user per failure kind.
QString describeError(const std::exception& error);

// One SSH session with an interactive shell on a PTY. One connection attempt
// per object: once closed it never connects again.
//
// `output` carries remote stdout and stderr in arrival order; `stateChanged`
// carries connecting, then connected (later at most one closed) or failed.
// After `finished` nothing more is emitted.
class RemotePtyService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RemotePtyService() override = default;

    virtual QCoro::Task<> connect(ConnectionProfile profile, int columns, int rows, ConfirmHostKey confirm) = 0;
    virtual void write(const QString& text) = 0;
    // Bytes exactly as given: the emulator's own output (mouse reports with
    // raw coordinate bytes, key sequences) is not necessarily UTF-8.
    virtual void writeBytes(const QByteArray& bytes) { write(QString::fromUtf8(bytes)); }
    virtual void resize(int columns, int rows) = 0;
    virtual QCoro::Task<> close() = 0;
    virtual std::optional<QString> lastError() const = 0;
    // After `closed`: why the connection was lost when it ended unexpectedly
    // (the server or the network went away, no answer to keep-alives);
    // nothing when the remote session ended normally (exit, logout).
    virtual std::optional<QString> lostReason() const { return std::nullopt; }
    // No screen shows the session: the service may hold less of its output
    // on the way to the UI thread, so a session that floods while nobody
    // looks does not keep the shown one's keys and output waiting.
    virtual void setBackground(bool background) { (void)background; }
    // TERM for the PTY request of the next connect.
    void setTerminalType(QByteArray term) { m_terminalType = std::move(term); }
    const QByteArray& terminalType() const { return m_terminalType; }
    // Who answers the server's keyboard-interactive questions; without one
    // that step is skipped.
    virtual void setPromptAnswerer(AnswerPrompts answerer) { (void)answerer; }

    // Port forwards: the profile's rules are listed from `connect` on (those
    // marked to start with the session start once it is open); more may be
    // added while it runs. A forward's failure never ends the session; all
    // of them end with it. Without forwarding support: none, and add
    // returns 0.
    virtual QList<ForwardStatus> forwards() const { return {}; }
    virtual int addForward(const PortForward& rule, bool start)
    {
        (void)rule;
        (void)start;
        return 0;
    }
    virtual void startForward(int id) { (void)id; }
    virtual void stopForward(int id) { (void)id; }
    virtual void removeForward(int id) { (void)id; }

signals:
    void output(const QByteArray& chunk);
    void stateChanged(tarvik::PtyConnectionState state);
    // Both streams have ended.
    void finished();
    // A forward was added, removed, or changed state (not on every byte).
    void forwardsChanged();

private:
    QByteArray m_terminalType = QByteArrayLiteral("xterm-256color");
};

} // namespace tarvik
