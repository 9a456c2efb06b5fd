#pragma once

#include "core/presentation/navigator.h"
#include "core/util/utf8_chunk_decoder.h"
#include "features/connections/domain/connection_profile.h"
#include "features/security/domain/security_settings.h"
#include "features/terminal/domain/remote_pty_service.h"
#include "features/terminal/domain/terminal_context.h"
#include "features/terminal/domain/terminal_settings.h"
#include "features/terminal/presentation/credential_prompt.h"
#include "features/terminal/presentation/terminal_metrics.h"

#include <QPointer>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QPushButton;
class QToolButton;

namespace tarvik {

class StatusPill;
class TerminalEmulator;
class TerminalView;
class TerminalViewport;
class TerminalZoomPreview;

// The screen of one live SSH session. Shown for the first time it connects
// (asking about unknown or changed host keys and storing trusted ones) and
// loads the terminal and security settings. Every output chunk goes, in this
// order, to the UTF-8 decoder, the emulator and the plain-text context.
// Leaving (title-bar close, the error panel's "Close", back) tears the
// session down and closes the screen with true.
class TerminalPage : public QWidget, public BackHandler {
    Q_OBJECT
public:
    using ServiceFactory = std::function<RemotePtyService*()>;
    // Tests replace how sessions are made (default: SshPtyService).
    static void setServiceFactory(ServiceFactory factory);

    explicit TerminalPage(ConnectionProfile profile, QWidget* parent = nullptr);
    ~TerminalPage() override;

    const ConnectionProfile& profile() const { return m_profile; }
    PtyConnectionState connectionState() const { return m_state; }
    std::optional<QString> errorText() const { return m_errorText; }
    QString remoteTitle() const { return m_remoteTitle; }
    bool isErrorPanelShown() const;
    bool zoom() const { return m_zoom; }
    void setZoom(bool on);
    const TerminalSettings& terminalSettings() const { return m_terminalSettings; }
    const SecuritySettings& securitySettings() const { return m_securitySettings; }
    TerminalEmulator* emulator();
    TerminalView* terminalView() const;
    TerminalZoomPreview* zoomPreview() const { return m_preview; }
    const TerminalContext& context() const { return m_context; }
    RemotePtyService* service() const { return m_service.data(); }

    QCoro::Task<> connectSession();
    QCoro::Task<> retry();
    QCoro::Task<> disconnect();
    QCoro::Task<bool> confirmHostKey(HostKeyQuestion question);
    bool handleBack() override;

signals:
    // After the stored settings have been applied.
    void settingsLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void feedTerminal(const QByteArray& chunk);
    void onConnectionState(PtyConnectionState state);
    void showNowClosed();
    void showConnectionLost();
    QCoro::Task<> askForCredential(CredentialPrompt::Kind kind, QString reason);
    void inputWhileEnded();
    QCoro::Task<> teardownService();
    QCoro::Task<> loadSettings();
    void setConnectionState(PtyConnectionState state);
    void refreshBody();
    void refreshTitle();
    void applyFont();
    // The PTY size for the emulator's current size and the settings.
    PtySize ptySize();

    ConnectionProfile m_profile;
    QPointer<RemotePtyService> m_service;
    QList<QMetaObject::Connection> m_subscriptions;
    PtyConnectionState m_state = PtyConnectionState::idle;
    std::optional<QString> m_errorText;
    QString m_remoteTitle;
    bool m_userDisconnect = false;
    bool m_everConnected = false;
    bool m_asking = false;
    std::optional<QString> m_lostReason;
    QElapsedTimer m_endedNotice;
    bool m_started = false;
    bool m_leaving = false;
    bool m_zoom = false;
    // The size the open session was last given.
    PtySize m_ptySize{0, 0};
    PtySize m_connectSize{80, 24};
    TerminalSettings m_terminalSettings;
    SecuritySettings m_securitySettings = SecuritySettings::defaults;
    Utf8ChunkDecoder m_decoder;
    TerminalContext m_context;
    std::unique_ptr<TerminalEmulator> m_emulator;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    StatusPill* m_pill = nullptr;
    QPushButton* m_reconnect = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_errorPanel = nullptr;
    QLabel* m_errorLabel = nullptr;
    TerminalViewport* m_viewport = nullptr;
    TerminalZoomPreview* m_preview = nullptr;
    QToolButton* m_zoomButton = nullptr;
};

} // namespace tarvik
