/*
 * Covers the app's content with a lock screen while the controller reports the app as locked, and
 * asks for the device password in a panel when the prompt broker requests one. The gate is meant
 * to sit in the navigator as an overlay. The controller's signal, a return to the foreground and
 * the opening or closing of a password panel lead to redraw, which works out afresh what to show,
 * whether the content is disabled and where the focus goes. An unlock runs through prompt to the
 * controller; a password request arrives separately through askPassword, which waits on a shared
 * PendingResult.
 */
#include "features/security/presentation/app_lock_gate.h"

#include "core/async/fire_and_forget.h"
#include "core/async/pending_result.h"
#include "core/platform/pam_device_authenticator.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

namespace {

// The product tile: accent gradient, rounded, a terminal glyph.
class LockTile : public QWidget {
public:
    explicit LockTile(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    // Runs the gradient from the top left to the bottom right corner and clips it to the rounded
    // outline by filling the path. AppColors::gradient has to supply at least three colours.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto g = AppColors::gradient();
        QLinearGradient fill(0, 0, width(), height());
        fill.setColorAt(0.0, g[0]);
        fill.setColorAt(0.5, g[1]);
        fill.setColorAt(1.0, g[2]);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(path, fill);
        // Centres the 34 pixel glyph in the 64 pixel tile: (64 - 34) / 2 = 15 on each side.
        paintMaterialIcon(p, QRectF(15, 15, 34, 34), QStringLiteral("terminal"), AppColors::bg());
    }
};

// Dims whatever lies under the password question.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), withAlpha(AppColors::bg(), 215)); }
};

QLabel* centred(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // QLabel would otherwise detect markup by itself; text that comes from the device, such as an
    // error message, is shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

// ---------------------------------------------------------------- LockScreen

LockScreen::LockScreen(std::shared_ptr<AppLockController> controller, std::function<void()> unlock, LockTexts texts,
                       QWidget* parent)
    : QWidget(parent),
      m_controller(std::move(controller)),
      m_unlock(std::move(unlock)),
      m_texts(std::move(texts))
{
    setObjectName(QStringLiteral("LockScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area out of the tab order, so the focus stays with the Unlock button.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(12);
    col->addStretch(1);
    col->addWidget(new LockTile(content), 0, Qt::AlignHCenter);
    QLabel* title = centred(QStringLiteral("TARVIK"), content);
    title->setObjectName(QStringLiteral("LockTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: 700; background: transparent;"));
    col->addWidget(title);
    m_state = centred({}, content);
    m_state->setObjectName(QStringLiteral("LockState"));
    col->addWidget(m_state);
    m_saved = centred(QStringLiteral("Settings saved. The app lock is on: unlock to continue."), content);
    m_saved->setObjectName(QStringLiteral("LockSettingsSaved"));
    col->addWidget(m_saved);
    col->addSpacing(8);
    // The progress arc turns inside the button, in the glyph's place.
    m_button = new GlyphPushButton(QStringLiteral("fingerprint"), QStringLiteral("Unlock"), QStringLiteral("filled"), 18,
                                   &AppColors::bg, content);
    m_button->setObjectName(QStringLiteral("UnlockButton"));
    m_button->setDefault(true);
    m_button->setMinimumWidth(160);
    // The lock screen does not unlock anything itself. It calls the function it was given, and a
    // click does nothing when that function is empty.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_unlock)
            m_unlock();
    });
    col->addWidget(m_button, 0, Qt::AlignHCenter);
    m_hint = centred(m_texts.hint, content);
    m_hint->setObjectName(QStringLiteral("LockHint"));
    col->addWidget(m_hint);
    m_error = centred({}, content);
    m_error->setObjectName(QStringLiteral("LockError"));
    col->addWidget(m_error);
    m_countdown = centred({}, content);
    m_countdown->setObjectName(QStringLiteral("LockCountdown"));
    col->addWidget(m_countdown);
    col->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    m_tick = new QTimer(this);
    m_tick->setInterval(250);
    // Each tick reads the clock again instead of subtracting from a counter, so a late tick does
    // not make the countdown drift. Four ticks a second keep the shown number close to the real
    // one.
    connect(m_tick, &QTimer::timeout, this, &LockScreen::refresh);
    // Has to come last: refresh uses the labels, the button and the timer created above.
    refresh();
}

QPushButton* LockScreen::unlockButton() const
{
    return m_button;
}

QString LockScreen::countdownText() const
{
    // Tests visibility relative to the lock screen, so the text is also returned while the lock
    // screen or its window is itself hidden.
    return m_countdown->isVisibleTo(this) ? m_countdown->text() : QString();
}

// Sets everything that depends on state from the controller's current values, so it can be called
// at any time and any number of times. The gate calls it on each redraw, the timer during a
// countdown. Colours are read again as well, so a changed palette shows at the next call.
void LockScreen::refresh()
{
    m_state->setText(m_controller->settings().appLockEnabled ? QStringLiteral("Locked \u2014 verify to continue")
                                                              : QStringLiteral("Locked"));
    m_state->setStyleSheet(
        QStringLiteral("font-size: 12pt; color: %1; background: transparent;").arg(AppColors::textMuted().name()));
    m_saved->setVisible(m_controller->lockedBySettings());
    m_saved->setStyleSheet(
        QStringLiteral("font-size: 11pt; color: %1; background: transparent;").arg(AppColors::success().name()));
    const bool verifying = m_controller->verifying();
    // Seconds left before the device takes the next attempt, rounded up.
    const qint64 waitMs = m_controller->retryAt() ? *m_controller->retryAt() - m_controller->now() : 0;
    // A wait of 1001 ms gives (1001 + 999) / 1000 = 2 seconds and a wait of 1 ms gives 1, so zero,
    // which enables the button again, appears only once the retry time is reached. A time already
    // past also gives 0.
    const qint64 waitSeconds = waitMs > 0 ? (waitMs + 999) / 1000 : 0;
    m_button->setBusy(verifying);
    m_button->setText(verifying ? QStringLiteral("Verifying\u2026") : QStringLiteral("Unlock"));
    m_button->setEnabled(!verifying && waitSeconds == 0);
    m_hint->setStyleSheet(
        QStringLiteral("font-size: 11pt; color: %1; background: transparent;").arg(AppColors::textFaint().name()));
    const std::optional<QString>& error = m_controller->errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_error->setStyleSheet(
        QStringLiteral("font-size: 12pt; color: %1; background: transparent;").arg(AppColors::warning().name()));
    m_countdown->setVisible(waitSeconds > 0);
    m_countdown->setText(waitSeconds == 1 ? QStringLiteral("Try again in 1 second.")
                                          : QStringLiteral("Try again in %1 seconds.").arg(waitSeconds));
    m_countdown->setStyleSheet(
        QStringLiteral("font-size: 12pt; color: %1; background: transparent;").arg(AppColors::textMuted().name()));
    // Ticks only while there is something to count down.
    if (waitSeconds > 0 && !m_tick->isActive())
        m_tick->start();
    else if (waitSeconds == 0 && m_tick->isActive())
        m_tick->stop();
}

void LockScreen::paintEvent(QPaintEvent*)
{
    // Fills the whole area with the background colour so that the page underneath does not show
    // through.
    QPainter(this).fillRect(rect(), AppColors::bg());
}

// ---------------------------------------------------------------- DevicePasswordPrompt

DevicePasswordPrompt::DevicePasswordPrompt(const QString& reason, const QString& notice, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("DevicePasswordPrompt"));
    // The selector names this object, so the border and background do not spread to the labels and
    // the input inside the panel.
    setStyleSheet(QStringLiteral("#DevicePasswordPrompt { background: %1; border: 1px solid %2; border-radius: 14px; }")
                      .arg(AppColors::surface().name(), AppColors::borderStrong().name()));
    setFixedWidth(400);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(10);
    auto* title = new QLabel(reason, this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; background: transparent;"));
    col->addWidget(title);
    auto* text = new QLabel(
        QStringLiteral("Enter the password of %1 on this computer.").arg(PamDeviceAuthenticator::currentUser()), this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::textMuted().name()));
    col->addWidget(text);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("DevicePassword"));
    m_input->setEchoMode(QLineEdit::Password);
    m_input->setAccessibleName(QStringLiteral("Device password"));
    // Asks input methods, such as on-screen keyboards, not to predict the password or keep it in
    // their dictionaries.
    m_input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    col->addWidget(m_input);
    if (!notice.isEmpty()) {
        auto* n = new QLabel(notice, this);
        n->setObjectName(QStringLiteral("DevicePasswordNotice"));
        n->setTextFormat(Qt::PlainText);
        n->setWordWrap(true);
        n->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(AppColors::warning().name()));
        col->addWidget(n);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("DevicePasswordCancel"));
    auto* verify = new QPushButton(QStringLiteral("Verify"), this);
    verify->setProperty("variant", QStringLiteral("filled"));
    verify->setObjectName(QStringLiteral("DevicePasswordVerify"));
    verify->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(verify);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &DevicePasswordPrompt::cancelled);
    connect(verify, &QPushButton::clicked, this, [this] { emit answered(m_input->text()); });
    // Return in the field and the Verify button send the same signal. An empty field is sent too,
    // as an empty answer, which askPassword keeps apart from a cancel.
    connect(m_input, &QLineEdit::returnPressed, this, [this] { emit answered(m_input->text()); });
}

// QLineEdit leaves Escape unhandled, so the key reaches the panel even while the field has the
// focus.
void DevicePasswordPrompt::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---------------------------------------------------------------- AppLockGate

AppLockGate::AppLockGate(std::shared_ptr<AppLockController> controller, std::shared_ptr<CredentialPromptBroker> prompts,
                         AppLifecycle* lifecycle, QWidget* parent, LockTexts texts)
    : QWidget(parent),
      m_controller(std::move(controller)),
      m_prompts(std::move(prompts)),
      m_lifecycle(lifecycle)
{
    setObjectName(QStringLiteral("AppLockGate"));
    m_lockScreen = new LockScreen(m_controller, [this] { startDetached(prompt()); }, std::move(texts), this);
    m_scrim = new Scrim(this);
    m_scrim->hide();
    connect(m_controller.get(), &AppLockController::changed, this, &AppLockGate::redraw);
    if (m_lifecycle)
        connect(m_lifecycle, &AppLifecycle::stateChanged, this, &AppLockGate::didChangeAppLifecycleState);
    if (m_prompts) {
        // The broker keeps the function below and may call it after the gate is gone, hence the
        // guarded pointer. Captures live in the function object and not in the coroutine frame, so
        // nothing after the co_await may read self.
        QPointer<AppLockGate> self(this);
        m_prompts->setPresenter([self](QString reason, QString notice) -> QCoro::Task<std::optional<QString>> {
            if (!self)
                co_return std::nullopt;
            co_return co_await self->askPassword(std::move(reason), std::move(notice));
        });
    }
    redraw();
}

// Withdraws the presenter first, so that no new question can arrive, then ends an open one as
// cancelled so that its caller is not left waiting.
AppLockGate::~AppLockGate()
{
    if (m_prompts)
        m_prompts->clearPresenter();
    if (m_promptResult)
        m_promptResult->complete(QVariant());
}

bool AppLockGate::event(QEvent* event)
{
    // Taken in as the navigator's overlay: block its content now if locked.
    if (event->type() == QEvent::ParentChange)
        redraw();
    return QWidget::event(event);
}

void AppLockGate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown by whoever holds it (the navigator shows its overlays): stay out
    // of the way while there is nothing to show.
    if (!m_controller->locked() && !m_prompt) {
        hide();
        return;
    }
    if (m_firstShown)
        return;
    // Set only once the gate has something to show, so an earlier show with nothing locked does
    // not use up the prompt at start.
    m_firstShown = true;
    // After the first frame, so the device prompt opens over a visible
    // lock screen.
    if (m_controller->promptOnStart())
        QTimer::singleShot(0, this, [this] { startDetached(prompt()); });
}

// Starts an unlock if the lock is still on. The check matters because the call from showEvent is
// queued and the state may have changed by the time it runs. The result is not used here: the
// controller keeps the error text and the retry time, and the lock screen reads them from there.
QCoro::Task<> AppLockGate::prompt()
{
    if (!m_controller->locked())
        co_return;
    co_await m_controller->unlock();
}

void AppLockGate::didChangeAppLifecycleState(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        // A device prompt can itself take the focus from the app. Such a report during
        // verification must not count as leaving the app, or the prompt could cause the next lock.
        if (!m_controller->verifying())
            m_controller->didEnterBackground();
        break;
    case AppLifecycleState::resumed:
        // The controller decides whether the time away calls for a lock. If it does, the device
        // prompt opens at once, without a click on Unlock.
        if (m_controller->shouldLockOnResume())
            startDetached(prompt());
        else
            redraw();
        break;
    case AppLifecycleState::detached: break;
    }
}

// Brings the gate in line with the controller and the open panel. It may be called repeatedly:
// showing and raising are harmless to repeat, while disabling the content and restoring the focus
// happen only when the blocking state changes.
void AppLockGate::redraw()
{
    const bool locked = m_controller->locked();
    const bool asking = !m_prompt.isNull();
    m_lockScreen->setVisible(locked);
    m_lockScreen->refresh();
    m_scrim->setVisible(asking);
    // Locked and asking can both hold, when an unlock asks for the password. Raising the scrim and
    // then the panel gives the order lock screen, scrim, panel from bottom to top.
    if (asking) {
        m_scrim->raise();
        m_prompt->raise();
    }
    // Over everything only while there is something to show; never in the
    // way of input otherwise.
    const bool block = locked || asking;
    // Never a window of its own: nothing to show until it has a place.
    if (!parentWidget())
        return;
    auto* navigator = qobject_cast<Navigator*>(parentWidget());
    if (navigator && block && !m_blocking) {
        // Remembered before the content is disabled, which moves the focus.
        // The window's own focus widget counts too: minimised, the window is
        // no longer active but still knows where its focus was.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
        // Widgets inside the gate are left out, since they are hidden once it stops blocking and
        // could not take the focus back.
        m_focusBefore = focused && navigator->isAncestorOf(focused) && !isAncestorOf(focused) ? focused : nullptr;
    }
    setVisible(block);
    // Without a navigator as parent the gate only covers its parent and disables nothing.
    if (navigator && block != m_blocking) {
        m_blocking = block;
        navigator->setContentEnabled(!block);
        navigator->setSnackBarsHeld(block);
        if (!block) {
            // Runs after setContentEnabled, because a disabled widget cannot take the focus. If
            // the remembered widget is gone, hidden or disabled, the focus goes to the top modal
            // content, or to the top page when there is none.
            QWidget* back = m_focusBefore.data();
            m_focusBefore = nullptr;
            if (back && back->isVisible() && back->isEnabled())
                back->setFocus(Qt::OtherFocusReason);
            else if (QWidget* top = navigator->topModalContent() ? navigator->topModalContent() : navigator->topPage())
                top->setFocus(Qt::OtherFocusReason);
        }
    }
    if (block) {
        raise();
        // The password field comes before the Unlock button. During verification or a countdown
        // the button is disabled, and the focus is then left where it is.
        if (asking)
            m_prompt->input()->setFocus();
        else if (m_lockScreen->unlockButton()->isEnabled())
            m_lockScreen->unlockButton()->setFocus();
    }
    update();
}

// No layout manages the gate's children, so the lock screen, the scrim and the panel are placed by
// hand on each resize.
void AppLockGate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_lockScreen->setGeometry(rect());
    m_scrim->setGeometry(rect());
    layoutPrompt();
}

// Also called when a panel opens, since no resize event need follow to place it.
void AppLockGate::layoutPrompt()
{
    if (!m_prompt)
        return;
    const QSize s = m_prompt->sizeHint().boundedTo(size());
    m_prompt->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    m_prompt->raise();
}

// Shows a password panel and waits for its answer; nullopt means cancelled. Only one question is
// open at a time, and a new one replaces the old. The result is shared with the panel's signal
// handlers, so it outlives both the panel and the gate while the coroutine waits.
QCoro::Task<std::optional<QString>> AppLockGate::askPassword(QString reason, QString notice)
{
    // The earlier question ends as cancelled, so its caller gets an answer before its panel is
    // replaced.
    if (m_promptResult)
        m_promptResult->complete(QVariant());
    auto result = std::make_shared<PendingResult>();
    m_promptResult = result;
    if (m_prompt)
        m_prompt->deleteLater();
    auto* panel = new DevicePasswordPrompt(reason, notice, this);
    // Must be set before redraw, which takes a non-null m_prompt as the sign that a question is
    // open.
    m_prompt = panel;
    connect(panel, &DevicePasswordPrompt::answered, this,
            [result](const QString& password) { result->complete(password); });
    connect(panel, &DevicePasswordPrompt::cancelled, this, [result] { result->complete(QVariant()); });
    panel->show();
    layoutPrompt();
    redraw();
    // The gate or the panel may be destroyed during the wait, so both are reached only through
    // guarded pointers after it.
    QPointer<AppLockGate> self(this);
    QPointer<DevicePasswordPrompt> asked(panel);
    const QVariant answer = co_await awaitResult(result);
    if (asked) {
        // The typed text goes with the widget.
        asked->input()->clear();
        asked->deleteLater();
    }
    if (self) {
        // If a newer question has taken over, both members already belong to it. Comparing first
        // keeps this older call from clearing them and hiding the newer panel.
        if (m_promptResult == result)
            m_promptResult.reset();
        if (m_prompt == asked)
            m_prompt = nullptr;
        redraw();
    }
    // An invalid QVariant stands for cancel, replacement or the end of the gate. An empty password
    // is a valid QVariant and comes back as an empty string.
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toString();
}

} // namespace tarvik
