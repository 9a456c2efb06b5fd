/*
 * Shows one terminal session: title bar, terminal or error panel, assistant dock, on-screen
 * keyboard and footer, all created and wired in build(). Signals of the session update the
 * display, while typing, pastes and menu choices go to its emulator. The first show connects an
 * idle session, after layout, so that the grid has been measured. Questions to the user are
 * coroutines that suspend while a dialog or sheet is open; the page can be destroyed meanwhile, so
 * those that use it afterwards hold a QPointer and check it first. The flags m_asking,
 * m_passwordOfferOpen and m_leaving keep such flows from overlapping.
 */
#include "features/terminal/presentation/terminal_page.h"

#include "features/connections/domain/jump_hosts.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "core/platform/abstract_platform_service.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/in_window_menu.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"
#include "core/util/control_characters.h"
#include "core/util/known_secrets.h"
#include "features/security/data/app_lock_controller.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/commands_sheet.h"
#include "features/terminal/presentation/forwards_sheet.h"
#include "features/terminal/presentation/credential_prompt.h"
#include "features/terminal/presentation/host_key_dialog.h"
#include "features/terminal/presentation/server_prompts_dialog.h"
#include "features/terminal/presentation/password_insert_sheet.h"
#include "features/terminal/presentation/status_pill.h"
#include "features/terminal/presentation/terminal_metrics.h"
#include "features/terminal/presentation/terminal_search_bar.h"
#include "features/terminal/presentation/terminal_view.h"
#include "features/terminal/presentation/terminal_zoom_preview.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoroTimer>
#include <QDebug>
#include <QHBoxLayout>
#include <QInputDevice>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QApplication>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarvik {

// Holds the terminal view: filling the space in auto mode, or a centred
// 80 × 60 box whose font is computed to fit in pc43 mode.
class TerminalViewport : public QWidget {
public:
    // The view becomes a child of this widget, which is how TerminalPage::terminalView() finds it.
    TerminalViewport(TerminalView* view, QWidget* parent) : QWidget(parent), m_view(view) { m_view->setParent(this); }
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
        // Here the font is given and the grid follows from the space. The fixed grid is lifted
        // first, in case pc43 mode had set one.
        if (m_mode == TerminalScreenMode::autoMode) {
            m_view->setFixedGrid(std::nullopt);
            if (m_view->fontSize() != m_autoFont)
                m_view->setFontSize(m_autoFont, false);
            m_view->setGeometry(rect());
            m_view->updateGrid();
            return;
        }
        // Here the grid is given and the font follows. With a cell of 8.4 × 16.8 at size 14 and a
        // viewport of 1000 × 700, the width would allow a factor of 1.49 and the height 0.69, so
        // the font is about 9.7.
        const double font = computePc43FontSize(1.0, height(), width());
        m_view->setFixedGrid(QSize(80, 60));
        if (m_view->fontSize() != font)
            m_view->setFontSize(font, false);
        const QSizeF cell = measureCellSize(font);
        // The box is measured at the font actually chosen. At the lower limit of 6 it can be
        // larger than the viewport: 60 rows need 432 pixels, so in a height of 300 the box starts
        // at y = -66 and is cut equally at top and bottom.
        const QSize box(static_cast<int>(std::lround(80 * cell.width())),
                        static_cast<int>(std::lround(60 * cell.height())));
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

// This page creates the session as its child and owns it: disconnect() ends it and then leaves the
// page.
TerminalPage::TerminalPage(ConnectionProfile profile, TerminalSessionServices services, TerminalAssistant assistant,
                           QWidget* parent)
    : QWidget(parent),
      m_session(new TerminalSession(std::move(profile), std::move(services), this)),
      m_ownsSession(true),
      m_assistant(std::move(assistant))
{
    build();
}

// The session belongs to the caller and must stay alive while the page uses it. disconnect() then
// only emits closeRequested().
TerminalPage::TerminalPage(TerminalSession* session, TerminalAssistant assistant, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_ownsSession(false),
      m_assistant(std::move(assistant))
{
    build();
}

// Called once, at the end of either constructor, since it reads m_session and m_assistant. The
// order inside matters too: terminalView() gives null until m_viewport exists, so everything that
// uses the view comes after that.
void TerminalPage::build()
{
    // The style sheet in setBroadcastMarker() selects the page by this name, which keeps its
    // border off the child widgets.
    setObjectName(QStringLiteral("TerminalPage"));
    const ConnectionProfile& shown = m_session->profile();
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
    // disconnect() is this class's coroutine and hides QObject::disconnect(), so a slot has to
    // start it detached.
    connect(close, &QToolButton::clicked, this, [this] { startDetached(disconnect()); });
    row->addWidget(close);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    // The saved name first: two hosts on one server must not look the same.
    const QString userHost = shown.username + QLatin1Char('@') + shown.host + QLatin1Char(':')
        + QString::number(shown.port);
    // A profile named "db" is shown as "db — user@host:22"; with a blank name only the second part
    // remains.
    const QString titleText =
        singleLineText(shown.name.trimmed().isEmpty() ? userHost : shown.name + QStringLiteral(" \u2014 ") + userHost);
    m_title = new QLabel(titleText, bar);
    // The window's title follows the page on top: the same words.
    setWindowTitle(titleText);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("TerminalTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    m_subtitle = new QLabel(bar);
    // The remote side chooses this text. A label left to detect the format itself would render
    // markup found in it.
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("TerminalRemoteTitle"));
    m_subtitle->setProperty("role", QStringLiteral("muted"));
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 11px;"));
    // A long remote title must not raise the minimum width of the window, so its size hint is
    // ignored.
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
    // The body and, while open, the assistant dock beside or below it.
    auto* middle = new QWidget(this);
    // The direction is only a start value: placeAiDock() sets it whenever a dock is open. The body
    // alone has a stretch factor, so it takes all the room the dock leaves.
    m_middle = new QBoxLayout(QBoxLayout::LeftToRight, middle);
    m_middle->setContentsMargins(0, 0, 0, 0);
    m_middle->setSpacing(0);
    m_middle->addWidget(bodyHolder, 1);
    col->addWidget(middle, 1);

    // The terminal pane: the zoom preview (while zoom is on) above the view.
    auto* pane = new QWidget(m_body);
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(6);
    m_preview = new TerminalZoomPreview(emulator(), pane);
    m_preview->hide();
    paneLayout->addWidget(m_preview);
    // Created without a parent because the search bar needs the view before the viewport, which
    // adopts it a few lines below, exists.
    auto* view = new TerminalView(emulator());
    m_search = new TerminalSearchBar(emulator(), view, pane);
    paneLayout->addWidget(m_search);
    m_viewport = new TerminalViewport(view, pane);
    paneLayout->addWidget(m_viewport, 1);
    // The terminal pane must be added first: refreshBody() and isErrorPanelShown() take index 0 as
    // the terminal and index 1 as the error panel.
    m_body->addWidget(pane);

    // A long error in a low window can be scrolled. The resizable content follows the width, which
    // the label's word wrap depends on.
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
    auto* retryButton = new GlyphPushButton(QStringLiteral("refresh"), QStringLiteral("Retry"),
                                            QStringLiteral("filled"), 18, &AppColors::bg, m_errorPanel);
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
    footer->setStyleSheet(
        QStringLiteral("#TerminalFooter { border-top: 1px solid %1; }").arg(AppColors::border().name()));
    auto* frow = new QHBoxLayout(footer);
    frow->setContentsMargins(12, 4, 8, 4);
    // The chain a session goes through is part of where it is.
    const QString via = describeJumpHosts(shown.jumpHosts);
    auto* who = new ElidedLabel(shown.username + QLatin1Char('@') + shown.host
                                    + (via.isEmpty() ? QString() : QLatin1Char(' ') + via),
                                footer);
    who->setObjectName(QStringLiteral("TerminalUserHost"));
    who->setProperty("role", QStringLiteral("muted"));
    who->setStyleSheet(QStringLiteral("font-size: 12px;"));
    who->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    frow->addWidget(who, 1);
    // Replaces the plain tooltip with one that also names the keys, written the way the platform
    // writes them.
    const auto withShortcut = [](QToolButton* b, const QString& what, const QKeySequence& keys) {
        b->setToolTip(QStringLiteral("%1 (%2)").arg(what, keys.toString(QKeySequence::NativeText)));
    };
    QToolButton* keyboard = makeIconButton(QStringLiteral("keyboard"), QStringLiteral("Terminal keyboard"), 20, footer);
    keyboard->setObjectName(QStringLiteral("KeyboardButton"));
    withShortcut(keyboard, QStringLiteral("Terminal keyboard"), keyboardShortcut());
    connect(keyboard, &QToolButton::clicked, this, [this] { startDetached(toggleKeyboard()); });
    frow->addWidget(keyboard);
    QToolButton* commands =
        makeIconButton(QStringLiteral("content_paste_go"), QStringLiteral("Frequent commands"), 20, footer);
    commands->setObjectName(QStringLiteral("FrequentCommandsButton"));
    withShortcut(commands, QStringLiteral("Frequent commands"), commandsShortcut());
    connect(commands, &QToolButton::clicked, this, [this] { startDetached(openCommandsSheet()); });
    frow->addWidget(commands);
    QToolButton* forwards = makeIconButton(QStringLiteral("swap_horiz"), QStringLiteral("Port forwards"), 20, footer);
    forwards->setObjectName(QStringLiteral("ForwardsButton"));
    withShortcut(forwards, QStringLiteral("Port forwards"), forwardsShortcut());
    connect(forwards, &QToolButton::clicked, this, [this] { startDetached(openForwardsSheet()); });
    frow->addWidget(forwards);
    m_zoomButton = makeIconButton(QStringLiteral("zoom_in"), QStringLiteral("Zoom terminal"), 20, footer);
    withShortcut(m_zoomButton, QStringLiteral("Zoom terminal"), zoomShortcut());
    connect(m_zoomButton, &QToolButton::clicked, this, [this] { setZoom(!m_zoom); });
    frow->addWidget(m_zoomButton);
    // The same actions from the keyboard, wherever the focus is on this
    // screen (the terminal view lets these keys through).
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        // Limited to this page and its children. With the window-wide default, two pages in one
        // window would both claim the same keys, and Qt would treat the press as ambiguous and
        // activate neither action.
        auto* sc = new QShortcut(keys, this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, [action = std::move(action)] { action(); });
    };
    shortcut(keyboardShortcut(), [this] { startDetached(toggleKeyboard()); });
    shortcut(commandsShortcut(), [this] { startDetached(openCommandsSheet()); });
    shortcut(zoomShortcut(), [this] { setZoom(!m_zoom); });
    shortcut(forwardsShortcut(), [this] { startDetached(openForwardsSheet()); });
    // A shortcut created here has to be in this list as well, because the terminal view lets only
    // listed keys through. The entries that are not named here are appended beside their
    // shortcut() calls.
    QList<QKeySequence> appShortcuts = {keyboardShortcut(), commandsShortcut(), zoomShortcut(), forwardsShortcut(),
                                        fontSmallerShortcut(), fontResetShortcut()};
    for (const QKeySequence& keys : fontLargerShortcuts()) {
        shortcut(keys, [this] { changeFontSize(1); });
        appShortcuts << keys;
    }
    shortcut(searchShortcut(), [this] { m_search->open(); });
    appShortcuts << searchShortcut();
    shortcut(fontSmallerShortcut(), [this] { changeFontSize(-1); });
    shortcut(fontResetShortcut(), [this] { changeFontSize(0); });
    // Without an assistant its keys are not listed, so the view does not give them up for an
    // action that does not exist.
    if (m_assistant.makeChip) {
        shortcut(assistantShortcut(), [this] { toggleAiDock(); });
        appShortcuts << assistantShortcut();
    }
    // Kept so that addAppShortcuts() can extend the list and hand the whole of it to the view
    // again.
    m_appShortcuts = appShortcuts;
    // The bell, as the settings say: a flash or the desktop's beep, and a
    // window not in front asks for attention.
    connect(emulator(), &TerminalEmulator::bell, this, [this] {
        // Read at every bell, so a changed setting applies at once. With the bell off the function
        // ends here, and the request for attention below is skipped too.
        const TerminalBell bell = m_session->terminalSettings().bell;
        if (bell == TerminalBell::off)
            return;
        if (bell == TerminalBell::visual) {
            if (TerminalView* view = terminalView(); view && view->isVisible())
                view->flashBell();
        } else {
            QApplication::beep();
        }
        if (QWidget* w = window(); w && !w->isActiveWindow())
            QApplication::alert(w);
    });
    if (TerminalView* view = terminalView()) {
        view->setAppShortcuts(appShortcuts);
        connect(view, &TerminalView::contextMenuRequested, this,
                [this](QPoint at) { startDetached(openContextMenu(at)); });
    }
    if (m_assistant.makeChip) {
        // The chip is built by code outside this page and keeps both callbacks, so they hold a
        // guarded pointer rather than the page itself.
        QPointer<TerminalPage> guard(this);
        m_chip = m_assistant.makeChip(
            [guard] {
                if (guard)
                    guard->toggleAiDock();
            },
            [guard] { return guard && guard->m_dockOpen; });
        m_chip->setParent(footer);
        frow->addWidget(m_chip);
    }
    // The on-screen keyboard's place, between the terminal and the footer.
    m_oskSlot = new QWidget(this);
    m_oskSlot->setObjectName(QStringLiteral("OskSlot"));
    auto* oskLayout = new QVBoxLayout(m_oskSlot);
    oskLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(m_oskSlot);
    // A guess from the device until the settings are loaded; a stored choice then replaces it. The
    // slot stays empty until placeOsk() runs.
    m_useTerminalOsk = defaultOskOn();
    col->addWidget(footer);

    QPointer<TerminalPage> self(this);
    // A question that arrives after the page is gone is answered with a refusal that is not
    // remembered. After the await only the local answer is read: captures live in the lambda
    // object, not in the coroutine frame, and need not exist any more by then.
    m_session->setHostKeyAsker([self](HostKeyQuestion q) -> QCoro::Task<HostKeyAnswer> {
        if (!self)
            co_return HostKeyAnswer{false, false};
        const HostKeyAnswer answer = co_await self->askHostKey(std::move(q));
        co_return answer;
    });
    // Without a page the result stays empty, the same as when the user cancels.
    m_session->setPromptAsker([self](ServerPrompts q) -> QCoro::Task<std::optional<QStringList>> {
        std::optional<QStringList> answers;
        if (self)
            answers = co_await self->askServerPrompts(std::move(q));
        co_return answers;
    });
    connect(m_session, &TerminalSession::stateChanged, this, &TerminalPage::onState);
    connect(m_session, &TerminalSession::textReceived, this, &TerminalPage::watchForPasswordPrompt);
    connect(m_session, &TerminalSession::errorChanged, this, &TerminalPage::refreshBody);
    connect(m_session, &TerminalSession::titleChanged, this, &TerminalPage::refreshTitle);
    connect(m_session, &TerminalSession::settingsLoaded, this, [this] {
        // No stored value means the user never chose, and the device decides again. The keyboard
        // and the font are applied before the signal goes out, so listeners find the page already
        // up to date.
        m_useTerminalOsk = m_session->terminalSettings().terminalKeyboardOn.value_or(defaultOskOn());
        placeOsk();
        applyFont();
        emit settingsLoaded();
    });
    connect(m_session, &TerminalSession::connectionLost, this, &TerminalPage::showConnectionLost);
    connect(m_session, &TerminalSession::remoteClosed, this, &TerminalPage::showNowClosed);
    connect(m_session, &TerminalSession::inputWhileEnded, this, &TerminalPage::inputWhileEnded);
    connect(m_session, &TerminalSession::credentialNeeded, this, [this](CredentialKind kind, const QString& reason) {
        // A page that is already leaving must not open a prompt for a connection being ended.
        if (!m_leaving)
            startDetached(askForCredential(kind, reason));
    });
    connect(m_session, &TerminalSession::hostKeySaveFailed, this, [this](const QString& reason) {
        showSnack(QStringLiteral("The host key could not be saved (%1): it is trusted for this session only, and "
                                 "you will be asked again next time.")
                      .arg(reason),
                  8000, QStringLiteral("OK"));
    });
    connect(m_session, &TerminalSession::profileSaveFailed, this,
            [this](const QString& error) { showSnack(error, 6000); });

    // Applies the settings the session holds at this moment, so the view has a font and a grid
    // before the first show. The settingsLoaded handler does it again with the loaded ones.
    applyFont();
    refreshBody();
    // Giving focus to the page gives it to the terminal.
    setFocusProxy(terminalView());
}

TerminalPage::~TerminalPage() = default;

// Only tells the view to let these keys through. The shortcuts themselves must be created by the
// caller.
void TerminalPage::addAppShortcuts(const QList<QKeySequence>& shortcuts)
{
    m_appShortcuts += shortcuts;
    if (TerminalView* view = terminalView())
        view->setAppShortcuts(m_appShortcuts);
}

// Returns early when nothing changes, since setting a style sheet makes Qt restyle the page and
// its children.
void TerminalPage::setBroadcastMarker(bool on)
{
    if (m_broadcastMarker == on)
        return;
    m_broadcastMarker = on;
    // A receiving pane is framed in the warning colour and says so.
    setStyleSheet(on ? QStringLiteral("#TerminalPage { border: 2px solid %1; }").arg(AppColors::warning().name())
                     : QString());
    // The border comes from the style sheet, and a QWidget subclass draws that only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, on);
    m_pill->setToolTip(on ? QStringLiteral("Broadcast: what you type here goes to every pane of this tab")
                          : QString());
    refreshTitle();
}

// Looks the view up among the viewport's children on each call; null before build() has created
// the viewport.
TerminalView* TerminalPage::terminalView() const
{
    return m_viewport ? m_viewport->findChild<TerminalView*>() : nullptr;
}

bool TerminalPage::isErrorPanelShown() const
{
    return m_body->currentIndex() == 1;
}

// Only the first show does anything here. Showing the page again, as when a tab is switched back,
// leaves the session and the focus alone.
void TerminalPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set before the deferred call, so a second show that comes before it runs cannot start the
    // session twice.
    m_started = true;
    // After the pending layout, so the first PTY size is the view's real one
    // rather than the emulator's initial 80 × 24.
    invokeLater(this, [this] {
        // A session shown for the first time starts; one that a workspace
        // already runs (shown again, or in a new pane) goes on as it is.
        if (m_session->state() == PtyConnectionState::idle)
            startDetached(m_session->connect());
        // Runs beside the connection attempt without waiting for it, so the settings may arrive
        // before or after the session is up.
        startDetached(m_session->loadSettings());
        terminalView()->setFocus(Qt::OtherFocusReason);
    });
}

// Asks for a password or passphrase and tries again with it. Only one prompt is open at a time: a
// request that comes while m_asking is set is dropped, as is one on a page with no navigator.
QCoro::Task<> TerminalPage::askForCredential(CredentialKind kind, QString reason)
{
    Navigator* nav = Navigator::of(this);
    if (!nav || m_asking)
        co_return;
    m_asking = true;
    QPointer<TerminalPage> self(this);
    // This reference is used only before the await; nothing below relies on the profile staying as
    // it was.
    const ConnectionProfile& profile = m_session->profile();
    auto* prompt = new CredentialPrompt(kind == CredentialKind::password ? CredentialPrompt::Kind::password
                                                                         : CredentialPrompt::Kind::passphrase,
                                        profile.username + QLatin1Char('@') + profile.host, reason);
    ModalOptions options;
    // A click beside the dialog does not close it, so a half-typed secret is not lost to a stray
    // tap.
    options.barrierDismissible = false;
    const QVariant answer = co_await nav->showDialog(prompt, options);
    if (!self)
        co_return;
    m_asking = false;
    // An invalid answer means the prompt was cancelled: no new attempt is made.
    if (!answer.isValid() || m_leaving)
        co_return;
    const QVariantMap map = answer.toMap();
    hideSnackOfPreviousAttempt();
    co_await m_session->retryWithCredential(map.value(QStringLiteral("secret")).toString(),
                                            map.value(QStringLiteral("remember")).toBool());
}

void TerminalPage::onState(PtyConnectionState state)
{
    // Closed covers both a lost connection and a normal end. Only the first has a lost reason,
    // which decides how the pill shows it, while Reconnect is offered for both.
    const bool ended = state == PtyConnectionState::closed;
    m_pill->setLost(ended && m_session->lostReason().has_value());
    m_pill->setState(state);
    m_reconnect->setVisible(ended);
    if (TerminalView* view = terminalView())
        view->setSessionActive(state == PtyConnectionState::connected);
    refreshBody();
}

// Always in the danger colour. Without a navigator above the page the message is dropped.
void TerminalPage::showSnack(const QString& text, int ms, const QString& action)
{
    if (Navigator* nav = Navigator::of(this))
        nav->showSnackBar({text, AppColors::danger(), action, {}, ms});
}

void TerminalPage::showConnectionLost(const QString& reason)
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    // The navigator holds the snack bar and its action for ten seconds, in which the page may be
    // closed, so the action checks the pointer first.
    QPointer<TerminalPage> self(this);
    nav->showSnackBar({QStringLiteral("Connection lost: %1.").arg(reason), AppColors::danger(),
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
    // An unstarted timer is invalid, so the first key always gives a notice. For keys at 0, 1 and
    // 3.2 seconds, the first and the last are answered.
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

void TerminalPage::showNowClosed()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    const QString title = m_session->remoteTitle();
    const QString text = title.isEmpty() ? QStringLiteral("Connection closed.")
                                         : QStringLiteral("Connection closed (") + title + QStringLiteral(").");
    // The action uses only the navigator, so that is what it guards; the notice works even when
    // the page has gone.
    QPointer<Navigator> guard(nav);
    nav->showSnackBar({text, std::nullopt, QStringLiteral("OK"),
                       [guard] {
                           if (guard)
                               guard->hideSnackBar();
                       },
                       4000});
}

// Resolves to trusted only when the user accepts in the dialog. A page that is hidden or has no
// navigator refuses at once, rather than asking about a session the user is not looking at.
QCoro::Task<HostKeyAnswer> TerminalPage::askHostKey(HostKeyQuestion question)
{
    Navigator* nav = Navigator::of(this);
    if (!nav || !isVisible())
        co_return HostKeyAnswer{false, false};
    auto* dialog = new HostKeyDialog(question);
    // Shared between this coroutine and the checkbox handler, because the dialog may be destroyed
    // by the time the answer arrives. If the box is never touched, the value stays true.
    auto remember = std::make_shared<bool>(true);
    QObject::connect(dialog->rememberBox(), &QCheckBox::toggled, dialog, [remember](bool on) { *remember = on; });
    ModalOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = true; // back answers false
    const QVariant answer = co_await nav->showDialog(dialog, options);
    // A dismissed dialog gives an invalid answer, which counts as no. The remember flag is passed
    // on in either case, so the receiver has to look at the acceptance first.
    co_return HostKeyAnswer{answer.isValid() && answer.toBool(), *remember};
}

QCoro::Task<std::optional<QStringList>> TerminalPage::askServerPrompts(ServerPrompts question)
{
    std::optional<QStringList> answers;
    Navigator* nav = Navigator::of(this);
    if (!nav || m_leaving)
        co_return answers;
    auto* dialog = new ServerPromptsDialog(question);
    ModalOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = true; // cancels
    const QVariant answer = co_await nav->showDialog(dialog, options);
    // No value means cancelled. That differs from a list of empty strings, which are answers the
    // user confirmed.
    if (!answer.isValid())
        co_return answers;
    answers = answer.toStringList();
    // What was typed hidden is a secret from here on: kept out of the log
    // and every message.
    for (qsizetype i = 0; i < answers->size() && i < question.prompts.size(); ++i)
        if (!question.prompts[i].echo)
            KnownSecrets::remember(answers->at(i), QStringLiteral("server answer"));
    // Index i of the answers belongs to prompt i, which is why the loop above stops at the shorter
    // of the two lists.
    co_return answers;
}

void TerminalPage::hideSnackOfPreviousAttempt()
{
    if (Navigator* nav = Navigator::of(this))
        nav->hideSnackBar();
}

void TerminalPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The dock's side and extent depend on the page's size, so they are worked out again on each
    // resize. This also settles the on-screen keyboard, which gives way to a dock below the
    // terminal.
    placeAiDock();
}

// m_dockOpen is the wish and placeAiDock() carries it out. The chip reads the flag through its
// callback and gets no signal, so it has to be repainted by hand.
void TerminalPage::toggleAiDock()
{
    m_dockOpen = !m_dockOpen;
    placeAiDock();
    if (m_chip)
        m_chip->update();
}

// Brings the dock in line with m_dockOpen and the page's size. It can be called at any time: an
// existing dock is only moved and resized, and a closed one is deleted.
void TerminalPage::placeAiDock()
{
    if (!m_dockOpen || !m_assistant.makeDock) {
        delete m_dock.data();
        placeOsk();
        return;
    }
    const AssistantDockPlacement placement = assistantDockPlacement(size());
    // Moving between beside and below keeps the dock: a request it is
    // waiting for (an answer still being written on the device) goes on.
    m_dockPlacement = placement;
    if (!m_dock) {
        QPointer<TerminalPage> guard(this);
        AssistantDockRequest request;
        request.session = m_session;
        request.insert = [guard](const QString& text) {
            if (guard)
                guard->insertText(text);
        };
        request.run = [guard](const QString& text) {
            if (guard)
                guard->runText(text);
        };
        // Outside bracketed paste mode a pasted line break acts like Enter: inserting "ls\npwd"
        // would run ls at once and leave pwd on the prompt. The dock can ask this before it
        // inserts.
        request.insertWouldRun = [guard](const QString& text) {
            return guard && !guard->emulator()->bracketedPasteMode() && text.contains(QLatin1Char('\n'));
        };
        // Closing goes through a toggle, so it first checks that the dock is open; a late second
        // call would otherwise open it again.
        request.close = [guard] {
            if (guard && guard->m_dockOpen)
                guard->toggleAiDock();
        };
        m_dock = m_assistant.makeDock(request);
        m_middle->addWidget(m_dock);
    }
    m_middle->setDirection(placement.beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // A fixed size sets both the minimum and the maximum. The limits of the other direction are
    // lifted first, or a dock that moves from below to beside would keep its old height.
    if (placement.beside) {
        m_dock->setMinimumHeight(0);
        m_dock->setMaximumHeight(QWIDGETSIZE_MAX);
        m_dock->setFixedWidth(placement.extent);
    } else {
        m_dock->setMinimumWidth(0);
        m_dock->setMaximumWidth(QWIDGETSIZE_MAX);
        m_dock->setFixedHeight(placement.extent);
    }
    // Comes last, because it reads m_dock and m_dockPlacement, which were settled above.
    placeOsk();
}

bool TerminalPage::defaultOskOn()
{
    // On where a touch screen is the way in: the platform says so, or Qt
    // sees a touch screen and no keyboard at all.
    try {
        if (locate<AbstractPlatformService>()->isMobile())
            return true;
    } catch (const AppError&) {
        // No platform driver (a screen built alone): decide from Qt alone.
    }
    bool touch = false;
    bool keyboard = false;
    for (const QInputDevice* device : QInputDevice::devices()) {
        touch = touch || device->type() == QInputDevice::DeviceType::TouchScreen;
        keyboard = keyboard || device->type() == QInputDevice::DeviceType::Keyboard;
    }
    // A laptop with a touch screen also reports a keyboard and starts without the on-screen one; a
    // tablet that reports touch alone starts with it.
    return touch && !keyboard;
}

// Creates or deletes the on-screen keyboard to match the user's choice and the dock, and does
// nothing when it already matches. A dock below the terminal hides the keyboard without changing
// m_useTerminalOsk, so it comes back when the dock closes or moves beside.
void TerminalPage::placeOsk()
{
    const bool coveredByDock = m_dockOpen && m_dock && !m_dockPlacement.beside;
    const bool show = m_useTerminalOsk && !coveredByDock;
    if (show && !m_osk) {
        QPointer<TerminalPage> guard(this);
        m_osk = new TerminalOsk(
            [guard](const OskInput& input) {
                if (guard)
                    guard->handleOskInput(input);
            },
            [guard] {
                if (guard)
                    startDetached(guard->toggleKeyboard());
            },
            m_oskSlot);
        m_oskSlot->layout()->addWidget(m_osk);
        m_osk->show();
    } else if (!show && m_osk) {
        // A keyboard shown again starts with no latches, letters layer.
        delete m_osk;
        // Cleared by hand, since the test above decides by this pointer whether a new keyboard is
        // needed.
        m_osk = nullptr;
    }
}

// Feeds a key press of the on-screen keyboard to the emulator in one of three ways: characters
// with Ctrl or Alt, plain text, or a special key. Shift is passed on for special keys only,
// because character labels arrive already shifted.
void TerminalPage::handleOskInput(const OskInput& input)
{
    TerminalEmulator* e = emulator();
    if (!input.key) {
        if (input.ctrl || input.alt) {
            for (char32_t cp : input.codePoints)
                e->charInput(cp, input.alt, input.ctrl);
        } else {
            // Plain characters are joined and sent as one text. A code point above U+FFFF becomes
            // two QChars here, which must not be sent apart.
            QString text;
            for (char32_t cp : input.codePoints)
                text += QString::fromUcs4(&cp, 1);
            e->textInput(text);
        }
        return;
    }
    // Space is a key on the keyboard but mostly text to the terminal. Ctrl goes first and sends it
    // as a key, Alt puts ESC in front, and otherwise a plain space is typed. With both latched,
    // Ctrl wins and Alt is not sent.
    if (*input.key == TerminalKey::space) {
        if (input.ctrl)
            e->keyInput(TerminalKey::space, false, false, true);
        else if (input.alt)
            e->textInput(QStringLiteral("\x1b "));
        else
            e->textInput(QStringLiteral(" "));
        return;
    }
    e->keyInput(*input.key, input.shift, input.alt, input.ctrl);
}

// The keyboard changes at once and the choice is stored afterwards. If storing fails, the change
// stays in effect on this page and a warning says that it was not kept.
QCoro::Task<> TerminalPage::toggleKeyboard()
{
    QPointer<TerminalPage> self(this);
    m_useTerminalOsk = !m_useTerminalOsk;
    const bool on = m_useTerminalOsk;
    placeOsk();
    // A copy of the current settings with one field changed, so that storing it keeps the others.
    TerminalSettings settings = m_session->terminalSettings();
    settings.terminalKeyboardOn = on;
    std::optional<QString> failure;
    try {
        co_await m_session->storeTerminalSettings(settings);
    } catch (const std::exception& e) {
        failure = tarvik::errorText(e);
    }
    if (self && failure)
        if (Navigator* nav = Navigator::of(this))
            nav->showSnackBar({QStringLiteral("Could not store the keyboard choice: ") + *failure,
                               AppColors::warning(),
                               {},
                               {},
                               4000});
    if (!self || on)
        co_return;
    // Back to the system keyboard: the terminal takes the focus, which
    // brings that keyboard up.
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // The page may have been closed during the pause, so the pointer is checked a second time.
    if (self)
        if (TerminalView* view = terminalView())
            view->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> TerminalPage::openCommandsSheet()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The sheet calls back while it is open, and the await ends when it closes. It held the focus
    // meanwhile, so the terminal gets it back at the end.
    QPointer<TerminalPage> self(this);
    auto* sheet = new CommandsSheet([self](const FrequentCommand& command) {
        if (self)
            self->pasteCommand(command);
    });
    co_await nav->showBottomSheet(sheet);
    if (self)
        if (TerminalView* view = terminalView())
            view->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> TerminalPage::openForwardsSheet()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    QPointer<TerminalPage> self(this);
    co_await nav->showBottomSheet(new ForwardsSheet(m_session->service(), m_session->profile().host));
    if (self)
        if (TerminalView* view = terminalView())
            view->setFocus(Qt::OtherFocusReason);
}

// Enter is a separate key press after the paste, because in bracketed paste mode a line break
// inside the pasted text would not run the command.
void TerminalPage::pasteCommand(const FrequentCommand& command)
{
    emulator()->paste(withoutControlCharacters(command.command));
    if (command.autoEnter)
        emulator()->keyInput(TerminalKey::enter, false, false, false);
}

// Runs for each piece of received text, so the cheap tests come first. Text that arrives while the
// option is off, no password is saved or an offer is open never reaches the detector.
void TerminalPage::watchForPasswordPrompt(const QString& text)
{
    if (text.isEmpty() || !securitySettings().allowSavedPasswordForSudo)
        return;
    const ConnectionProfile& profile = m_session->profile();
    if (profile.password.isEmpty() || m_passwordOfferOpen)
        return;
    if (const std::optional<PasswordPrompt> prompt = m_promptDetector.add(text, profile.username)) {
        // Set before the coroutine starts, so output that arrives while the sheet is open cannot
        // open a second one.
        m_passwordOfferOpen = true;
        startDetached(offerSavedPassword(*prompt));
    }
}

// Offers to type the saved password at a prompt, with a verification first if the settings ask for
// one. Each way out that leaves the page alive has to clear m_passwordOfferOpen; a path that
// forgot it would stop all later offers on this page.
QCoro::Task<> TerminalPage::offerSavedPassword(PasswordPrompt prompt)
{
    QPointer<TerminalPage> self(this);
    try {
        Navigator* navigator = Navigator::of(this);
        if (!navigator) {
            m_passwordOfferOpen = false;
            co_return;
        }
        // A copy, because it is used again after two awaits, during which the session's profile
        // could change.
        const ConnectionProfile profile = m_session->profile();
        // Read once, so what the sheet is told and what is checked afterwards agree even if the
        // setting changes meanwhile.
        const bool verifyEach = securitySettings().biometricEveryInsert;
        const std::optional<PasswordInsertChoice> choice =
            co_await PasswordInsertSheet::show(navigator, profile, prompt, verifyEach);
        if (!self)
            co_return;
        // Declining and dismissing the sheet both end here, and nothing is sent.
        if (choice != PasswordInsertChoice::insert) {
            m_passwordOfferOpen = false;
            co_return;
        }
        if (verifyEach) {
            const std::shared_ptr<AppLockController> lock = locate<AppLockController>();
            const VerificationResult verified = co_await lock->verifyForSensitiveAction();
            if (!self)
                co_return;
            // A failed verification sends nothing. The reason is shown only if the controller gave
            // one.
            if (!verified.success) {
                if (verified.message)
                    if (Navigator* nav = Navigator::of(this))
                        nav->showSnackBar({*verified.message, std::nullopt, {}, {}, 4000});
                m_passwordOfferOpen = false;
                co_return;
            }
        }
        // Fetched only now, since the session may have ended while the user decided; with no
        // service nothing is written. It bypasses the emulator's paste, which could put bracketed
        // paste markers around the password.
        if (RemotePtyService* service = m_session->service()) {
            QString line = profile.password + QLatin1Char('\n');
            service->write(line);
            line.fill(QChar(0));
        }
        // Drops what the detector has gathered, so the prompt just answered is not carried over
        // into the next detection.
        m_promptDetector.reset();
        m_passwordOfferOpen = false;
    } catch (const std::exception& e) {
        // The log entry does not need the page, so it is written even when the page is gone; only
        // the flag has to be guarded.
        const QString error = tarvik::errorText(e);
        withAppLog([error](AppLog& log) {
            log.error(QStringLiteral("Saved password insert failed: ") + error, QStringLiteral("SECURITY"),
                      std::nullopt, error, std::nullopt);
        });
        if (self)
            m_passwordOfferOpen = false;
    }
}

// Leaves the text on the prompt for the user to complete. Line breaks in it may still run
// commands, which the dock can find out through insertWouldRun.
void TerminalPage::insertText(const QString& text)
{
    emulator()->paste(text);
    if (TerminalView* view = terminalView())
        view->setFocus(Qt::OtherFocusReason);
}

// Like insertText(), but followed by Enter as a key press of its own, so the text also runs when
// it was pasted in bracketed mode.
void TerminalPage::runText(const QString& text)
{
    emulator()->paste(text);
    emulator()->keyInput(TerminalKey::enter, false, false, false);
    if (TerminalView* view = terminalView())
        view->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> TerminalPage::retry()
{
    // A notice about the previous attempt no longer speaks of what is shown.
    hideSnackOfPreviousAttempt();
    // Nothing of the page is used after this await, so no guard is needed.
    co_await m_session->retry();
}

QCoro::Task<> TerminalPage::disconnect()
{
    if (m_leaving)
        co_return;
    // A session owned elsewhere (a workspace's) is ended by its owner.
    if (!m_ownsSession) {
        emit closeRequested();
        co_return;
    }
    // Not cleared again: from here on the page is leaving, further clicks on close do nothing, and
    // no credential or server prompt is opened.
    m_leaving = true;
    QPointer<TerminalPage> self(this);
    const bool hadSession = co_await m_session->disconnect();
    if (!self)
        co_return;
    // Leaves the page only once the session has ended, and tells whoever opened it whether there
    // had been a session.
    if (Navigator* nav = Navigator::of(this))
        nav->pop(this, hadSession);
}

// Reports the back action as handled at once. The page leaves by itself when disconnect() has
// finished.
bool TerminalPage::handleBack()
{
    startDetached(disconnect());
    return true;
}

void TerminalPage::setZoom(bool on)
{
    m_zoom = on;
    m_zoomButton->setToolTip(on ? QStringLiteral("Exit terminal zoom") : QStringLiteral("Zoom terminal"));
    m_zoomButton->setIcon(
        materialIcon(on ? QStringLiteral("zoom_out") : QStringLiteral("zoom_in"), AppColors::textMuted()));
    // The new font and the room the preview takes are applied together, so
    // the grid (and the remote) change once.
    const TerminalSettings& settings = m_session->terminalSettings();
    const double base = fontSize();
    // In auto mode a base of 14 zooms to 20.3, and one of 24 to 32, the upper limit. In pc43 mode
    // this font is not used, and only the height the preview takes changes the size.
    m_viewport->configure(settings.screenMode, on ? zoomedFontSize(base) : base, false);
    m_preview->setVisible(on);
    // Forces the layout now rather than at the next pass of the event loop, so the viewport
    // already has its final size for the step below.
    if (QLayout* pane = m_preview->parentWidget()->layout())
        pane->activate();
    // Called explicitly, because a viewport whose size did not change gets no resize event and
    // would keep the old font.
    m_viewport->relayout();
}

void TerminalPage::applyFont()
{
    const TerminalSettings& settings = m_session->terminalSettings();
    // The emulator takes the PTY's size (never below the minimum) and the
    // view pans when the window is smaller.
    if (TerminalView* view = terminalView()) {
        // Asking for a 1 × 1 grid brings out the lower bounds that the settings impose. They are
        // then held to 1..400 columns and 1..300 rows.
        const PtySize minimum = ptySizeFor(1, 1, settings.minCols, settings.minRows);
        view->setMinimumGrid(QSize(std::clamp(minimum.columns, 1, 400), std::clamp(minimum.rows, 1, 300)));
    }
    m_viewport->configure(settings.screenMode, m_zoom ? zoomedFontSize(fontSize()) : fontSize());
}

// Opens the menu at a point in the view's coordinates and carries out the chosen entry. The page
// and the view are both checked afterwards, as either may be gone by then.
QCoro::Task<> TerminalPage::openContextMenu(QPoint at)
{
    TerminalView* view = terminalView();
    Navigator* nav = Navigator::of(this);
    if (!view || !nav)
        co_return;
    QPointer<TerminalPage> self(this);
    QPointer<TerminalView> viewGuard(view);
    const bool selection = view->hasSelection();
    const bool assistant = static_cast<bool>(m_assistant.makeDock) && static_cast<bool>(m_assistant.setQuestion);
    // The menu answers with the index of an entry, so these names must stay in the same order as
    // the list below.
    enum Entry { copy, paste, pasteSelection, selectAll, search, clearScrollback, reset, ask };
    std::vector<MenuEntry> entries{
        {QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), selection},
        {QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)},
        {QStringLiteral("Paste selection"), QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
        {QStringLiteral("Select all"), {}},
        {QStringLiteral("Search"), searchShortcut()},
        {QStringLiteral("Clear scrollback"), {}, true, true},
        {QStringLiteral("Reset terminal"), {}},
        {QStringLiteral("Ask the assistant about the selection"), {}, selection && assistant, true},
    };
    const std::optional<int> chosen = co_await showInWindowMenu(nav, entries, view->mapTo(nav, at));
    if (!self || !viewGuard || !chosen)
        co_return;
    switch (*chosen) {
    case copy:
        view->copySelection();
        break;
    case paste:
        view->pasteClipboard();
        break;
    case pasteSelection:
        view->pasteSelection();
        break;
    case selectAll:
        view->selectAll();
        break;
    case search:
        m_search->open();
        // Returns without the refocus at the end, which would take the focus from the search bar
        // just opened.
        co_return;
    case clearScrollback:
        emulator()->clearScrollback();
        break;
    case reset:
        emulator()->resetTerminal();
        break;
    // A selection of "a" and "b" on two lines becomes "> a", "> b" and an empty line, after which
    // the question can be typed.
    case ask: {
        // The selection quoted, the question still to be written.
        QString quoted;
        for (const QString& line : view->selectedText().split(QLatin1Char('\n')))
            quoted += QStringLiteral("> ") + line + QLatin1Char('\n');
        // Opening the dock creates it before this call returns, so the question can be handed over
        // right away.
        if (!m_dockOpen)
            toggleAiDock();
        if (m_dock)
            m_assistant.setQuestion(m_dock, quoted + QLatin1Char('\n'));
        co_return;
    }
    default:
        break;
    }
    view->setFocus(Qt::OtherFocusReason);
}

// A size chosen on this page wins over the one in the settings. Zoom is not included; callers
// apply it on top.
double TerminalPage::fontSize() const
{
    return m_fontSize.value_or(m_session->terminalSettings().fontSize);
}

// Zero goes back to the size from the settings; any other step changes this page alone and is not
// stored.
void TerminalPage::changeFontSize(int step)
{
    if (step == 0) {
        m_fontSize.reset();
    } else {
        // Rounded before the step, so a fractional size lands on whole ones: 13.4 goes up to 14
        // and down to 12. At either limit the result can equal the current size, and then nothing
        // is applied.
        const double next = std::clamp(std::round(fontSize()) + step, minFontSize, maxFontSize);
        if (next == fontSize())
            return;
        m_fontSize = next;
    }
    applyFont();
}

// The marker and the remote title share one line: with both, they are joined by a dot. With
// neither, the label is hidden so that it takes no room under the title.
void TerminalPage::refreshTitle()
{
    const QString remote = m_session->remoteTitle();
    const QString title = !m_broadcastMarker ? remote
        : remote.isEmpty()                   ? QStringLiteral("BROADCAST")
                                             : QStringLiteral("BROADCAST \u00b7 ") + remote;
    m_subtitle->setText(title);
    m_subtitle->setVisible(!title.isEmpty());
}

// Relies on showsError() being true only when errorText() holds a value, as the optional is read
// without a test. The label keeps its old text while the terminal is shown.
void TerminalPage::refreshBody()
{
    const bool error = m_session->showsError();
    if (error)
        m_errorLabel->setText(*m_session->errorText());
    m_body->setCurrentIndex(error ? 1 : 0);
}

} // namespace tarvik
