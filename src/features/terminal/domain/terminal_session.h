#pragma once

#include "core/util/utf8_chunk_decoder.h"
#include "features/connections/domain/connection_profile.h"
#include "features/security/domain/security_settings.h"
#include "features/terminal/domain/control_string_filter.h"
#include "features/terminal/domain/password_prompt_detector.h"
#include "features/terminal/domain/remote_pty_service.h"
#include "features/terminal/domain/terminal_context.h"
#include "features/terminal/domain/terminal_settings.h"
#include "features/terminal/domain/terminal_settings_source.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

namespace tarvik {

class TerminalEmulator;

// What a session needs from the rest of the app; the application root
// fills it in. Only `makeService` is required.
struct TerminalSessionServices {
    // A new service for each connection attempt; the session owns it.
    std::function<RemotePtyService*()> makeService;
    // Stores a host key the user trusted and asked to remember. Absent: the
    // trust lasts for this session only.
    std::function<QCoro::Task<>(QString hostPort, QString fingerprint)> saveHostKey;
    // Stores the profile after the user asked to remember a credential;
    // gives an error text when it could not.
    std::function<QCoro::Task<std::optional<QString>>(ConnectionProfile)> saveProfile;
    // Absent: the defaults.
    std::shared_ptr<TerminalSettingsSource> terminalSettings;
    std::function<QCoro::Task<SecuritySettings>()> securitySettings;
};

// The screen's answer to a host-key question.
struct HostKeyAnswer {
    bool trust = false;
    bool remember = true;
};

// What a failed connect needs from the user to try again.
enum class CredentialKind { password, passphrase };

// The life of one live SSH session on a terminal screen, without widgets:
// connecting (host-key questions go to the screen as requests), retry,
// disconnect, the PTY size, and the output fan-out. Every output chunk goes,
// in this order, to the UTF-8 decoder, the emulator, the plain-text context
// (control strings removed, then stripAnsi) and then `textReceived` (the
// watchers). Keystrokes come back through the
// emulator's output to the open service; typed into an ended session they
// raise `inputWhileEnded` instead.
//
// UI thread only. Coroutines may outlive the object; none touches it after.
class TerminalSession : public QObject {
    Q_OBJECT
public:
    using HostKeyAsker = std::function<QCoro::Task<HostKeyAnswer>(HostKeyQuestion)>;
    // Shown, and asked about, when a password login has no password to send.
    static inline const QString noPasswordText = QStringLiteral("No password is saved for this host.");

    TerminalSession(ConnectionProfile profile, TerminalSessionServices services, QObject* parent = nullptr);
    ~TerminalSession() override;

    // The screen answers host-key questions; without an asker every unknown
    // key is refused.
    void setHostKeyAsker(HostKeyAsker asker) { m_askHostKey = std::move(asker); }
    // The screen answers the server's keyboard-interactive questions; without
    // an asker that sign-in step is not tried.
    void setPromptAsker(AnswerPrompts asker) { m_askPrompts = std::move(asker); }

    const ConnectionProfile& profile() const { return m_profile; }
    PtyConnectionState state() const { return m_state; }
    // Why the last attempt failed, shown while not connected.
    std::optional<QString> errorText() const { return m_errorText; }
    bool showsError() const { return m_errorText && m_state != PtyConnectionState::connected; }
    std::optional<QString> lostReason() const { return m_lostReason; }
    QString remoteTitle() const { return m_remoteTitle; }
    bool everConnected() const { return m_everConnected; }
    // Stores changed terminal settings through the source and keeps them as
    // the session's own. Throws what the source throws.
    QCoro::Task<> storeTerminalSettings(TerminalSettings settings);
    const TerminalSettings& terminalSettings() const { return m_terminalSettings; }
    const SecuritySettings& securitySettings() const { return m_securitySettings; }
    TerminalEmulator* emulator() { return m_emulator.get(); }
    const TerminalContext& context() const { return m_context; }
    // What the shell reported about itself (OSC 7 and OSC 133), newest
    // first-hand word; empty until it does.
    std::optional<QString> reportedDirectory() const { return m_reportedDirectory; }
    std::optional<int> reportedExitCode() const { return m_reportedExitCode; }
    bool shellReportsItself() const { return m_shellReports; }
    // The recent output as the terminal shows it (see TerminalEmulator::recentText).
    QString recentScreenText(qsizetype limit) const;
    RemotePtyService* service() const { return m_service.data(); }
    // Whether no screen shows the session now (kept for later connections).
    void setBackground(bool background);
    bool isBackground() const { return m_background; }
    // The PTY size for the emulator's current size and the settings.
    PtySize ptySize() const;

    // Reads the settings; emits `settingsLoaded` once applied.
    QCoro::Task<> loadSettings();
    // One connection attempt with a new service (an open one is closed). A
    // password login without a password does not connect: it fails with
    // `noPasswordText` and raises `credentialNeeded` instead.
    QCoro::Task<> connect();
    // Clears the previous attempt's error and context, then connects. After
    // a session that was connected, the screen is first put back to its
    // usual modes and the new session starts on a fresh line below a
    // `sessionBoundaryText` line.
    QCoro::Task<> retry();
    static QString sessionBoundaryText(const QTime& at);
    // Takes the credential the user gave after `credentialNeeded`, stores
    // the profile when asked to, and tries again.
    QCoro::Task<> retryWithCredential(QString secret, bool remember);
    // Called with every byte the user types or pastes into this session
    // (never the terminal's own answers to the remote): a workspace's
    // broadcast. Null: none.
    void setInputMirror(std::function<void(const QByteArray&)> mirror) { m_mirror = std::move(mirror); }
    // Bytes typed into this session from elsewhere (a broadcast): sent when
    // the session is live, dropped otherwise.
    void typeBytes(const QByteArray& bytes);
    // Ends the session for good (the screen is leaving). True when there was
    // a session to close, false when only a failed connect was shown.
    QCoro::Task<bool> disconnect();
    bool isLeaving() const { return m_leaving; }

signals:
    void stateChanged(tarvik::PtyConnectionState state);
    void errorChanged();
    void titleChanged(const QString& title);
    void settingsLoaded();
    // Plain text of the output, after the emulator and the context have it.
    void textReceived(const QString& plain);
    // The connection ended unexpectedly (network, server gone, keep-alive).
    void connectionLost(const QString& reason);
    // The remote session ended normally (exit, logout).
    void remoteClosed();
    void inputWhileEnded();
    void credentialNeeded(tarvik::CredentialKind kind, const QString& reason);
    void hostKeySaveFailed(const QString& reason);
    void profileSaveFailed(const QString& error);

private:
    // What the user types at a password prompt the output showed becomes a
    // known secret when Enter goes (so it is redacted wherever it shows up
    // again: logs, what is sent to a model).
    void watchTypedSecret(const QByteArray& bytes);

    void feed(const QByteArray& chunk);
    void markSessionBoundary();
    void onServiceState(PtyConnectionState state);
    void setState(PtyConnectionState state);
    QCoro::Task<bool> confirmHostKey(HostKeyQuestion question);
    QCoro::Task<> teardownService();

    ConnectionProfile m_profile;
    TerminalSessionServices m_services;
    HostKeyAsker m_askHostKey;
    AnswerPrompts m_askPrompts;
    std::function<void(const QByteArray&)> m_mirror;
    QPointer<RemotePtyService> m_service;
    QList<QMetaObject::Connection> m_subscriptions;
    PtyConnectionState m_state = PtyConnectionState::idle;
    PasswordPromptDetector m_secretPrompt;
    bool m_atPasswordPrompt = false;
    QByteArray m_typedSecret;
    std::optional<QString> m_errorText;
    std::optional<QString> m_lostReason;
    QString m_remoteTitle;
    bool m_everConnected = false;
    bool m_userDisconnect = false;
    bool m_leaving = false;
    bool m_background = false;
    // The size the open session was last given, and the one it connected with.
    PtySize m_ptySize{0, 0};
    PtySize m_connectSize{80, 24};
    TerminalSettings m_terminalSettings;
    SecuritySettings m_securitySettings = SecuritySettings::defaults;
    Utf8ChunkDecoder m_decoder;
    ControlStringFilter m_controlStrings;
    TerminalContext m_context;
    std::optional<QString> m_reportedDirectory;
    std::optional<int> m_reportedExitCode;
    bool m_shellReports = false;
    bool m_settingsLoaded = false;
    std::unique_ptr<TerminalEmulator> m_emulator;
};

} // namespace tarvik
