#include "features/home/presentation/home_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/abstract_platform_service.h"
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

#include <QLabel>
#include <QVBoxLayout>

namespace tarvik {

namespace {
const QList<NavDestination>& destinations()
{
    static const QList<NavDestination> list = {
        {QStringLiteral("Hosts"), QStringLiteral("dns"), QStringLiteral("dns")},
        {QStringLiteral("AI"), QStringLiteral("auto_awesome"), QStringLiteral("auto_awesome")},
        {QStringLiteral("Settings"), QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("Logs"), QStringLiteral("article"), QStringLiteral("article")},
    };
    return list;
}
} // namespace
HomePage::HomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    auto platform = locate<AbstractPlatformService>();
    m_logStore = locate<LogStore>();

    m_scaffold = new ResponsiveScaffold(
        platform->isDesktop(), destinations(), m_selected, [this](int i) { select(i); }, new Header(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);
    m_scaffold->setBody(buildBody(m_selected));

    connect(m_logStore.get(), &LogStore::changed, this, &HomePage::refreshBadge);
    refreshBadge();

    // The shell, not the hosts screen, starts the first load of the list.
    startDetached(locate<ConnectionsCubit>()->load());
}

HomePage::~HomePage() = default;

void HomePage::select(int index)
{
    // Choosing the destination already shown keeps its screen as it is.
    if (index == m_selected && m_scaffold->body())
        return;
    m_selected = index;
    m_scaffold->setSelectedIndex(index);
    // A fresh screen: a destination's own state does not survive leaving it.
    m_scaffold->setBody(buildBody(index));
}

QWidget* HomePage::buildBody(int index)
{
    switch (index) {
    case 0: return new ConnectionsPage();
    case 1: return new AiPage();
    case 2: return new SettingsPage();
    default: return new LogsPage();
    }
}

void HomePage::refreshBadge()
{
    m_scaffold->setBadgeVisible(3, m_logStore->hasCrash());
}

} // namespace tarvik
