/*
 * Switches the main window content between the destinations and keeps the navigation, the crash
 * badge and the window title in step with the choice. A click in the scaffold, or a request from
 * the workspace, ends in select(), which builds a body and passes it to the scaffold. The
 * workspace is the one body made ahead and reused. At start the page also loads the host list and,
 * if there is a workspace, offers the tabs stored by the last run.
 */
#include "features/home/presentation/home_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/abstract_platform_service.h"
#include "core/logging/app_log.h"
#include "core/preferences/preferences_store.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"
#include "features/ai/presentation/ai_page.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/connections/presentation/connections_page.h"
#include "features/home/presentation/header.h"
#include "features/home/presentation/responsive_scaffold.h"
#include "features/logs/data/log_store.h"
#include "features/logs/presentation/logs_page.h"
#include "features/settings/presentation/settings_page.h"
#include "features/terminal/presentation/terminal_workspace.h"
#include "features/terminal/presentation/workspace_route.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// The order must match HomePage::Destination, because a position in this list is used as the
// destination's index: the fifth entry, "Logs", has index 4, which is `logs`.
const QList<NavDestination>& destinations()
{
    static const QList<NavDestination> list = {
        {QStringLiteral("Hosts"), QStringLiteral("dns"), QStringLiteral("dns")},
        {QStringLiteral("Sessions"), QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("AI"), QStringLiteral("auto_awesome"), QStringLiteral("auto_awesome")},
        {QStringLiteral("Settings"), QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("Logs"), QStringLiteral("article"), QStringLiteral("article")},
    };
    return list;
}
} // namespace
// The workspace is made before the scaffold gets its first body, since buildBody() may return it.
// The offer of the last tabs waits for the event loop through a zero timer; with this page as the
// timer's context, it is dropped if the page is gone by then.
HomePage::HomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    auto platform = locate<AbstractPlatformService>();
    m_logStore = locate<LogStore>();

    // The route is optional. Without it m_workspace stays null, which the other methods check for,
    // and "Sessions" shows a short text instead.
    if (ServiceLocator::instance().isRegistered<WorkspaceRoute>()) {
        m_workspace = locate<WorkspaceRoute>()->make();
        m_workspace->setParent(this);
        m_workspace->hide();
        // Without this property the scaffold would delete the workspace on the first switch away,
        // leaving m_workspace dangling.
        m_workspace->setProperty(ResponsiveScaffold::keepBodyProperty, true);
        connect(m_workspace, &TerminalWorkspace::showRequested, this, [this] { select(sessions); });
        connect(m_workspace, &TerminalWorkspace::titleChanged, this, &HomePage::refreshTitle);
    }

    m_scaffold = new ResponsiveScaffold(
        platform->isDesktop(), destinations(), m_selected, [this](int i) { select(i); }, new Header(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);
    m_scaffold->setBody(buildBody(m_selected));

    connect(m_logStore.get(), &LogStore::changed, this, &HomePage::refreshBadge);
    // The signal reports later changes only, so a crash that is already recorded needs this first
    // call.
    refreshBadge();

    // The shell, not the hosts screen, starts the first load of the list.
    startDetached(locate<ConnectionsCubit>()->load());
    // Once this screen is in its navigator, which shows the offer.
    if (m_workspace)
        QTimer::singleShot(0, this, [this] { startDetached(offerLastTabs()); });
}

HomePage::~HomePage() = default;

void HomePage::select(int index)
{
    // Choosing the destination already shown keeps its screen as it is.
    if (index == m_selected && m_scaffold->body())
        return;
    // Set before refreshTitle(), which reads it to decide whose title to show.
    m_selected = index;
    m_scaffold->setSelectedIndex(index);
    // A fresh screen: a destination's own state does not survive leaving it
    // (but the sessions').
    m_scaffold->setBody(buildBody(index));
    refreshTitle();
}

// New screens are made without a parent; the scaffold's setBody() adopts them. The default case
// serves `logs` and any other number, so an index of 7 would show the logs with no button
// selected.
QWidget* HomePage::buildBody(int index)
{
    switch (index) {
    case hosts: return new ConnectionsPage();
    case sessions:
        if (m_workspace)
            return m_workspace;
        return plainLabel(QStringLiteral("Sessions are not available in this build."), nullptr);
    case ai: return new AiPage();
    case settings: return new SettingsPage();
    default: return new LogsPage();
    }
}

void HomePage::refreshBadge()
{
    m_scaffold->setBadgeVisible(logs, m_logStore->hasCrash());
}

void HomePage::refreshTitle()
{
    // The window is titled by the focused pane while the sessions are shown.
    setWindowTitle(m_selected == sessions && m_workspace ? m_workspace->title() : QString());
}

// Runs detached, so it must deal with its own failures. Called only when there is a workspace.
// Nothing stored, an empty layout or preferences that cannot be opened end it silently; an
// unreadable layout is reported.
QCoro::Task<> HomePage::offerLastTabs()
{
    QPointer<HomePage> self(this);
    std::shared_ptr<PreferencesStore> prefs;
    try {
        prefs = co_await PreferencesStore::obtain();
    } catch (const std::exception&) {
        co_return;
    }
    // The page may have been destroyed during the co_await; from here on members are used, so this
    // check has to come first.
    if (!self)
        co_return;
    const std::optional<QString> stored = prefs->getString(TerminalWorkspace::layoutKey);
    if (!stored || stored->isEmpty())
        co_return;
    Navigator* nav = Navigator::of(this);
    const auto read = TerminalWorkspace::readLayout(*stored);
    // The result holds either a text saying what is wrong or the number of tabs.
    if (const QString* problem = std::get_if<QString>(&read)) {
        // Set aside, not lost; the app starts with no tabs and says so.
        QString where;
        // If setting it aside fails too, `where` stays empty and the message leaves out the part
        // about where the tabs went.
        try {
            where = prefs->keepAside(TerminalWorkspace::layoutKey, *stored);
        } catch (const std::exception&) {
        }
        applog::warning(QStringLiteral("The tabs of the last run could not be read: ") + *problem,
                        QStringLiteral("SYSTEM"));
        if (nav)
            nav->showSnackBar({where.isEmpty()
                                   ? QStringLiteral("The tabs of the last run could not be read.")
                                   : QStringLiteral("The tabs of the last run could not be read; they were set "
                                                    "aside as %1.")
                                         .arg(where),
                               AppColors::warning(), {}, {}, 8000});
        co_return;
    }
    const int tabs = std::get<int>(read);
    // A session may have been opened while the preferences were loading; then no offer is made.
    if (tabs <= 0 || m_workspace->tabCount() > 0)
        co_return;
    // Handed to the workspace before the navigator is checked, so the offer is made there even
    // when no snack bar can be shown.
    m_workspace->offerRestore(*stored, tabs);
    if (!nav)
        co_return;
    // The button in the snack bar can be pressed later than the workspace or its offer lasts, so
    // the action holds a guarded pointer and asks again.
    QPointer<TerminalWorkspace> workspace(m_workspace);
    nav->showSnackBar({tabs == 1 ? QStringLiteral("Reopen the tab of the last run?")
                                 : QStringLiteral("Reopen the %1 tabs of the last run?").arg(tabs),
                       std::nullopt, QStringLiteral("Reopen"),
                       [workspace] {
                           if (workspace && workspace->hasRestoreOffer())
                               workspace->reopenOffered();
                       },
                       12000});
}

} // namespace tarvik
