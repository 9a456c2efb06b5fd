/*
 * Shows the saved hosts and starts what can be done with them: connect, edit, remove, add, and
 * import from an OpenSSH config. The cubit holds the data; its stateChanged signal drives
 * render(), which picks one of four stacked views and has showList() rebuild the cards when the
 * list differs. Removing and importing are coroutines that wait for a dialog or sheet, then write
 * through the cubit, whose reload comes back through render(). The page can be destroyed during
 * such a wait, so they take their own handle on the cubit and check a QPointer before touching the
 * page again.
 */
#include "features/connections/presentation/connections_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "features/connections/domain/port_forward.h"
#include "features/connections/domain/ssh_config_import.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/connections/presentation/host_card.h"
#include "features/connections/presentation/profile_form_page.h"
#include "features/connections/presentation/session_route.h"
#include "features/connections/presentation/ssh_config_import_sheet.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace tarvik {

namespace {
// Hands the new layout back through `col` with only the upper stretch in place. The caller adds
// its widgets and then a second stretch; without that one the content would sink to the bottom
// instead of sitting in the middle.
QWidget* centredColumn(QWidget* parent, QVBoxLayout*& col)
{
    auto* w = new QWidget(parent);
    col = new QVBoxLayout(w);
    col->setContentsMargins(24, 24, 24, 24);
    col->addStretch(1);
    return w;
}

QLabel* centredLabel(const QString& text, const QString& role, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setProperty("role", role);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    // Error text passes through here as well, so characters such as "<" are shown as they are and
    // not read as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

ConnectionsPage::ConnectionsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectionsPage"));
    m_cubit = locate<ConnectionsCubit>();
    // Rows that could not be read are named above whichever view shows.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_unreadable = new QLabel(this);
    m_unreadable->setObjectName(QStringLiteral("ConnectionsUnreadable"));
    m_unreadable->setProperty("role", QStringLiteral("inputError"));
    m_unreadable->setTextFormat(Qt::PlainText);
    m_unreadable->setWordWrap(true);
    m_unreadable->setContentsMargins(16, 12, 16, 0);
    m_unreadable->hide();
    outer->addWidget(m_unreadable);
    auto* stackHost = new QWidget(this);
    outer->addWidget(stackHost, 1);
    m_stack = new QStackedLayout(stackHost);

    QVBoxLayout* col = nullptr;
    m_spinnerView = centredColumn(this, col);
    col->addWidget(new ProgressSpinner(36, m_spinnerView), 0, Qt::AlignCenter);
    col->addStretch(1);

    m_errorView = centredColumn(this, col);
    col->addWidget(new MaterialIconWidget(QStringLiteral("error_outline"), 48, &AppColors::danger, m_errorView), 0,
                   Qt::AlignHCenter);
    col->addSpacing(12);
    m_errorText = centredLabel(QString(), QStringLiteral("body"), m_errorView);
    m_errorText->setObjectName(QStringLiteral("ConnectionsError"));
    col->addWidget(m_errorText);
    col->addSpacing(16);
    auto* retry = new QPushButton(QStringLiteral("Retry"), m_errorView);
    retry->setObjectName(QStringLiteral("RetryButton"));
    retry->setProperty("variant", QStringLiteral("outlined"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_cubit->load()); });
    col->addWidget(retry, 0, Qt::AlignHCenter);
    col->addStretch(1);

    m_emptyView = centredColumn(this, col);
    col->addWidget(new MaterialIconWidget(QStringLiteral("terminal"), 56, &AppColors::textFaint, m_emptyView), 0,
                   Qt::AlignHCenter);
    col->addSpacing(12);
    col->addWidget(centredLabel(QStringLiteral("No saved hosts yet"), QStringLiteral("titleLarge"), m_emptyView));
    col->addSpacing(8);
    col->addWidget(centredLabel(QStringLiteral("Tap \u201cNew host\u201d to create your first SSH profile."),
                                QStringLiteral("muted"), m_emptyView));
    col->addStretch(1);

    m_listView = new QScrollArea(this);
    m_listView->setWidgetResizable(true);
    m_listView->setFrameShape(QFrame::NoFrame);
    // Made without a parent, because setWidget() below gives it to the scroll area, which then
    // owns it.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    m_listLayout = new QVBoxLayout(content);
    // Room at the bottom so the floating button never hides the last card.
    m_listLayout->setContentsMargins(16, 16, 16, 88);
    m_listLayout->setSpacing(12);
    // This stretch stays the last item and takes up the spare height, so a short list sits at the
    // top. showList() inserts the cards in front of it.
    m_listLayout->addStretch(1);
    m_listView->setWidget(content);

    for (QWidget* w : {m_spinnerView, m_errorView, m_emptyView, static_cast<QWidget*>(m_listView)})
        m_stack->addWidget(w);

    // This button and the import button are children of the page but in no layout: they float over
    // the views, and placeNewHostButton() sets their geometry.
    m_newHost = new GlyphPushButton(QStringLiteral("add"), QStringLiteral("New host"), QStringLiteral("filled"), 20,
                                    &AppColors::bg, this);
    m_newHost->setObjectName(QStringLiteral("NewHostButton"));
    connect(m_newHost, &QPushButton::clicked, this, [this] { openForm(std::nullopt); });
    m_newHost->raise();
    m_import = new QPushButton(QStringLiteral("Import"), this);
    m_import->setObjectName(QStringLiteral("ImportSshConfigButton"));
    m_import->setProperty("variant", QStringLiteral("tonal"));
    m_import->setToolTip(QStringLiteral("Import hosts from ~/.ssh/config"));
    m_import->setCursor(Qt::PointingHandCursor);
    connect(m_import, &QPushButton::clicked, this, [this] { startDetached(importSshConfig()); });
    m_import->raise();

    // The signal only tells of later changes, so the current state is drawn once by hand as well.
    connect(m_cubit.get(), &ConnectionsCubit::stateChanged, this, &ConnectionsPage::render);
    render(m_cubit->state());
}

ConnectionsPage::~ConnectionsPage() = default;

// Collects the cards from the layout, in display order. The closing stretch is an item too, but
// its widget() is null and the cast drops it.
QList<HostCard*> ConnectionsPage::cards() const
{
    QList<HostCard*> out;
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (auto* card = qobject_cast<HostCard*>(m_listLayout->itemAt(i)->widget()))
            out << card;
    return out;
}

// Spinner and error views are used only while there are no profiles. With three hosts listed, a
// reload or a failed operation keeps the list on screen, so an error in that case has to be
// reported another way, as confirmRemove() does. The error text is read only in the branch that
// has checked it is set.
void ConnectionsPage::render(const ConnectionsState& state)
{
    m_unreadable->setText(state.unreadable.join(QLatin1Char('\n')));
    m_unreadable->setVisible(!state.unreadable.isEmpty());
    if (state.loading && state.profiles.isEmpty()) {
        m_content = Content::spinner;
        m_stack->setCurrentWidget(m_spinnerView);
    } else if (state.error && state.profiles.isEmpty()) {
        m_content = Content::error;
        m_errorText->setText(*state.error);
        m_stack->setCurrentWidget(m_errorView);
    } else if (state.profiles.isEmpty()) {
        m_content = Content::empty;
        m_stack->setCurrentWidget(m_emptyView);
    } else {
        m_content = Content::list;
        showList(state.profiles);
        m_stack->setCurrentWidget(m_listView);
    }
    m_newHost->raise();
    m_import->raise();
}

void ConnectionsPage::showList(const QList<ConnectionProfile>& profiles)
{
    // The same list again (a reload that changed nothing) keeps the cards,
    // their focus and the scroll position.
    if (profiles == m_shown && !cards().isEmpty())
        return;
    m_shown = profiles;
    // cards() returns a separate list, so taking items out of the layout does not disturb the
    // loop. deleteLater() leaves the destruction to the event loop, which matters when a card's
    // own signal led here.
    for (HostCard* card : cards()) {
        m_listLayout->removeWidget(card);
        card->deleteLater();
    }
    // Counts up from 0, so each card lands after the previous one and before the stretch.
    int at = 0;
    for (const ConnectionProfile& profile : profiles) {
        auto* card = new HostCard(profile, m_listView->widget());
        connect(card, &HostCard::connectRequested, this,
                [this](const ConnectionProfile& p) { openTerminal(p); });
        connect(card, &HostCard::editRequested, this, [this](const ConnectionProfile& p) { openForm(p); });
        connect(card, &HostCard::removeRequested, this,
                [this](const ConnectionProfile& p) { startDetached(confirmRemove(p)); });
        m_listLayout->insertWidget(at++, card);
    }
}

// No profile opens an empty form for a new host; a profile opens it for editing. Without a
// navigator above the page nothing happens.
void ConnectionsPage::openForm(std::optional<ConnectionProfile> profile)
{
    if (Navigator* nav = Navigator::of(this))
        startDetached(nav->push(new ProfileFormPage(std::move(profile))));
}

void ConnectionsPage::openTerminal(const ConnectionProfile& profile)
{
    locate<SessionRoute>()->open(profile);
}

// Takes the profile by value: the card that sent it may be deleted by a reload while the dialog is
// open, and a reference would then dangle.
QCoro::Task<> ConnectionsPage::confirmRemove(ConnectionProfile profile)
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    QPointer<ConnectionsPage> self(this);
    DialogSpec spec;
    spec.title = QStringLiteral("Remove host?");
    spec.text = QStringLiteral("Stop saving \"") + profile.name + QStringLiteral("\" (") + profile.username
        + QLatin1Char('@') + profile.host + QLatin1Char(':') + QString::number(profile.port) + QStringLiteral(")?");
    // The second value of each button is the dialog's result. Only "Remove" gives true; an invalid
    // QVariant also converts to false and so counts as cancelling.
    spec.buttons = {
        {QStringLiteral("Cancel"), false, DialogButton::Style::text},
        {QStringLiteral("Remove"), true, DialogButton::Style::danger},
    };
    const QVariant result = co_await showStandardDialog(nav, std::move(spec));
    // The cubit outlives this screen: the removal completes even if the user
    // has moved on meanwhile.
    if (!result.toBool())
        co_return;
    // Located afresh and not read from m_cubit, since that member goes away with the page.
    auto cubit = locate<ConnectionsCubit>();
    const bool removed = co_await cubit->remove(profile);
    // With other hosts listed the error view is not shown: say it here.
    if (!removed && self)
        if (Navigator* n = Navigator::of(self))
            n->showSnackBar({cubit->state().error.value_or(QStringLiteral("Could not remove host")),
                             AppColors::danger(),
                             {},
                             {},
                             6000});
}

void ConnectionsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeNewHostButton();
}

// Puts "New host" 16 px from the right and bottom edges and "Import" 12 px to its left, centred on
// the same line. On a page 400 wide with hints of 120 x 40 and 80 x 32, the buttons start at x =
// 264 and x = 172, and "Import" sits 4 px lower.
void ConnectionsPage::placeNewHostButton()
{
    const QSize hint = m_newHost->sizeHint();
    m_newHost->setGeometry(width() - hint.width() - 16, height() - hint.height() - 16, hint.width(), hint.height());
    const QSize importHint = m_import->sizeHint();
    m_import->setGeometry(m_newHost->x() - importHint.width() - 12,
                          m_newHost->y() + (hint.height() - importHint.height()) / 2, importHint.width(),
                          importHint.height());
}

// Reads and resolves the config, lets the user choose hosts in a sheet, merges each choice with
// the host saved from the same alias, asks about newly added wide listeners, and only then saves.
// Leaving at any question before that point changes no saved host. An empty `configPath` means the
// usual file in the home folder.
QCoro::Task<> ConnectionsPage::importSshConfig(QString configPath)
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    const QString home = QDir::homePath();
    const QString path = configPath.isEmpty() ? home + QStringLiteral("/.ssh/config") : configPath;
    // OpenSSH's default user is the account's name, not an environment value.
    const passwd* account = ::getpwuid(::getuid());
    const QString localUser = account && account->pw_name ? QString::fromLocal8Bit(account->pw_name)
                                                           : qEnvironmentVariable("USER");
    // The file is read here at most once per import, capped in size.
    const SshConfig config(path, home, localUser, SshConfig::diskReader(), SshConfig::diskGlob());
    // Every alias is resolved before the sheet is built, because resolving can add to
    // config.problems() and the sheet is given that list once.
    QList<SshConfigHost> hosts;
    for (const QString& alias : config.hostAliases())
        hosts << config.resolve(alias);
    // Aliases that already have a saved host, passed on to the sheet.
    QStringList imported;
    for (const ConnectionProfile& p : m_cubit->state().profiles)
        if (!p.sshConfigAlias.isEmpty())
            imported << p.sshConfigAlias;
    QPointer<ConnectionsPage> self(this);
    // A handle of the coroutine's own, so that the import can go on after the page and its m_cubit
    // are gone.
    auto cubit = m_cubit;
    const QVariant answer = co_await nav->showBottomSheet(
        new SshConfigImportSheet(hosts, config.problems(), imported, localUser), ModalOptions{});
    if (!answer.isValid())
        co_return;
    const QStringList chosen = answer.toStringList();
    QList<ConnectionProfile> profiles;
    // Pairs a rule with the position its profile will have in `profiles`. The size is read before
    // the profile is appended, so for the third chosen host it is 2.
    QList<QPair<int, PortForward>> wide;
    for (const SshConfigHost& host : hosts) {
        if (!chosen.contains(host.alias))
            continue;
        // Looked up in the state as it is after the sheet closes, not as it was when it opened. A
        // match brings its id along, which makes importProfiles() update that row; without one the
        // profile is inserted. If several saved hosts share the alias, the last one is taken.
        std::optional<ConnectionProfile> existing;
        for (const ConnectionProfile& p : cubit->state().profiles)
            if (p.sshConfigAlias == host.alias)
                existing = p;
        ConnectionProfile profile = profileFromSshConfig(host, home, localUser, existing);
        // Rules the file adds that listen beyond loopback wait for the
        // user's word, as they do in the form.
        const QList<PortForward> before = existing ? parsePortForwards(existing->portForwards) : QList<PortForward>();
        // Runs over the merged rules, so a wide rule the saved host already had is found in
        // `before` and not asked about again.
        for (const PortForward& rule : parsePortForwards(profile.portForwards))
            if (rule.bindsBeyondLoopback() && !before.contains(rule))
                wide.append({static_cast<int>(profiles.size()), rule});
        profiles << profile;
    }
    if (!wide.isEmpty()) {
        QStringList rules;
        QStringList where;
        // Each rule is listed, but a host only once: two wide rules on one host give two rule
        // lines and a single name.
        for (const auto& [index, rule] : wide) {
            rules << formatPortForward(rule);
            if (!where.contains(profiles.at(index).host))
                where << profiles.at(index).host;
        }
        DialogSpec spec;
        spec.title = QStringLiteral("Listen beyond this computer?");
        spec.text = wideListenerWarning(rules, where.join(QStringLiteral(", ")));
        spec.buttons = {
            {QStringLiteral("Import without them"), false, DialogButton::Style::text},
            {QStringLiteral("Allow"), true, DialogButton::Style::danger},
        };
        const bool allowed = (co_await showStandardDialog(nav, std::move(spec))).toBool();
        // Nothing has been written yet, so stopping here leaves the saved hosts as they were.
        if (!self)
            co_return;
        if (!allowed) {
            // Takes out only the rules just asked about. The host's other forwards stay, including
            // wide ones it had before the import.
            for (const auto& [index, rule] : wide) {
                QList<PortForward> kept = parsePortForwards(profiles[index].portForwards);
                kept.removeAll(rule);
                profiles[index].portForwards = formatPortForwards(kept);
            }
        }
    }
    // Returns how many profiles were stored, which can be fewer than were chosen, and the message
    // uses that number.
    const int saved = co_await cubit->importProfiles(profiles);
    if (self)
        if (Navigator* n = Navigator::of(self))
            n->showSnackBar({saved == 1 ? QStringLiteral("1 host imported from ~/.ssh/config.")
                                        : QStringLiteral("%1 hosts imported from ~/.ssh/config.").arg(saved),
                             std::nullopt,
                             {},
                             {},
                             4000});
}

} // namespace tarvik
