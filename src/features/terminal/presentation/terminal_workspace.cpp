/*
 * Shows terminal sessions as tabs, each holding one pane or a tree of nested splitters. Sessions
 * belong to the manager: `opened` adds a tab and `closed` takes the pane away, except while
 * `m_placing` is set, when split() or restore() places the pane itself. A tab bar entry carries
 * its root widget as data, `m_pages` maps session ids to pages, and `m_focused` names the session
 * that split, close and arrow commands act on, 0 meaning none. Focus changes pass through
 * onFocusedPage(), which updates the manager, the tab's memory and the title. Changes to tabs or
 * panes end in saveLayout(), which stores the tree as JSON that restore() can rebuild.
 */
#include "features/terminal/presentation/terminal_workspace.h"

#include "core/async/fire_and_forget.h"
#include "core/preferences/preferences_store.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/presentation/title_bar.h"
#include "core/theme/material_icons.h"
#include "core/util/control_characters.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tarvik {

namespace {

// A tab root's layout holds a single item, either a page or the outermost splitter, so item 0 is
// the whole pane tree. A null root, or one without a layout or an item, gives null, which
// collectPages() takes as no pages.
QWidget* rootChild(QWidget* root)
{
    QLayoutItem* item = root && root->layout() ? root->layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

// The pages under `w` in pane order.
void collectPages(QWidget* w, QList<TerminalPage*>& out)
{
    // A page ends the recursion and a splitter is walked in index order, so the result runs left
    // to right or top to bottom, with nested splitters expanded in place. Both casts fail on a
    // null `w`, which adds nothing.
    if (auto* page = qobject_cast<TerminalPage*>(w)) {
        out << page;
        return;
    }
    if (auto* splitter = qobject_cast<QSplitter*>(w))
        for (int i = 0; i < splitter->count(); ++i)
            collectPages(splitter->widget(i), out);
}

// Puts `replacement` where `old` stands (in a splitter or a tab's root).
void replaceInParent(QWidget* old, QWidget* replacement)
{
    // The index and sizes are read before `old` is detached, because taking a widget out of a
    // splitter shifts the indices and redistributes the space. Putting the sizes back lets the
    // replacement inherit the exact share: a pane of 700 beside one of 300 stays at 700.
    QWidget* parent = old->parentWidget();
    if (auto* splitter = qobject_cast<QSplitter*>(parent)) {
        const int at = splitter->indexOf(old);
        const QList<int> sizes = splitter->sizes();
        old->hide();
        old->setParent(nullptr);
        splitter->insertWidget(at, replacement);
        splitter->setSizes(sizes);
    } else if (parent && parent->layout()) {
        // replaceWidget() hands back the layout item that held `old`, and the caller owns it.
        // Deleting the item leaves the widget alive; `old` ends up hidden and without a parent, so
        // whoever called must place it again or delete it.
        delete parent->layout()->replaceWidget(old, replacement);
        old->hide();
        old->setParent(nullptr);
    }
    // Qt hides a widget when its parent changes, so the replacement has to be shown explicitly.
    replacement->show();
}

// The words returned here are the keys that refreshTab() ranks and picks icons by, so a new one
// must be added there too. A null session gives an empty string, which has no rank.
QString stateText(TerminalSession* s)
{
    if (!s)
        return {};
    switch (s->state()) {
    case PtyConnectionState::idle:
    case PtyConnectionState::connecting: return QStringLiteral("connecting");
    case PtyConnectionState::connected: return QStringLiteral("live");
    case PtyConnectionState::closed:
        return s->lostReason() ? QStringLiteral("lost") : QStringLiteral("ended");
    case PtyConnectionState::failed: return QStringLiteral("failed");
    }
    return {};
}

} // namespace

// The manager in `services` must be set and must outlive the workspace, since it is used without a
// check throughout. `pickHost` and `profileById` may be empty: without the first the new-tab
// controls are hidden, without the second restore() finds no hosts.
TerminalWorkspace::TerminalWorkspace(Services services, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services))
{
    setObjectName(QStringLiteral("TerminalWorkspace"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("SessionTabs"));
    m_tabs->setMovable(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setExpanding(false);
    m_tabs->setDocumentMode(true);
    m_tabs->setElideMode(Qt::ElideRight);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("SessionStrip"));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 4, 0);
    stripRow->setSpacing(2);
    stripRow->addWidget(m_tabs, 1);
    auto keysOf = [](const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); };
    auto tool = [&](const QString& glyph, const QString& tip, std::function<void()> run) {
        QToolButton* b = makeIconButton(glyph, tip, 18, strip);
        connect(b, &QToolButton::clicked, this, std::move(run));
        stripRow->addWidget(b);
        return b;
    };
    m_newTabTool = tool(QStringLiteral("add"), QStringLiteral("New tab (%1)").arg(keysOf(newTabShortcut())),
                        [this] { startDetached(newTab()); });
    m_newTabTool->setVisible(static_cast<bool>(m_services.pickHost));
    m_splitRightTool = tool(QStringLiteral("vertical_split"),
                            QStringLiteral("Split right (%1)").arg(keysOf(splitRightShortcut())),
                            [this] { split(Qt::Horizontal); });
    m_splitDownTool = tool(QStringLiteral("horizontal_split"),
                           QStringLiteral("Split down (%1)").arg(keysOf(splitDownShortcut())),
                           [this] { split(Qt::Vertical); });
    m_broadcastTool = tool(QStringLiteral("cell_tower"), QStringLiteral("Broadcast input to every pane of this tab"),
                           [this] { setBroadcast(currentTab(), !broadcast(currentTab())); });
    // The click handler flips the stored flag through setBroadcast(), and refreshTools() then sets
    // the check mark from that flag, so the button follows the state of the tab shown.
    m_broadcastTool->setCheckable(true);
    col->addWidget(strip);
    m_stack = new QStackedWidget(this);
    col->addWidget(m_stack, 1);

    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("NoSessions"));
    auto* emptyCol = new QVBoxLayout(m_empty);
    emptyCol->addStretch(1);
    auto* emptyText = new QLabel(QStringLiteral("No sessions are open. Connect to a saved host, or open a new tab."),
                                 m_empty);
    emptyText->setTextFormat(Qt::PlainText);
    emptyText->setProperty("role", QStringLiteral("muted"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyCol->addWidget(emptyText);
    auto* newTabButton = new QPushButton(QStringLiteral("New tab"), m_empty);
    newTabButton->setObjectName(QStringLiteral("NewTabButton"));
    newTabButton->setProperty("variant", QStringLiteral("filled"));
    newTabButton->setToolTip(
        QStringLiteral("New tab (%1)").arg(newTabShortcut().toString(QKeySequence::NativeText)));
    newTabButton->setVisible(static_cast<bool>(m_services.pickHost));
    connect(newTabButton, &QPushButton::clicked, this, [this] { startDetached(newTab()); });
    emptyCol->addWidget(newTabButton, 0, Qt::AlignCenter);
    m_restoreButton = new QPushButton(m_empty);
    m_restoreButton->setObjectName(QStringLiteral("ReopenTabsButton"));
    m_restoreButton->setProperty("variant", QStringLiteral("outlined"));
    // Stays hidden until offerRestore() supplies a layout and finds no tab open.
    m_restoreButton->hide();
    connect(m_restoreButton, &QPushButton::clicked, this, [this] { reopenOffered(); });
    emptyCol->addWidget(m_restoreButton, 0, Qt::AlignCenter);
    emptyCol->addStretch(1);
    m_stack->addWidget(m_empty);

    connect(m_tabs, &QTabBar::currentChanged, this, &TerminalWorkspace::onCurrentTab);
    connect(m_tabs, &QTabBar::tabCloseRequested, this, [this](int index) {
        // The ids are taken before anything closes, because the index stops being valid once the
        // tab goes. Panes are closed one after another, each with its own question if connected;
        // refusing one keeps that pane, and the loop goes on to the next.
        const QList<int> ids = sessionsOfTab(index);
        // The coroutine lambda captures nothing and takes its state as parameters. Parameters are
        // kept in the coroutine frame across a suspension, while captures would vanish with the
        // temporary lambda. The QPointer tells whether the workspace outlived the previous close.
        startDetached([](QPointer<TerminalWorkspace> self, QList<int> ids) -> QCoro::Task<> {
            for (int id : ids) {
                if (!self)
                    co_return;
                co_await self->closePane(id, true);
            }
        }(this, ids));
    });
    connect(m_tabs, &QTabBar::tabMoved, this, [this] { saveLayout(); });
    connect(m_tabs, &QTabBar::customContextMenuRequested, this, [this](const QPoint& at) {
        const int index = m_tabs->tabAt(at);
        if (index < 0)
            return;
        // The clicked tab is made current first because split() works on `m_focused`, and
        // onCurrentTab() moves that into this tab. Without it, the menu of a background tab would
        // split a pane of the tab on screen.
        setCurrentTab(index);
        auto* menu = new QMenu(this);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Split right"), this, [this] { split(Qt::Horizontal); });
        menu->addAction(QStringLiteral("Split down"), this, [this] { split(Qt::Vertical); });
        QAction* cast = menu->addAction(QStringLiteral("Broadcast input to every pane"), this,
                                        [this, index] { setBroadcast(index, !broadcast(index)); });
        cast->setCheckable(true);
        cast->setChecked(broadcast(index));
        menu->addSeparator();
        // Raises the tab bar's own signal so that the menu and the close button share one path,
        // questions included.
        menu->addAction(QStringLiteral("Close tab"), this, [this, index] { emit m_tabs->tabCloseRequested(index); });
        menu->popup(m_tabs->mapToGlobal(at));
    });

    SessionManager* manager = m_services.manager;
    connect(manager, &SessionManager::opened, this, [this](int id) {
        // While split() or restore() is inside open(), the caller places the pane itself; handling
        // the signal here as well would put the session in a tab of its own.
        if (m_placing)
            return;
        addTab(id);
        emit showRequested();
    });
    // A session without a pane here gives tab -1, which refreshTab() ignores.
    connect(manager, &SessionManager::stateChanged, this, [this](int id) { refreshTab(tabOfSession(id)); });
    connect(manager, &SessionManager::marksChanged, this, [this](int id) { refreshTab(tabOfSession(id)); });
    connect(manager, &SessionManager::closed, this, [this](int id) {
        if (TerminalPage* page = pageOf(id))
            removePaneWidget(page);
    });

    auto shortcut = [this](const QKeySequence& keys, std::function<void()> run) {
        auto* s = new QShortcut(keys, this);
        // This context limits the keys to times when the focus is in the workspace or one of its
        // children, so other screens can use the same combinations.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(run));
    };
    shortcut(newTabShortcut(), [this] { startDetached(newTab()); });
    shortcut(closeShortcut(), [this] {
        if (m_focused)
            startDetached(closePane(m_focused, true));
    });
    shortcut(splitRightShortcut(), [this] { split(Qt::Horizontal); });
    shortcut(splitDownShortcut(), [this] { split(Qt::Vertical); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] {
        // Adding `tabCount() - 1` steps back without a negative operand: from tab 0 of 3, (0 + 2)
        // % 3 gives 2, the last tab.
        if (tabCount() > 1)
            setCurrentTab((currentTab() + tabCount() - 1) % tabCount());
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] {
        if (tabCount() > 1)
            setCurrentTab((currentTab() + 1) % tabCount());
    });
    for (int n = 1; n <= 9; ++n)
        shortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n)), [this, n] {
            if (n <= tabCount())
                setCurrentTab(n - 1);
        });
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
        shortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(key)), [this, key] { focusNeighbour(key); });

    // The focused pane is the one the keyboard is in.
    // Told by the application when the focus moves, rather than by a filter
    // that would see every event of the process.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // `now` is null when the application loses the focus altogether. Returning then keeps
        // `m_focused`, so the same pane is still the target when the user comes back.
        if (!now || !isAncestorOf(now))
            return;
        // The focus usually lands on a widget inside a page, so the walk goes upwards until it
        // meets the page. Focus on the tab bar or a tool button meets none and leaves the focused
        // pane as it was.
        for (QWidget* up = now; up && up != this; up = up->parentWidget())
            if (auto* page = qobject_cast<TerminalPage*>(up)) {
                onFocusedPage(page);
                break;
            }
    });
    m_stack->setCurrentWidget(m_empty);
    refreshTools();
}

TerminalWorkspace::~TerminalWorkspace()
{
    qApp->removeEventFilter(this);
}

void TerminalWorkspace::onCurrentTab(int index)
{
    // The tab bar reports -1 once the last tab is removed. The focused id goes back to 0, so the
    // split and close shortcuts find no pane to act on.
    if (index < 0) {
        m_stack->setCurrentWidget(m_empty);
        m_focused = 0;
        refreshTools();
        emit titleChanged(QString());
        return;
    }
    auto* root = rootOfTab(index);
    if (!root)
        return; // a tab being added: shown once it is complete
    m_stack->setCurrentWidget(root);
    refreshTools();
    // The tab's last focused pane (or its first) takes the keyboard.
    const QList<int> ids = sessionsOfTab(index);
    const int last = m_tabInfo.value(root).lastFocused;
    // The focused session wins if it is in this tab, which is how addTab() gets its new pane
    // chosen. Next comes the pane the tab remembers, if it is still there, then the first pane. An
    // empty tab yields 0, for which pageOf() gives null.
    const int id = ids.contains(m_focused) ? m_focused : ids.contains(last) ? last : ids.value(0);
    if (TerminalPage* page = pageOf(id)) {
        page->setFocus(Qt::OtherFocusReason);
        onFocusedPage(page);
    }
}

int TerminalWorkspace::tabCount() const
{
    return m_tabs->count();
}

int TerminalWorkspace::currentTab() const
{
    return m_tabs->currentIndex();
}

void TerminalWorkspace::setCurrentTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

QString TerminalWorkspace::tabTitle(int index) const
{
    return m_tabs->tabText(index);
}

// Turns pages back into ids by searching `m_pages`, keeping pane order. A page already dropped
// from the map is left out even while its widget still exists, and an index out of range gives an
// empty list.
QList<int> TerminalWorkspace::sessionsOfTab(int index) const
{
    QList<TerminalPage*> pages;
    if (index >= 0 && index < m_tabs->count())
        collectPages(rootChild(rootOfTab(index)), pages);
    QList<int> ids;
    for (TerminalPage* page : pages)
        for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
            if (it.value() == page)
                ids << it.key();
    return ids;
}

// Null for an unknown id and also for a page that has been destroyed, since the map holds guarded
// pointers.
TerminalPage* TerminalWorkspace::pageOf(int sessionId) const
{
    return m_pages.value(sessionId).data();
}

int TerminalWorkspace::focusedSession() const
{
    return m_focused;
}

QString TerminalWorkspace::title() const
{
    TerminalPage* page = pageOf(m_focused);
    return page ? page->windowTitle() : QString();
}

// Builds the page without a parent and registers it in `m_pages`; the caller must put it into a
// layout or splitter, which then owns it.
TerminalPage* TerminalWorkspace::makePane(int sessionId)
{
    auto* page = new TerminalPage(m_services.manager->session(sessionId), m_services.assistant);
    // These mirror the shortcuts bound in the constructor and must be kept in step with them, so
    // that the terminal does not take the same keys as its input.
    QList<QKeySequence> keys{newTabShortcut(),
                             closeShortcut(),
                             splitRightShortcut(),
                             splitDownShortcut(),
                             QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                             QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                             QKeySequence(Qt::ALT | Qt::Key_Left),
                             QKeySequence(Qt::ALT | Qt::Key_Right),
                             QKeySequence(Qt::ALT | Qt::Key_Up),
                             QKeySequence(Qt::ALT | Qt::Key_Down)};
    for (int n = 1; n <= 9; ++n)
        keys << QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n));
    page->addAppShortcuts(keys);
    m_pages.insert(sessionId, page);
    connect(page, &TerminalPage::closeRequested, this, [this, sessionId] { startDetached(closePane(sessionId)); });
    connect(page, &QWidget::windowTitleChanged, this, [this, page] {
        // Titles of panes in the background change too; only the focused pane's title is passed
        // on.
        if (pageOf(m_focused) == page)
            emit titleChanged(page->windowTitle());
    });
    return page;
}

QWidget* TerminalWorkspace::rootOfTab(int tab) const
{
    // Each tab's data is its root widget.
    return qobject_cast<QWidget*>(m_tabs->tabData(tab).value<QObject*>());
}

void TerminalWorkspace::addTab(int sessionId)
{
    // A session gets at most one pane: a second call for the same id, or one for a session the
    // manager does not have, does nothing.
    if (pageOf(sessionId) || !m_services.manager->session(sessionId))
        return;
    auto* root = new QWidget(m_stack);
    root->setObjectName(QStringLiteral("TabRoot"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makePane(sessionId));
    m_stack->addWidget(root);
    m_tabInfo.insert(root, Tab{root, false});
    const int index = appendTab(root);
    // Set before the tab is shown, so that onCurrentTab() picks this pane.
    m_focused = sessionId;
    m_tabs->setCurrentIndex(index);
    // Called directly because setCurrentIndex() emits nothing when the index is already current.
    // That is the case for the first tab, which became current inside appendTab() while signals
    // were blocked.
    onCurrentTab(index);
    saveLayout();
}

// Opens a second session with the focused pane's profile and puts it after that pane. With no
// focused pane it does nothing.
void TerminalWorkspace::split(Qt::Orientation orientation)
{
    TerminalPage* page = pageOf(m_focused);
    if (!page)
        return;
    const int tab = tabOfSession(m_focused);
    // Set only around open(), so it holds back the tab for a signal raised during that call and
    // for nothing later.
    m_placing = true;
    const int id = m_services.manager->open(page->session()->profile());
    m_placing = false;
    TerminalPage* pane = makePane(id);
    // A split along the parent splitter's own direction adds a sibling instead of nesting, and
    // then all its panes are made equal: three entries of 1000 give each a third, since QSplitter
    // scales the sizes to the room it has. Other splits put a new splitter of two in the page's
    // place.
    if (auto* splitter = qobject_cast<QSplitter*>(page->parentWidget());
        splitter && splitter->orientation() == orientation) {
        splitter->insertWidget(splitter->indexOf(page) + 1, pane);
        QList<int> even;
        for (int i = 0; i < splitter->count(); ++i)
            even << 1000;
        splitter->setSizes(even);
    } else {
        auto* pair = new QSplitter(orientation);
        pair->setObjectName(QStringLiteral("PaneSplitter"));
        pair->setChildrenCollapsible(false);
        pair->setHandleWidth(4);
        // The pair must take over the page's position before the page moves into it; once the page
        // has been added to the pair, its old place is lost. replaceInParent() leaves the page
        // hidden, hence the show() below.
        replaceInParent(page, pair);
        pair->addWidget(page);
        pair->addWidget(pane);
        page->show();
        pair->setSizes({1000, 1000});
    }
    pane->show();
    pane->setFocus(Qt::OtherFocusReason);
    onFocusedPage(pane);
    // Rebuilds the mirrors of the whole tab, so in a broadcasting tab the new pane both sends and
    // receives at once.
    refreshBroadcast(tab);
    refreshTab(tab);
    saveLayout();
}

QCoro::Task<> TerminalWorkspace::closePane(int sessionId, bool ask)
{
    QPointer<TerminalWorkspace> self(this);
    TerminalSession* session = m_services.manager->session(sessionId);
    // Only a connected session is worth a question; one that is connecting, ended or failed closes
    // directly. Without a Navigator there is nowhere to ask, and the close goes ahead.
    if (ask && session && session->state() == PtyConnectionState::connected) {
        Navigator* nav = Navigator::of(this);
        if (nav) {
            DialogSpec spec;
            spec.title = QStringLiteral("Close this session?");
            spec.text = QStringLiteral("%1 is still connected. Closing ends the session.")
                            .arg(m_services.manager->displayName(sessionId));
            spec.buttons = {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                            {QStringLiteral("Close"), true, DialogButton::Style::danger, true}};
            const QVariant answer = co_await showStandardDialog(nav, spec);
            // The workspace may have been destroyed while the dialog was open, so `self` is tested
            // before any member is used. An answer without a value converts to false and counts as
            // Cancel.
            if (!self || !answer.toBool())
                co_return;
        }
    }
    if (!self)
        co_return;
    // The manager says `closed`, which takes the pane away.
    co_await m_services.manager->close(sessionId);
}

void TerminalWorkspace::removePaneWidget(TerminalPage* page)
{
    // The id leaves the map and the tab is looked up before the page is detached: tabOfWidget()
    // climbs the parents, and sessionsOfTab() must no longer list this pane when the tab is
    // refreshed.
    int id = 0;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it.value() == page)
            id = it.key();
    m_pages.remove(id);
    const int tab = tabOfWidget(page);
    QWidget* parent = page->parentWidget();
    page->hide();
    page->deleteLater();
    if (auto* splitter = qobject_cast<QSplitter*>(parent)) {
        // deleteLater() leaves the page in the splitter until the event loop runs. Detaching it
        // now makes count() right straight away.
        page->setParent(nullptr);
        // A splitter with a single child is dissolved and the child takes its place, so splitting
        // and closing over and over does not pile up nested splitters.
        if (splitter->count() == 1) {
            QWidget* remaining = splitter->widget(0);
            replaceInParent(splitter, remaining);
            splitter->deleteLater();
        }
        // Another pane gets the focus only if the removed one had it; closing a background pane
        // leaves the keyboard where it is.
        if (!m_pages.contains(m_focused)) {
            const QList<int> ids = sessionsOfTab(tab);
            if (TerminalPage* next = pageOf(ids.value(0))) {
                next->setFocus(Qt::OtherFocusReason);
                onFocusedPage(next);
            }
        }
        refreshBroadcast(tab);
        refreshTab(tab);
    } else if (tab >= 0) {
        // The tab's last pane: the tab goes.
        auto* root = rootOfTab(tab);
        // The tab's record goes before removeTab(), which makes another tab current and so runs
        // onCurrentTab() while this function is still working.
        m_tabInfo.remove(root);
        m_tabs->removeTab(tab);
        m_stack->removeWidget(root);
        root->deleteLater();
        if (m_tabs->count() == 0)
            m_stack->setCurrentWidget(m_empty);
        if (Navigator* nav = Navigator::of(this))
            nav->showSnackBar({QStringLiteral("Session closed"), std::nullopt, {}, {}, 4000});
    }
    saveLayout();
}

// Adds the tab without emitting signals and returns its index. The caller must then make it
// current and call onCurrentTab() itself, as addTab() and restore() do.
int TerminalWorkspace::appendTab(QWidget* root)
{
    // The tab bar makes a first tab current as it is added, before it knows
    // its root: it is shown by whoever adds it.
    const QSignalBlocker quiet(m_tabs);
    const int index = m_tabs->addTab(QString());
    m_tabs->setTabData(index, QVariant::fromValue(static_cast<QObject*>(root)));
    refreshTab(index);
    return index;
}

// Climbs from the widget until it meets a tab's root, so it works for a page at any depth of
// splitters. A null or detached widget gives -1.
int TerminalWorkspace::tabOfWidget(const QWidget* widget) const
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        for (int i = 0; i < m_tabs->count(); ++i)
            if (rootOfTab(i) == w)
                return i;
    return -1;
}

int TerminalWorkspace::tabOfSession(int sessionId) const
{
    return tabOfWidget(pageOf(sessionId));
}

void TerminalWorkspace::refreshTab(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return;
    const QList<int> ids = sessionsOfTab(index);
    if (ids.isEmpty())
        return;
    SessionManager* manager = m_services.manager;
    QString title = singleLineText(manager->displayName(ids.first()));
    if (ids.size() > 1)
        title += QStringLiteral(" +%1").arg(ids.size() - 1);
    // The tab shows the state that most needs the user: lost, the bell,
    // output since last seen, connecting, live.
    QString state = QStringLiteral("live");
    QStringList lines;
    int rank = 0;
    for (int id : ids) {
        TerminalSession* s = manager->session(id);
        QString here = stateText(s);
        // Output since last seen marks a live pane only, so it does not cover up connecting,
        // ended, failed or lost.
        if (manager->hasBell(id))
            here = QStringLiteral("bell");
        else if (manager->hasActivity(id) && here == QLatin1String("live"))
            here = QStringLiteral("activity");
        static const QStringList order = {QStringLiteral("live"), QStringLiteral("connecting"),
                                          QStringLiteral("activity"), QStringLiteral("bell"), QStringLiteral("ended"),
                                          QStringLiteral("failed"), QStringLiteral("lost")};
        // The position in `order` is the rank and the highest wins: panes that are live (0), bell
        // (3) and activity (2) give the tab the bell. An empty state has index -1, which is below
        // any rank, so it cannot decide the icon.
        if (order.indexOf(here) >= rank) {
            rank = static_cast<int>(order.indexOf(here));
            state = here;
        }
        lines << QStringLiteral("%1 \u2014 %2").arg(singleLineText(manager->displayName(id)), here);
    }
    QString glyph = QStringLiteral("circle");
    MaterialIconWidget::ColorFn color = &AppColors::success;
    if (state == QLatin1String("connecting")) {
        glyph = QStringLiteral("hourglass_empty");
        color = &AppColors::textMuted;
    } else if (state == QLatin1String("activity")) {
        glyph = QStringLiteral("fiber_manual_record");
        color = &AppColors::accent;
    } else if (state == QLatin1String("bell")) {
        glyph = QStringLiteral("notifications");
        color = &AppColors::warning;
    } else if (state == QLatin1String("lost") || state == QLatin1String("failed")) {
        glyph = QStringLiteral("link_off");
        color = &AppColors::danger;
    } else if (state == QLatin1String("ended")) {
        glyph = QStringLiteral("stop_circle");
        color = &AppColors::textMuted;
    }
    m_tabs->setTabText(index, title);
    // `color` is a function, called here, so the icon gets the palette's colour of this moment and
    // is drawn anew with the next refreshTab().
    m_tabs->setTabIcon(index, materialIcon(glyph, color()));
    m_tabs->setTabToolTip(index, lines.join(QLatin1Char('\n')));
    m_tabs->setAccessibleName(title);
    m_tabs->setTabData(index, m_tabs->tabData(index));
    m_tabs->setProperty(QStringLiteral("state%1").arg(index).toLatin1().constData(), state);
}

void TerminalWorkspace::refreshAllTabs()
{
    for (int i = 0; i < m_tabs->count(); ++i)
        refreshTab(i);
}

bool TerminalWorkspace::broadcast(int tab) const
{
    if (tab < 0 || tab >= m_tabs->count())
        return false;
    return m_tabInfo.value(rootOfTab(tab)).broadcast;
}

void TerminalWorkspace::setBroadcast(int tab, bool on)
{
    if (tab < 0 || tab >= m_tabs->count())
        return;
    auto* root = rootOfTab(tab);
    // The flag can be set on a tab with a single pane. It has no effect until a split adds a
    // second one, when refreshBroadcast() connects them.
    m_tabInfo[root].broadcast = on;
    refreshBroadcast(tab);
}

void TerminalWorkspace::refreshShown()
{
    // The panes of the shown tab are seen as they change; nothing is while
    // another destination covers this screen.
    m_services.manager->setShown(isVisible() ? sessionsOfTab(currentTab()) : QList<int>());
}

void TerminalWorkspace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshShown();
}

void TerminalWorkspace::hideEvent(QHideEvent* event)
{
    // The widget no longer counts as visible when Qt delivers this event, so refreshShown()
    // reports an empty list.
    QWidget::hideEvent(event);
    refreshShown();
}

void TerminalWorkspace::refreshTools()
{
    // Done here so that the manager learns which panes are on screen whenever the tab or its panes
    // change.
    refreshShown();
    const int tab = currentTab();
    const bool any = tab >= 0;
    m_splitRightTool->setEnabled(any);
    m_splitDownTool->setEnabled(any);
    // With no tab, the index is -1 and the list is empty, so broadcasting is disabled too.
    const bool several = sessionsOfTab(tab).size() > 1;
    m_broadcastTool->setEnabled(several);
    m_broadcastTool->setChecked(broadcast(tab));
    m_broadcastTool->setToolTip(several ? QStringLiteral("Broadcast input to every pane of this tab")
                                        : QStringLiteral("Broadcast input (split the tab first)"));
    // Only the button goes once a tab is open; the offered layout is kept, and hasRestoreOffer()
    // still reports it.
    if (any)
        m_restoreButton->hide();
}

void TerminalWorkspace::offerRestore(const QString& layout, int tabs)
{
    m_offeredLayout = layout;
    m_restoreButton->setText(tabs == 1 ? QStringLiteral("Reopen the tab of the last run")
                                       : QStringLiteral("Reopen the %1 tabs of the last run").arg(tabs));
    m_restoreButton->setVisible(tabCount() == 0);
}

bool TerminalWorkspace::hasRestoreOffer() const
{
    return !m_offeredLayout.isEmpty();
}

std::variant<int, QString> TerminalWorkspace::reopenOffered()
{
    // Taking the text out first makes the offer good for one attempt, whether or not restoring
    // works. The result is the number of tabs opened, 0 without an offer, or the problem as text.
    const QString text = std::exchange(m_offeredLayout, QString());
    m_restoreButton->hide();
    if (text.isEmpty())
        return 0;
    auto result = restore(text);
    if (const QString* problem = std::get_if<QString>(&result)) {
        if (Navigator* nav = Navigator::of(this))
            nav->showSnackBar({QStringLiteral("Could not reopen the tabs: ") + *problem, AppColors::danger(), {}, {},
                               6000});
    } else if (std::get<int>(result) == 0) {
        if (Navigator* nav = Navigator::of(this))
            nav->showSnackBar({QStringLiteral("None of the hosts of the last run are saved any more"), std::nullopt,
                               {}, {}, 5000});
    } else {
        emit showRequested();
    }
    return result;
}

void TerminalWorkspace::refreshBroadcast(int tab)
{
    if (tab < 0)
        return;
    if (tab == currentTab())
        refreshTools();
    const bool on = broadcast(tab);
    const QList<int> ids = sessionsOfTab(tab);
    SessionManager* manager = m_services.manager;
    for (int id : ids) {
        TerminalSession* s = manager->session(id);
        TerminalPage* page = pageOf(id);
        if (!s || !page)
            continue;
        page->setBroadcastMarker(on && ids.size() > 1);
        // Broadcasting needs at least two panes. Clearing the mirror here also covers a tab that
        // has shrunk to one pane, whose session would otherwise keep its old list.
        if (!on || ids.size() < 2) {
            s->setInputMirror(nullptr);
            continue;
        }
        // What is typed here is typed into every other pane of the tab.
        QList<QPointer<TerminalSession>> others;
        // The pane itself is left out, since it already gets the typed bytes. The list is a
        // snapshot, which is why split() and removePaneWidget() call this again; the guarded
        // pointers cover a session destroyed in between.
        for (int other : ids)
            if (other != id)
                others << manager->session(other);
        s->setInputMirror([others](const QByteArray& bytes) {
            for (const QPointer<TerminalSession>& o : others)
                if (o)
                    o->typeBytes(bytes);
        });
    }
}

// Reached from focusChanged and also called directly after setFocus(), because a widget in an
// inactive window gets no focus change until the window is activated. Repeated calls for one page
// emit titleChanged only once.
void TerminalWorkspace::onFocusedPage(TerminalPage* page)
{
    int id = 0;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it.value() == page)
            id = it.key();
    // Id 0 stands for no pane, so a page that is no longer registered is ignored.
    if (!id)
        return;
    const bool changed = id != m_focused;
    m_focused = id;
    if (const int tab = tabOfSession(id); tab >= 0)
        m_tabInfo[rootOfTab(tab)].lastFocused = id;
    m_services.manager->focus(id);
    refreshTab(tabOfSession(id));
    if (changed)
        emit titleChanged(page->windowTitle());
}

void TerminalWorkspace::focusNeighbour(int key)
{
    TerminalPage* page = pageOf(m_focused);
    if (!page)
        return;
    const int tab = tabOfSession(m_focused);
    auto* root = rootOfTab(tab);
    // The nearest pane whose centre lies in that direction.
    const QPoint from = page->mapTo(root, page->rect().center());
    TerminalPage* best = nullptr;
    int bestDistance = 0;
    for (int id : sessionsOfTab(tab)) {
        TerminalPage* other = pageOf(id);
        if (!other || other == page)
            continue;
        const QPoint to = other->mapTo(root, other->rect().center());
        const QPoint d = to - from;
        // The offset along the key's direction must be at least half the sideways one. The four
        // areas overlap: a pane at (800, 600) from here answers to Right (800 >= 300) and to Down
        // (600 >= 400), so diagonal panes can be reached either way.
        const bool ahead = (key == Qt::Key_Left && d.x() < 0 && std::abs(d.x()) >= std::abs(d.y()) / 2)
            || (key == Qt::Key_Right && d.x() > 0 && std::abs(d.x()) >= std::abs(d.y()) / 2)
            || (key == Qt::Key_Up && d.y() < 0 && std::abs(d.y()) >= std::abs(d.x()) / 2)
            || (key == Qt::Key_Down && d.y() > 0 && std::abs(d.y()) >= std::abs(d.x()) / 2);
        if (!ahead)
            continue;
        const int distance = d.manhattanLength();
        // Manhattan distance favours the pane straight ahead: one at (800, 0) scores 800 and beats
        // one at (800, 600) with 1400. On a tie the earlier in pane order stays.
        if (!best || distance < bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    if (best) {
        best->setFocus(Qt::OtherFocusReason);
        onFocusedPage(best);
    }
}

QCoro::Task<> TerminalWorkspace::newTab()
{
    if (!m_services.pickHost)
        co_return;
    QPointer<TerminalWorkspace> self(this);
    const std::optional<ConnectionProfile> chosen = co_await m_services.pickHost(this);
    // The workspace may be gone by the time the picker returns, and an empty choice means the user
    // picked nothing.
    if (!self || !chosen)
        co_return;
    // The new session's tab comes with `opened`.
    m_services.manager->open(*chosen);
}

namespace {
using json = nlohmann::ordered_json;

// Writes a page as {"host": 3} and a splitter as {"split": "right", "panes": [...]}, recursively.
// Splitter sizes are not stored, and a profile without an id becomes a null host, which restore()
// skips.
json layoutOf(QWidget* w, const QHash<int, QPointer<TerminalPage>>& pages)
{
    if (auto* page = qobject_cast<TerminalPage*>(w)) {
        json node = json::object();
        const std::optional<qint64> id = page->session()->profile().id;
        node["host"] = id ? json(*id) : json(nullptr);
        return node;
    }
    json node = json::object();
    if (auto* splitter = qobject_cast<QSplitter*>(w)) {
        node["split"] = splitter->orientation() == Qt::Horizontal ? "right" : "down";
        json panes = json::array();
        for (int i = 0; i < splitter->count(); ++i)
            panes.push_back(layoutOf(splitter->widget(i), pages));
        node["panes"] = panes;
    }
    return node;
}
} // namespace

QString TerminalWorkspace::layoutText() const
{
    json tabs = json::array();
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto* root = rootOfTab(i);
        json tab = json::object();
        tab["layout"] = layoutOf(rootChild(root), m_pages);
        tabs.push_back(tab);
    }
    json doc = json::object();
    doc["tabs"] = tabs;
    return QString::fromStdString(doc.dump());
}

void TerminalWorkspace::saveLayout()
{
    emit layoutChanged();
    // The text is made now, while the widgets are in a settled state. The coroutine gets its own
    // copy and does not touch the workspace, so it can finish after the workspace is gone.
    const QString text = layoutText();
    startDetached([](QString value) -> QCoro::Task<> {
        try {
            auto prefs = co_await PreferencesStore::obtain();
            co_await prefs->setString(layoutKey, value);
        } catch (const std::exception&) {
            // The layout is a convenience: losing it loses nothing typed.
        }
    }(text));
}

// Checks the outer form and returns the number of stored tabs, which may be more than restore()
// can open.
std::variant<int, QString> TerminalWorkspace::readLayout(const QString& text)
{
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object and so fails the check below. `contains` has to come before the lookup, because
    // reading a missing key of a const object is undefined.
    const json doc = json::parse(text.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("tabs") || !doc["tabs"].is_array())
        return QStringLiteral("the stored tabs are not in a form this version reads");
    return static_cast<int>(doc["tabs"].size());
}

std::variant<int, QString> TerminalWorkspace::restore(const QString& text)
{
    if (auto problem = readLayout(text); std::holds_alternative<QString>(problem))
        return problem;
    const json doc = json::parse(text.toStdString(), nullptr, false);
    QList<int> toConnect;
    int opened = 0;
    // A node becomes a pane (a saved host that still exists) or a splitter
    // of the panes that could be made; depth and counts are bounded.
    std::function<QWidget*(const json&, int)> build = [&](const json& node, int depth) -> QWidget* {
        // Depth starts at 0, so at most nine levels are followed, and no more than 64 sessions are
        // opened over all tabs.
        if (!node.is_object() || depth > 8 || opened >= 64)
            return nullptr;
        if (auto host = node.find("host"); host != node.end() && host->is_number_integer()) {
            const std::optional<ConnectionProfile> profile =
                m_services.profileById ? m_services.profileById(host->get<qint64>()) : std::nullopt;
            if (!profile)
                return nullptr;
            ++opened;
            m_placing = true;
            const int id = m_services.manager->open(*profile);
            m_placing = false;
            // Connecting waits until every tab is built; here the session is only opened and its
            // id noted.
            toConnect << id;
            return makePane(id);
        }
        auto panes = node.find("panes");
        if (panes == node.end() || !panes->is_array())
            return nullptr;
        QList<QWidget*> made;
        for (const json& child : *panes)
            if (QWidget* w = build(child, depth + 1))
                made << w;
        if (made.isEmpty())
            return nullptr;
        // A split left with one usable child becomes that child: if host 5 of a split of 3 and 5
        // is no longer saved, host 3 fills the tab alone.
        if (made.size() == 1)
            return made.first();
        auto* splitter = new QSplitter(node.value("split", std::string()) == "down" ? Qt::Vertical : Qt::Horizontal);
        splitter->setObjectName(QStringLiteral("PaneSplitter"));
        splitter->setChildrenCollapsible(false);
        splitter->setHandleWidth(4);
        for (QWidget* w : made)
            splitter->addWidget(w);
        return splitter;
    };
    int tabs = 0;
    for (const json& tab : doc["tabs"]) {
        // `tabs` counts the tabs actually built, so entries that give no pane do not use up the
        // limit of 32.
        if (!tab.is_object() || tabs >= 32)
            continue;
        QWidget* content = build(tab.value("layout", json::object()), 0);
        if (!content)
            continue;
        auto* root = new QWidget(m_stack);
        root->setObjectName(QStringLiteral("TabRoot"));
        auto* layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        m_stack->addWidget(root);
        m_tabInfo.insert(root, Tab{root, false});
        appendTab(root);
        ++tabs;
    }
    if (tabs > 0) {
        // appendTab() ran with signals blocked, so the first tab is chosen and shown here, once
        // they all exist. Saving afterwards writes the layout that was really restored, without
        // the hosts that are gone.
        m_tabs->setCurrentIndex(0);
        onCurrentTab(0);
        saveLayout();
    }
    // The user asked for these: every pane connects now, shown or not.
    for (int id : toConnect)
        startDetached(m_services.manager->connect(id));
    return tabs;
}

} // namespace tarvik
