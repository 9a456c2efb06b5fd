#include "features/terminal/presentation/terminal_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/abstract_platform_service.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"
#include "features/connections/data/connection_repository.h"
#include "features/logs/data/log_store.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/terminal_settings_store.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/terminal/presentation/host_key_dialog.h"
#include "features/terminal/presentation/status_pill.h"
#include "features/terminal/presentation/terminal_view.h"
#include "features/terminal/presentation/terminal_zoom_preview.h"

#include <QCheckBox>
#include <QPushButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
TerminalPage::ServiceFactory& factorySlot()
{
    static TerminalPage::ServiceFactory factory;
    return factory;
}
}

// Holds the terminal view: filling the space in auto mode, or a centred
// 80 × 60 box whose font is computed to fit in pc43 mode.
class TerminalViewport : public QWidget {
public:
    TerminalViewport(TerminalView* view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        m_view->setParent(this);
    }
    // With `now` false the new mode and font wait for the next geometry
    // change or relayout().
    void configure(TerminalScreenMode mode, double autoFontSize, bool now = true)
    {
        m_mode = mode;
        m_autoFont = autoFontSize;
        if (now)
            relayout();
    }


    // Font and geometry change first, then the grid once: the emulator and
    // the remote never see an intermediate size.
    void relayout()
    {
        if (m_mode == TerminalScreenMode::autoMode) {
            m_view->setFixedGrid(std::nullopt);
            if (m_view->fontSize() != m_autoFont)
                m_view->setFontSize(m_autoFont, false);
            m_view->setGeometry(rect());
            m_view->updateGrid();
            return;
        }
        const double font = computePc43FontSize(1.0, height(), width());
        m_view->setFixedGrid(QSize(80, 60));
        if (m_view->fontSize() != font)
            m_view->setFontSize(font, false);
        const QSizeF cell = measureCellSize(font);
        const QSize box(static_cast<int>(80 * cell.width() + 0.5), static_cast<int>(60 * cell.height() + 0.5));
        m_view->setGeometry(QRect(QPoint((width() - box.width()) / 2, (height() - box.height()) / 2), box));
        m_view->updateGrid();
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    TerminalView* m_view;
    TerminalScreenMode m_mode = TerminalScreenMode::autoMode;
    double m_autoFont = 14.0;
};

void TerminalPage::setServiceFactory(ServiceFactory factory)
{
    factorySlot() = std::move(factory);
}

TerminalPage::TerminalPage(ConnectionProfile profile, QWidget* parent)
    : QWidget(parent), m_profile(std::move(profile))
{
    setObjectName(QStringLiteral("TerminalPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Title bar: close (disconnect), host:port with the remote title below,
    // status pill.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 12, 6);
    row->setSpacing(8);
    QToolButton* close = makeIconButton(QStringLiteral("close"), QStringLiteral("Disconnect"), 20, bar);
    connect(close, &QToolButton::clicked, this, [this] { startDetached(disconnect()); });
    row->addWidget(close);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    // The saved name first: two hosts on one server must not look the same.
    m_title = new QLabel(m_profile.name.trimmed().isEmpty()
                             ? m_profile.username + QLatin1Char('@') + m_profile.host + QLatin1Char(':')
                                   + QString::number(m_profile.port)
                             : m_profile.name + QStringLiteral(" \u2014 ") + m_profile.username + QLatin1Char('@')
                                   + m_profile.host + QLatin1Char(':') + QString::number(m_profile.port),
                         bar);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("TerminalTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    m_subtitle = new QLabel(bar);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("TerminalRemoteTitle"));
    m_subtitle->setProperty("role", QStringLiteral("muted"));
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 11px;"));
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle->hide();
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    // Offered whenever the session has ended, lost or closed normally.
    m_reconnect = new QPushButton(QStringLiteral("Reconnect"), bar);
    m_reconnect->setObjectName(QStringLiteral("ReconnectButton"));
    m_reconnect->setProperty("variant", QStringLiteral("outlined"));
    m_reconnect->setToolTip(QStringLiteral("Open a new session to this host"));
    m_reconnect->hide();
    connect(m_reconnect, &QPushButton::clicked, this, [this] { startDetached(retry()); });
    row->addWidget(m_reconnect);
    m_pill = new StatusPill(bar);
    row->addWidget(m_pill);
    col->addWidget(bar);

    // Body: the error panel or the terminal.
    m_body = new QStackedWidget(this);
    auto* bodyHolder = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(bodyHolder);
    bodyLayout->setContentsMargins(8, 4, 8, 4);
    bodyLayout->addWidget(m_body);
    col->addWidget(bodyHolder, 1);

    // The terminal pane: the zoom preview (while zoom is on) above the view.
    auto* pane = new QWidget(m_body);
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(6);
    m_preview = new TerminalZoomPreview(emulator(), pane);
    m_preview->hide();
    paneLayout->addWidget(m_preview);
    m_viewport = new TerminalViewport(new TerminalView(emulator()), pane);
    paneLayout->addWidget(m_viewport, 1);
    m_body->addWidget(pane);

    auto* scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_errorPanel = new QWidget();
    m_errorPanel->setObjectName(QStringLiteral("ErrorPanel"));
    auto* ecol = new QVBoxLayout(m_errorPanel);
    ecol->setContentsMargins(24, 24, 24, 24);
    ecol->addStretch(1);
    ecol->addWidget(new MaterialIconWidget(QStringLiteral("error_outline"), 48, &AppColors::danger, m_errorPanel), 0,
                    Qt::AlignHCenter);
    ecol->addSpacing(12);
    m_errorLabel = new QLabel(m_errorPanel);
    m_errorLabel->setObjectName(QStringLiteral("TerminalError"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ecol->addWidget(m_errorLabel);
    ecol->addSpacing(16);
    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* retryButton = new GlyphPushButton(QStringLiteral("refresh"), QStringLiteral("Retry"), QStringLiteral("filled"),
                                            18, &AppColors::bg, m_errorPanel);
    retryButton->setObjectName(QStringLiteral("RetryButton"));
    connect(retryButton, &QPushButton::clicked, this, [this] { startDetached(retry()); });
    auto* closeButton = new QPushButton(QStringLiteral("Close"), m_errorPanel);
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    closeButton->setProperty("variant", QStringLiteral("text"));
    connect(closeButton, &QPushButton::clicked, this, [this] { startDetached(disconnect()); });
    actions->addWidget(retryButton);
    actions->addWidget(closeButton);
    actions->addStretch(1);
    ecol->addLayout(actions);
    ecol->addStretch(1);
    scroll->setWidget(m_errorPanel);
    m_body->addWidget(scroll);

    // Footer: who and where, and the zoom switch.
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("TerminalFooter"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setStyleSheet(QStringLiteral("#TerminalFooter { border-top: 1px solid %1; }").arg(AppColors::border().name()));
    auto* frow = new QHBoxLayout(footer);
    frow->setContentsMargins(12, 4, 8, 4);
    auto* who = new QLabel(m_profile.username + QLatin1Char('@') + m_profile.host, footer);
    who->setTextFormat(Qt::PlainText);
    who->setObjectName(QStringLiteral("TerminalUserHost"));
    who->setProperty("role", QStringLiteral("muted"));
    who->setStyleSheet(QStringLiteral("font-size: 12px;"));
    who->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    frow->addWidget(who, 1);
    m_zoomButton = makeIconButton(QStringLiteral("zoom_in"), QStringLiteral("Zoom terminal"), 20, footer);
    connect(m_zoomButton, &QToolButton::clicked, this, [this] { setZoom(!m_zoom); });
    frow->addWidget(m_zoomButton);
    col->addWidget(footer);

    applyFont();
    refreshBody();
    setFocusProxy(terminalView());
}

TerminalPage::~TerminalPage()
{
    // Subscriptions go first so the teardown shows no message; the close is
    // not waited for.
    for (const auto& c : m_subscriptions)
        QObject::disconnect(c);
    m_subscriptions.clear();
    if (RemotePtyService* service = m_service.data()) {
        m_service.clear();
        startDetached(service->close());
        service->deleteLater();
    }
}

TerminalEmulator* TerminalPage::emulator()
{
    if (!m_emulator) {
        m_emulator = std::make_unique<TerminalEmulator>(
            [this](const QByteArray& bytes) {
                if (m_state == PtyConnectionState::closed || m_state == PtyConnectionState::failed) {
                    inputWhileEnded();
                    return;
                }
                if (m_service)
                    m_service->writeBytes(bytes);
            },
            [this](int cols, int rows, int, int) {
                // Only a real change reaches an open session; while
                // connecting the size is sent once the shell is there.
                if (!m_service || m_state != PtyConnectionState::connected)
                    return;
                const PtySize size = ptySizeFor(cols, rows, m_terminalSettings.minCols, m_terminalSettings.minRows);
                if (size == m_ptySize)
                    return;
                m_ptySize = size;
                m_service->resize(size.columns, size.rows);
            },
            [this](const QString& title) {
                if (!title.isEmpty()) {
                    m_remoteTitle = title;
                    refreshTitle();
                }
            });
    }
    return m_emulator.get();
}

TerminalView* TerminalPage::terminalView() const
{
    return m_viewport ? m_viewport->findChild<TerminalView*>() : nullptr;
}

bool TerminalPage::isErrorPanelShown() const
{
    return m_body->currentIndex() == 1;
}

void TerminalPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // After the pending layout, so the first PTY size is the view's real one
    // rather than the emulator's initial 80 × 24.
    invokeLater(this, [this] {
        startDetached(connectSession());
        startDetached(loadSettings());
        terminalView()->setFocus(Qt::OtherFocusReason);
    });
}

PtySize TerminalPage::ptySize()
{
    if (m_terminalSettings.screenMode == TerminalScreenMode::pc43)
        return {80, 60};
    return ptySizeFor(emulator()->columns(), emulator()->visibleRows(), m_terminalSettings.minCols,
                      m_terminalSettings.minRows);
}

QCoro::Task<> TerminalPage::connectSession()
{
    QPointer<TerminalPage> self(this);
    co_await teardownService();
    if (!self)
        co_return;
    RemotePtyService* service = factorySlot() ? factorySlot()() : new SshPtyService();
    service->setParent(this);
    m_service = service;
    m_subscriptions << QObject::connect(service, &RemotePtyService::output, this, &TerminalPage::feedTerminal);
    m_subscriptions << QObject::connect(service, &RemotePtyService::stateChanged, this, &TerminalPage::onConnectionState);
    const PtySize size = ptySize();
    m_connectSize = size;
    QPointer<RemotePtyService> guard(service);
    std::optional<QString> failure;
    std::optional<CredentialPrompt::Kind> ask;
    bool authRefused = false;
    try {
        ConfirmHostKey confirm = [self](HostKeyQuestion q) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            bool answer = co_await self->confirmHostKey(q);
            co_return answer;
        };
        co_await service->connect(m_profile, size.columns, size.rows, confirm);
    } catch (const SshAuthError& e) {
        failure = tarvik::errorText(e);
        authRefused = true;
    } catch (const std::exception& e) {
        failure = tarvik::errorText(e);
    }
    // The screen may be gone by now (closed while connecting): nothing of it
    // is touched before this check.
    if (!self || !failure)
        co_return;
    if (authRefused && m_profile.authMethod == AuthMethod::password)
        ask = CredentialPrompt::Kind::password;
    else if (m_profile.authMethod == AuthMethod::privateKey
             && failure->contains(QLatin1String("Cannot load the private key")))
        ask = CredentialPrompt::Kind::passphrase;
    const std::optional<QString> described = guard ? guard->lastError() : std::nullopt;
    m_errorText = described ? *described : QStringLiteral("Connection failed: ") + *failure;
    refreshBody();
    // A refused or missing password (or an unreadable key) is asked for
    // here, as desktop SSH clients do; a wrong answer asks again.
    if (ask && !m_leaving)
        startDetached(askForCredential(*ask, *m_errorText));
}

QCoro::Task<> TerminalPage::askForCredential(CredentialPrompt::Kind kind, QString reason)
{
    Navigator* nav = Navigator::of(this);
    if (!nav || m_asking)
        co_return;
    m_asking = true;
    QPointer<TerminalPage> self(this);
    auto* prompt = new CredentialPrompt(kind, m_profile.username + QLatin1Char('@') + m_profile.host, reason);
    ModalOptions options;
    options.barrierDismissible = false;
    const QVariant answer = co_await nav->showDialog(prompt, options);
    if (!self)
        co_return;
    m_asking = false;
    if (!answer.isValid() || m_leaving)
        co_return;
    const QVariantMap map = answer.toMap();
    m_profile.password = map.value(QStringLiteral("secret")).toString();
    if (map.value(QStringLiteral("remember")).toBool() && m_profile.id
        && ServiceLocator::instance().isRegistered<ConnectionsCubit>()) {
        auto cubit = locate<ConnectionsCubit>();
        const bool saved = co_await cubit->save(m_profile);
        if (!self)
            co_return;
        if (!saved)
            if (Navigator* n = Navigator::of(self))
                n->showSnackBar({cubit->state().error.value_or(QStringLiteral("Could not save host")),
                                 AppColors::danger(), {}, {}, 6000});
    }
    co_await retry();
}

void TerminalPage::feedTerminal(const QByteArray& chunk)
{
    const QString text = m_decoder.add(chunk);
    if (text.isEmpty())
        return;
    emulator()->write(text);
    const QString plain = TerminalContext::stripAnsi(text);
    m_context.append(plain);
    // The saved-password watcher joins here, after the context.
}

void TerminalPage::setConnectionState(PtyConnectionState state)
{
    m_state = state;
    if (state != PtyConnectionState::closed)
        m_pill->setLost(false);
    m_pill->setState(state);
    const bool ended = state == PtyConnectionState::closed;
    m_reconnect->setVisible(ended);
    if (TerminalView* view = terminalView())
        view->setSessionActive(state == PtyConnectionState::connected);
    refreshBody();
}

void TerminalPage::showConnectionLost()
{
    const QString hostPort = m_profile.host + QLatin1Char(':') + QString::number(m_profile.port);
    if (ServiceLocator::instance().isRegistered<LogStore>())
        locate<LogStore>()->warning(QStringLiteral("SSH connection to %1 lost: %2").arg(hostPort, *m_lostReason),
                                    QStringLiteral("SSH"),
                                    QStringLiteral("User: %1").arg(m_profile.username));
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    QPointer<TerminalPage> self(this);
    nav->showSnackBar({QStringLiteral("Connection lost: %1.").arg(*m_lostReason), AppColors::danger(),
                       QStringLiteral("Reconnect"),
                       [self] {
                           if (self)
                               startDetached(self->retry());
                       },
                       10000});
}

void TerminalPage::inputWhileEnded()
{
    // Typing into an ended session reaches nobody: say so (at most every
    // few seconds while the user keeps typing) instead of dropping it.
    if (m_endedNotice.isValid() && m_endedNotice.elapsed() < 3000)
        return;
    m_endedNotice.start();
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    QPointer<TerminalPage> self(this);
    nav->showSnackBar({QStringLiteral("The session has ended: what you type is not sent."), std::nullopt,
                       QStringLiteral("Reconnect"),
                       [self] {
                           if (self)
                               startDetached(self->retry());
                       },
                       5000});
}

void TerminalPage::onConnectionState(PtyConnectionState state)
{
    switch (state) {
    case PtyConnectionState::idle: break;
    case PtyConnectionState::connecting: setConnectionState(state); break;
    case PtyConnectionState::connected: {
        m_everConnected = true;
        setConnectionState(state);
        // Resizes while connecting were dropped by the service: the PTY gets
        // the view's size now if it changed since connect.
        const PtySize now = ptySize();
        m_ptySize = now;
        if (m_service && !(now == m_connectSize))
            m_service->resize(now.columns, now.rows);
        break;
    }
    case PtyConnectionState::closed: {
        m_lostReason = m_service ? m_service->lostReason() : std::nullopt;
        m_pill->setLost(m_lostReason.has_value());
        setConnectionState(state);
        if (m_userDisconnect)
            break;
        if (m_lostReason)
            showConnectionLost();
        else
            showNowClosed();
        break;
    }
    case PtyConnectionState::failed: {
        const std::optional<QString> described = m_service ? m_service->lastError() : std::nullopt;
        m_errorText = described.value_or(QStringLiteral("Connection failed"));
        setConnectionState(state);
        break;
    }
    }
}

void TerminalPage::showNowClosed()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    const QString text = m_remoteTitle.isEmpty() ? QStringLiteral("Connection closed.")
                                                 : QStringLiteral("Connection closed (") + m_remoteTitle + QStringLiteral(").");
    QPointer<Navigator> guard(nav);
    nav->showSnackBar({text, std::nullopt, QStringLiteral("OK"), [guard] {
                           if (guard)
                               guard->hideSnackBar();
                       },
                       4000});
}

QCoro::Task<bool> TerminalPage::confirmHostKey(HostKeyQuestion question)
{
    Navigator* nav = Navigator::of(this);
    if (!nav || !isVisible())
        co_return false;
    QPointer<TerminalPage> self(this);
    auto* dialog = new HostKeyDialog(question);
    QPointer<HostKeyDialog> dialogGuard(dialog);
    bool remember = true;
    QObject::connect(dialog->rememberBox(), &QCheckBox::toggled, dialog, [&remember](bool on) { remember = on; });
    ModalOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = true; // back answers false
    const QVariant answer = co_await nav->showDialog(dialog, options);
    const bool trust = answer.isValid() && answer.toBool();
    // A trust decision always leaves a record: which host, which key, and
    // for a changed key the one it replaces.
    if (ServiceLocator::instance().isRegistered<LogStore>()) {
        auto log = locate<LogStore>();
        QString details = QStringLiteral("New fingerprint: %1\nSHA256: %2").arg(question.fingerprint, question.sha256);
        if (question.expectedFingerprint)
            details = QStringLiteral("Previous fingerprint: %1\n").arg(*question.expectedFingerprint) + details;
        if (!trust)
            log->info(QStringLiteral("Host key of %1 refused").arg(question.hostPort), QStringLiteral("SECURITY"));
        else if (question.isMismatch)
            log->warning(QStringLiteral("Changed host key of %1 accepted").arg(question.hostPort),
                         QStringLiteral("SECURITY"), details);
        else
            log->warning(QStringLiteral("Host key of %1 trusted on first use").arg(question.hostPort),
                         QStringLiteral("SECURITY"), details);
    }
    if (trust && remember && ServiceLocator::instance().isRegistered<ConnectionRepository>()) {
        try {
            co_await locate<ConnectionRepository>()->saveHostKey(question.hostPort, question.fingerprint);
        } catch (const std::exception& e) {
            // Trusted for this session only: the user is told, and the log
            // keeps the decision that could not be stored.
            const QString reason = tarvik::errorText(e);
            if (ServiceLocator::instance().isRegistered<LogStore>())
                locate<LogStore>()->error(QStringLiteral("Could not save the host key of %1").arg(question.hostPort),
                                          QStringLiteral("SECURITY"),
                                          QStringLiteral("Fingerprint: %1\nReason: %2").arg(question.fingerprint, reason));
            if (self) {
                if (Navigator* n = Navigator::of(self))
                    n->showSnackBar({QStringLiteral("The host key could not be saved (%1): it is trusted for this "
                                                    "session only, and you will be asked again next time.")
                                         .arg(reason),
                                     AppColors::danger(), QStringLiteral("OK"), {}, 8000});
            }
        }
    }
    co_return trust;
}

QCoro::Task<> TerminalPage::retry()
{
    // A notice about the previous attempt no longer speaks of what is shown.
    if (Navigator* nav = Navigator::of(this))
        nav->hideSnackBar();
    m_errorText.reset();
    setConnectionState(PtyConnectionState::connecting);
    m_context.clear();
    co_await connectSession();
}

QCoro::Task<> TerminalPage::teardownService()
{
    for (const auto& c : m_subscriptions)
        QObject::disconnect(c);
    m_subscriptions.clear();
    RemotePtyService* service = m_service.data();
    m_service.clear();
    if (!service)
        co_return;
    QPointer<RemotePtyService> guard(service);
    co_await service->close();
    if (guard)
        guard->deleteLater();
}

QCoro::Task<> TerminalPage::disconnect()
{
    if (m_leaving)
        co_return;
    m_leaving = true;
    m_userDisconnect = true;
    QPointer<TerminalPage> self(this);
    co_await teardownService();
    if (!self)
        co_return;
    // A screen that only ever showed a failed connect had no session to
    // close: the hosts screen then says nothing.
    const bool hadSession = m_everConnected || !isErrorPanelShown();
    if (Navigator* nav = Navigator::of(this))
        nav->pop(this, hadSession);
}

bool TerminalPage::handleBack()
{
    startDetached(disconnect());
    return true;
}

QCoro::Task<> TerminalPage::loadSettings()
{
    QPointer<TerminalPage> self(this);
    auto& locator = ServiceLocator::instance();
    TerminalSettings terminal;
    SecuritySettings security = SecuritySettings::defaults;
    try {
        if (locator.isRegistered<TerminalSettingsStore>())
            terminal = co_await locate<TerminalSettingsStore>()->load();
        if (locator.isRegistered<SecuritySettingsStore>())
            security = co_await locate<SecuritySettingsStore>()->load();
    } catch (const std::exception&) {
        // Unreachable preferences: the defaults stay.
    }
    if (!self)
        co_return;
    m_terminalSettings = terminal;
    m_securitySettings = security;
    applyFont();
    emit settingsLoaded();
}

void TerminalPage::setZoom(bool on)
{
    m_zoom = on;
    m_zoomButton->setToolTip(on ? QStringLiteral("Exit terminal zoom") : QStringLiteral("Zoom terminal"));
    m_zoomButton->setIcon(materialIcon(on ? QStringLiteral("zoom_out") : QStringLiteral("zoom_in"), AppColors::textMuted()));
    // The new font and the room the preview takes are applied together, so
    // the grid (and the remote) change once.
    const double base = m_terminalSettings.fontSize;
    m_viewport->configure(m_terminalSettings.screenMode, on ? zoomedFontSize(base) : base, false);
    m_preview->setVisible(on);
    if (QLayout* pane = m_preview->parentWidget()->layout())
        pane->activate();
    m_viewport->relayout();
}

void TerminalPage::applyFont()
{
    const double base = m_terminalSettings.fontSize;
    m_viewport->configure(m_terminalSettings.screenMode, m_zoom ? zoomedFontSize(base) : base);
}

void TerminalPage::refreshTitle()
{
    m_subtitle->setText(m_remoteTitle);
    m_subtitle->setVisible(!m_remoteTitle.isEmpty());
}

void TerminalPage::refreshBody()
{
    const bool error = m_errorText && m_state != PtyConnectionState::connected;
    if (error)
        m_errorLabel->setText(*m_errorText);
    m_body->setCurrentIndex(error ? 1 : 0);
}

} // namespace tarvik
