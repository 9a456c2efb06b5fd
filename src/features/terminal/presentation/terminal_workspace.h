#pragma once

#include "features/connections/domain/connection_profile.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/presentation/terminal_assistant.h"

#include <QCoroTask>
#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace tarvik {

class TerminalPage;

// Every open session, shown in tabs: one tab per session at first, and a tab
// may be split right or down into panes, each pane a session of its own
// (with its own emulator size, hence its own PTY size). The sessions belong
// to the `SessionManager`; this screen only shows them, so a session keeps
// running while another destination is shown, and comes back as it was.
//
// A tab is titled by its first session's name ("web", "web (2)") and shows
// its state: connecting, live, output since last seen, the bell, lost.
// Tabs reorder by drag and close with their button. Keys (shown in the
// tooltips): Ctrl+Shift+T a new tab (a host is picked), Ctrl+Shift+W closes
// the focused pane (asking while it is live), Ctrl+PgUp/PgDn and Alt+1…9
// switch tabs, Ctrl+Shift+R and Ctrl+Shift+D split right and down,
// Alt+arrows move the focus between panes.
//
// Broadcast (per tab, off by default): what is typed in one pane goes to
// every pane of the tab, and each receiving pane shows a marker. Only typed
// keys and pastes are sent on, never the terminal's own answers, and never a
// saved password (it does not go through typing).
//
// The layout (hosts and splits, never secrets or scrollback) is kept in the
// preferences under `layoutKey` on every change; `restore` reopens it.
class TerminalWorkspace : public QWidget {
    Q_OBJECT
public:
    static inline const QString layoutKey = QStringLiteral("terminalWorkspace.v1");

    struct Services {
        SessionManager* manager = nullptr;
        TerminalAssistant assistant;
        // The saved hosts for "New tab"; none: no way to pick.
        std::function<QCoro::Task<std::optional<ConnectionProfile>>(QWidget* parent)> pickHost;
        // A saved host by id, for restoring a layout.
        std::function<std::optional<ConnectionProfile>(qint64 id)> profileById;
    };

    explicit TerminalWorkspace(Services services, QWidget* parent = nullptr);
    ~TerminalWorkspace() override;

    static QKeySequence newTabShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T); }
    static QKeySequence closeShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W); }
    static QKeySequence splitRightShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R); }
    static QKeySequence splitDownShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D); }

    int tabCount() const;
    int currentTab() const;
    void setCurrentTab(int index);
    QString tabTitle(int index) const;
    // The sessions of a tab, in pane order (left to right, top to bottom).
    QList<int> sessionsOfTab(int index) const;
    TerminalPage* pageOf(int sessionId) const;
    int focusedSession() const;
    // The focused pane's title (empty: no sessions).
    QString title() const;

    // A tab for a session the manager opened.
    void addTab(int sessionId);
    // A new session of the focused pane's host beside it.
    void split(Qt::Orientation orientation);
    // The pane of `sessionId` ends (asks first while it is live when `ask`).
    QCoro::Task<> closePane(int sessionId, bool ask = true);
    // Moves the focus to the pane in that direction (Qt::Key_Left…).
    void focusNeighbour(int key);

    bool broadcast(int tab) const;
    void setBroadcast(int tab, bool on);

    // The layout as stored (JSON text), and reopening one.
    QString layoutText() const;
    // How many tabs a stored layout holds, or why it cannot be read.
    static std::variant<int, QString> readLayout(const QString& text);
    // Opens and connects the sessions `text` describes (panes whose host is
    // no longer saved are left out); the number of tabs opened, or why the
    // text cannot be read.
    std::variant<int, QString> restore(const QString& text);
    // Offers to reopen a stored layout of `tabs` tabs (a button on the empty
    // screen) until the user takes it or opens a tab.
    void offerRestore(const QString& layout, int tabs);
    bool hasRestoreOffer() const;
    // Takes the offer: what `restore` gives (0 when there was none).
    std::variant<int, QString> reopenOffered();

Q_SIGNALS:
    // The window title for the focused pane changed (empty: no sessions).
    void titleChanged(const QString& title);
    void layoutChanged();
    // A session was opened elsewhere (a host's Connect) and has a tab now:
    // whoever holds this screen shows it.
    void showRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Tab {
        QWidget* root = nullptr;
        bool broadcast = false;
        int lastFocused = 0;
    };
    TerminalPage* makePane(int sessionId);
    int appendTab(QWidget* root);
    void onCurrentTab(int index);
    int tabOfWidget(const QWidget* widget) const;
    QWidget* rootOfTab(int tab) const;
    int tabOfSession(int sessionId) const;
    void refreshTab(int index);
    void refreshAllTabs();
    void refreshBroadcast(int tab);
    void refreshTools();
    void refreshShown();
    void onFocusedPage(TerminalPage* page);
    void removePaneWidget(TerminalPage* page);
    void saveLayout();
    QCoro::Task<> newTab();

    Services m_services;
    QTabBar* m_tabs;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QPushButton* m_restoreButton = nullptr;
    QToolButton* m_newTabTool = nullptr;
    QToolButton* m_splitRightTool = nullptr;
    QToolButton* m_splitDownTool = nullptr;
    QToolButton* m_broadcastTool = nullptr;
    QString m_offeredLayout;
    QHash<QWidget*, Tab> m_tabInfo;
    QHash<int, QPointer<TerminalPage>> m_pages;
    int m_focused = 0;
    // Set while this screen opens sessions it places itself (splits, a
    // restore): those get no tab of their own.
    bool m_placing = false;
};

} // namespace tarvik
