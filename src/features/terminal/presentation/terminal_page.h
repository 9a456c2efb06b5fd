#pragma once

#include "core/presentation/navigator.h"
#include "features/terminal/domain/frequent_command.h"
#include "features/terminal/domain/password_prompt_detector.h"
#include "features/terminal/domain/terminal_session.h"
#include "features/terminal/presentation/terminal_assistant.h"
#include "features/terminal/presentation/terminal_osk.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QStackedWidget;
class QPushButton;
class QToolButton;

namespace tarvik {

class StatusPill;
class TerminalEmulator;
class TerminalSearchBar;
class TerminalView;
class TerminalViewport;
class TerminalZoomPreview;

// The screen of one live SSH session: shows a `TerminalSession` and forwards
// input to it. Connects the first time it is shown (when the session has
// not started yet), asks the user about unknown or changed host keys and
// refused credentials, and shows lost and ended sessions.
//
// Made with a profile it owns its session: leaving (title-bar close, the
// error panel's "Close", back) tears the session down and closes the screen
// with true when there was a session, false when only a failed connect was
// shown. Made with a session it only views (a workspace's, owned by the
// `SessionManager`): leaving asks its owner through `closeRequested`.
class TerminalPage : public QWidget, public BackHandler {
    Q_OBJECT
public:
    TerminalPage(ConnectionProfile profile, TerminalSessionServices services, TerminalAssistant assistant = {},
                 QWidget* parent = nullptr);
    TerminalPage(TerminalSession* session, TerminalAssistant assistant, QWidget* parent = nullptr);
    ~TerminalPage() override;

    TerminalSession* session() const { return m_session; }
    const ConnectionProfile& profile() const { return m_session->profile(); }
    PtyConnectionState connectionState() const { return m_session->state(); }
    std::optional<QString> errorText() const { return m_session->errorText(); }
    QString remoteTitle() const { return m_session->remoteTitle(); }
    bool isErrorPanelShown() const;
    bool zoom() const { return m_zoom; }
    void setZoom(bool on);
    const TerminalSettings& terminalSettings() const { return m_session->terminalSettings(); }
    const SecuritySettings& securitySettings() const { return m_session->securitySettings(); }
    TerminalEmulator* emulator() const { return m_session->emulator(); }
    TerminalView* terminalView() const;
    TerminalZoomPreview* zoomPreview() const { return m_preview; }
    const TerminalContext& context() const { return m_session->context(); }
    RemotePtyService* service() const { return m_session->service(); }

    // The assistant dock: open or closed (initially closed), and where.
    void toggleAiDock();
    bool isAiDockOpen() const { return m_dockOpen; }
    QWidget* aiDock() const { return m_dock; }
    QWidget* aiStatusChip() const { return m_chip; }
    // What the dock's Insert and Run do.
    void insertText(const QString& text);
    void runText(const QString& text);
    // The frequent-commands sheet; completes when it closes.
    QCoro::Task<> openCommandsSheet();
    // The session's port forwards (ForwardsSheet).
    QCoro::Task<> openForwardsSheet();
    // Pastes a saved command (cleaned of control characters: it is text from
    // outside like any paste), then Enter when it asks for it.
    void pasteCommand(const FrequentCommand& command);
    // Saved-password offers: every plain output text goes to the detector
    // (when the setting is on and the profile has a password); a prompt opens
    // one offer at a time.
    void watchForPasswordPrompt(const QString& text);
    QCoro::Task<> offerSavedPassword(PasswordPrompt prompt);
    bool passwordOfferOpen() const { return m_passwordOfferOpen; }

    // The on-screen keyboard: shown below the terminal instead of relying on
    // the system keyboard (not while the dock covers it in the narrow
    // layout). Starts as the platform default, then the stored choice.
    bool useTerminalOsk() const { return m_useTerminalOsk; }
    TerminalOsk* osk() const { return m_osk; }
    static bool defaultOskOn();
    void handleOskInput(const OskInput& input);
    QCoro::Task<> toggleKeyboard();
    // The footer actions' shortcuts, also shown in their tooltips.
    static QKeySequence keyboardShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K); }
    static QKeySequence commandsShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E); }
    static QKeySequence zoomShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z); }
    static QKeySequence assistantShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A); }
    static QKeySequence forwardsShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O); }
    // The text size of this session alone: Ctrl+= (or Ctrl++) a point
    // larger, Ctrl+- a point smaller, Ctrl+0 back to the setting's size.
    static QList<QKeySequence> fontLargerShortcuts()
    {
        return {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)};
    }
    static QKeySequence searchShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F); }
    TerminalSearchBar* searchBar() const { return m_search; }
    static QKeySequence fontSmallerShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_Minus); }
    static QKeySequence fontResetShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_0); }
    static constexpr double minFontSize = 6.0;
    static constexpr double maxFontSize = 48.0;
    // +1 or -1 point, 0 back to the setting; the grid and the PTY change
    // once.
    void changeFontSize(int step);
    // The right-click menu at a point of the terminal view.
    QCoro::Task<> openContextMenu(QPoint at);
    double fontSize() const;

    // Keys a screen around this one handles (a workspace's): never taken
    // as terminal input.
    void addAppShortcuts(const QList<QKeySequence>& shortcuts);
    // Marks the pane as one that receives a broadcast of typed input.
    void setBroadcastMarker(bool on);
    bool broadcastMarker() const { return m_broadcastMarker; }

    QCoro::Task<> retry();
    QCoro::Task<> disconnect();
    bool handleBack() override;

signals:
    // After the stored settings have been applied.
    void settingsLoaded();
    // The user asked to end a session this screen does not own.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void placeOsk();
    TerminalOsk* m_osk = nullptr;
    QWidget* m_oskSlot = nullptr;
    bool m_useTerminalOsk = false;
    PasswordPromptDetector m_promptDetector;
    bool m_passwordOfferOpen = false;
    QCoro::Task<HostKeyAnswer> askHostKey(HostKeyQuestion question);
    QCoro::Task<std::optional<QStringList>> askServerPrompts(ServerPrompts question);
    QCoro::Task<> askForCredential(CredentialKind kind, QString reason);
    void onState(PtyConnectionState state);
    void showNowClosed();
    void showConnectionLost(const QString& reason);
    void inputWhileEnded();
    // A failure notice.
    void showSnack(const QString& text, int ms, const QString& action = {});
    void hideSnackOfPreviousAttempt();
    void refreshBody();
    void refreshTitle();
    void applyFont();
    void placeAiDock();

    QPointer<TerminalSession> m_session;
    bool m_ownsSession = true;
    bool m_broadcastMarker = false;
    QList<QKeySequence> m_appShortcuts;
    TerminalAssistant m_assistant;
    bool m_dockOpen = false;
    QPointer<QWidget> m_dock;
    AssistantDockPlacement m_dockPlacement;
    QWidget* m_chip = nullptr;
    QBoxLayout* m_middle = nullptr;
    bool m_asking = false;
    bool m_started = false;
    bool m_leaving = false;
    bool m_zoom = false;
    // This session's own text size, once changed from the keyboard.
    std::optional<double> m_fontSize;
    TerminalSearchBar* m_search = nullptr;
    QElapsedTimer m_endedNotice;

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
