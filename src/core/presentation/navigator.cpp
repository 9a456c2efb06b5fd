/*
 * Keeps pages, modal layers, overlays and one snack bar as children of a single widget, and lets
 * callers wait for the result of a page or layer. push() and showModal() add an entry with a
 * PendingResult and suspend on it; pop(), closeModal(), setHome() or the destructor completes it.
 * restack() then derives visibility, stacking order and geometry from the entry lists, so an entry
 * has to be in its list before restack() runs. ModalBarrier fills the window behind a dialog,
 * sheet or menu, holds keyboard focus inside it and reports dismissal back through closeModal().
 */
#include "core/presentation/navigator.h"

#include "core/theme/app_palette.h"
#include "core/util/known_secrets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarvik {

namespace {
constexpr int kDialogMaxWidth = 560;
constexpr int kSheetMaxWidth = 720;
// The free space on each side of a dialog, and the strip left open above a tall sheet.
constexpr int kMargin = 24;

// A widget counts as inside itself; a null w gives false.
bool isInside(const QWidget* w, const QWidget* ancestor)
{
    for (; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}
} // namespace

// ---------------------------------------------------------------- Navigator

Navigator::Navigator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Navigator"));
    setFocusPolicy(Qt::NoFocus);
    m_snackBar = new SnackBar(this);
    // Hidden explicitly, since a child that was never hidden would appear together with its
    // parent.
    m_snackBar->hide();
    // The signal covers the whole application, so the slot itself filters out widgets outside this
    // navigator.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, &Navigator::onFocusChanged);
}

Navigator::~Navigator()
{
    // Destroying children moves focus: the slot must not run on a navigator
    // that is already half destroyed.
    disconnect(m_focusConnection);
    // Nobody can answer any more: release whoever still waits.
    for (auto& m : m_modals)
        m.result->complete(QVariant());
    for (auto& p : m_pages)
        p.result->complete(QVariant());
}

// The search starts at the parent, so a Navigator passed in finds the one around it, not itself.
// With nested navigators the nearest wins; null gives null.
Navigator* Navigator::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto nav = qobject_cast<Navigator*>(w))
            return nav;
    }
    return nullptr;
}

QWidget* Navigator::topPage() const
{
    return m_pages.empty() ? nullptr : m_pages.back().widget.data();
}

QWidget* Navigator::topModalContent() const
{
    if (m_modals.empty() || !m_modals.back().barrier)
        return nullptr;
    return m_modals.back().barrier->content();
}

// Replaces the whole page stack; open modal layers and overlays stay. The old entries leave
// m_pages before their waiters are released, so code resumed by that finds none of them in the
// stack.
void Navigator::setHome(QWidget* page)
{
    auto old = std::move(m_pages);
    m_pages.clear();
    for (auto& entry : old) {
        entry.result->complete(QVariant());
        // The new home may already have been in the old stack and must then survive.
        if (entry.widget && entry.widget != page)
            entry.widget->deleteLater();
    }
    page->setParent(this);
    page->setEnabled(m_contentEnabled);
    // Nothing here waits on the home page's result, but having one lets setHome() and the
    // destructor complete each entry without a null check.
    m_pages.push_back({page, std::make_shared<PendingResult>()});
    restack();
    page->show();
    Q_EMIT stackChanged();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page)
{
    page->setParent(this);
    // Shared by the stack entry and this coroutine: pop() drops the entry, while the waiting side
    // still needs the result.
    auto result = std::make_shared<PendingResult>();
    // A page pushed while the content is disabled starts disabled too.
    page->setEnabled(m_contentEnabled);
    m_pages.push_back({page, result});
    restack();
    page->show();
    page->setFocus(Qt::OtherFocusReason);
    Q_EMIT stackChanged();
    co_return co_await awaitResult(result);
}

// Closes the page and everything above it. The home page and pages not in the stack are ignored,
// so the stack is never emptied here.
void Navigator::pop(QWidget* page, QVariant result)
{
    auto it = std::find_if(m_pages.begin(), m_pages.end(), [page](const PageEntry& e) { return e.widget == page; });
    if (it == m_pages.end() || it == m_pages.begin())
        return;
    // With home, A, B and C stacked, pop(A, r) takes out A, B and C; C and B complete with a null
    // result, then A with r.
    std::vector<PageEntry> removed(it, m_pages.end());
    m_pages.erase(it, m_pages.end());
    // Newest first, so results arrive in the order the pages close.
    for (auto r = removed.rbegin(); r != removed.rend(); ++r) {
        if (r->widget) {
            r->widget->hide();
            r->widget->deleteLater();
        }
        r->result->complete(r->widget == page ? result : QVariant());
    }
    restack();
    if (QWidget* top = topPage())
        top->setFocus(Qt::OtherFocusReason);
    Q_EMIT stackChanged();
}

// Offers the step to the top modal layer, then to the page's own BackHandler, and at last pops the
// page. False means nothing used it, as on a home page without a handler that takes it.
bool Navigator::back()
{
    if (!m_modals.empty()) {
        auto* barrier = m_modals.back().barrier.data();
        if (barrier) {
            closeModal(barrier->content(), QVariant());
            return true;
        }
    }
    QWidget* top = topPage();
    if (!top)
        return false;
    // A page opts in by also deriving from BackHandler; returning true keeps it open.
    if (auto* handler = dynamic_cast<BackHandler*>(top)) {
        if (handler->handleBack())
            return true;
    }
    if (m_pages.size() <= 1)
        return false;
    pop(top, QVariant());
    return true;
}

QCoro::Task<QVariant> Navigator::showDialog(QWidget* content, ModalOptions options)
{
    co_return co_await showModal(content, options, false);
}

QCoro::Task<QVariant> Navigator::showBottomSheet(QWidget* content, ModalOptions options)
{
    co_return co_await showModal(content, options, true);
}

QCoro::Task<QVariant> Navigator::showModal(QWidget* content, ModalOptions options, bool sheet)
{
    // Where the focus goes back to when this layer closes.
    QPointer<QWidget> focusBefore = QApplication::focusWidget();
    // Focus outside the navigator or in an overlay is not remembered, because it does not belong
    // to the layers this modal covers.
    if (focusBefore && (!isInside(focusBefore, this) || isInOverlay(focusBefore)))
        focusBefore = nullptr;
    auto* barrier = new ModalBarrier(this, content, options, sheet);
    auto result = std::make_shared<PendingResult>();
    barrier->setEnabled(m_contentEnabled);
    // Must precede focusFirst(): onFocusChanged() compares the new focus with the last entry and
    // would send it back to a modal beneath.
    m_modals.push_back({barrier, result, focusBefore});
    restack();
    barrier->show();
    barrier->focusFirst();
    Q_EMIT stackChanged();
    co_return co_await awaitResult(result);
}

// Accepts the content or any widget inside it, and the layer need not be the top one. A layer that
// is already closed is not found, so a second call does nothing.
void Navigator::closeModal(QWidget* content, QVariant result)
{
    auto it = std::find_if(m_modals.begin(), m_modals.end(), [content](const ModalEntry& e) {
        return e.barrier && isInside(content, e.barrier->content());
    });
    if (it == m_modals.end())
        return;
    // Copied before the erase, which invalidates the iterator; the result and the remembered focus
    // are needed below.
    ModalEntry entry = *it;
    m_modals.erase(it);
    if (entry.barrier) {
        entry.barrier->hide();
        // Deferred, because this call can come from the click handler of a button inside the
        // layer.
        entry.barrier->deleteLater();
    }
    restack();
    // The focus goes back where it was before the layer opened, when that
    // is still there to take it (in the layer now on top).
    QWidget* before = entry.focusBefore.data();
    // The layer now on top, or the top page when no modal is left. Focus may only return to a
    // widget inside it.
    QWidget* layer = !m_modals.empty() && m_modals.back().barrier ? m_modals.back().barrier.data() : topPage();
    if (before && layer && isInside(before, layer) && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    else if (!m_modals.empty() && m_modals.back().barrier)
        m_modals.back().barrier->focusFirst();
    else if (QWidget* top = topPage())
        top->setFocus(Qt::OtherFocusReason);
    Q_EMIT stackChanged();
    // Completed last, so a waiter that opens another layer at once finds the stack and the focus
    // settled.
    entry.result->complete(result);
}

void Navigator::showSnackBar(SnackBarSpec spec)
{
    // A message may quote an error text or a peer's words.
    spec.text = KnownSecrets::redact(spec.text);
    // There is a single waiting place: a newer message replaces the one held before it.
    if (m_snackBarsHeld) {
        m_heldSnackBar = std::move(spec);
        return;
    }
    m_snackBar->present(spec);
    restack();
}

void Navigator::hideSnackBar()
{
    // A held message is dropped as well, otherwise it would appear once holding ends.
    m_heldSnackBar.reset();
    m_snackBar->hide();
}

void Navigator::setSnackBarsHeld(bool held)
{
    if (held == m_snackBarsHeld)
        return;
    m_snackBarsHeld = held;
    if (held) {
        // The one on screen waits too, for as long as it had left.
        if (m_snackBar->isVisible()) {
            m_heldSnackBar = m_snackBar->spec();
            // A bar with 300 ms left comes back for 2000 ms, one with 4500 ms left for 4500 ms.
            m_heldSnackBar->durationMs = std::max(m_snackBar->remainingMs(), 2000);
            m_snackBar->hide();
        }
        return;
    }
    // The held flag is already false here, so showSnackBar() presents the message instead of
    // storing it again.
    if (auto spec = std::exchange(m_heldSnackBar, std::nullopt))
        showSnackBar(std::move(*spec));
}

QString Navigator::snackBarText() const
{
    return m_snackBar->isVisible() ? m_snackBar->text() : QString();
}

// The newest overlay lies on top of the earlier ones and, like them, above all pages, modals and
// the snack bar.
void Navigator::addOverlay(QWidget* overlay)
{
    overlay->setParent(this);
    m_overlays.push_back(overlay);
    restack();
    overlay->show();
}

void Navigator::removeOverlay(QWidget* overlay)
{
    m_overlays.erase(std::remove(m_overlays.begin(), m_overlays.end(), QPointer<QWidget>(overlay)), m_overlays.end());
    // An overlay that has been given another parent is left to that parent.
    if (overlay && overlay->parentWidget() == this)
        overlay->deleteLater();
}

void Navigator::raiseOverlay(QWidget* overlay)
{
    const auto it = std::find(m_overlays.begin(), m_overlays.end(), QPointer<QWidget>(overlay));
    if (it == m_overlays.end())
        return;
    m_overlays.erase(it);
    // restack() raises in list order, so the last overlay ends up on top.
    m_overlays.push_back(overlay);
    restack();
}

// Overlays are left out, so they stay usable while everything beneath is disabled. The flag is
// kept for pages and modals added later.
void Navigator::setContentEnabled(bool enabled)
{
    for (auto& p : m_pages)
        if (p.widget)
            p.widget->setEnabled(enabled);
    for (auto& m : m_modals)
        if (m.barrier)
            m.barrier->setEnabled(enabled);
    m_snackBar->setEnabled(enabled);
    m_contentEnabled = enabled;
}

// Each raise() puts a widget above all its siblings, so the order of the loops is the stacking
// order: pages, snack bar, modals, overlays. Covered pages are hidden, not just overlapped.
void Navigator::restack()
{
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (!m_pages[i].widget)
            continue;
        const bool top = i + 1 == m_pages.size();
        m_pages[i].widget->setVisible(top);
        m_pages[i].widget->raise();
    }
    if (m_snackBar->isVisible())
        m_snackBar->raise();
    for (auto& m : m_modals) {
        if (m.barrier)
            m.barrier->raise();
    }
    for (auto& o : m_overlays) {
        if (o)
            o->raise();
    }
    layoutChildren();
}

void Navigator::layoutChildren()
{
    const QRect area = rect();
    for (auto& p : m_pages) {
        if (p.widget)
            p.widget->setGeometry(area);
    }
    for (auto& m : m_modals) {
        if (m.barrier)
            m.barrier->setGeometry(area);
    }
    for (auto& o : m_overlays) {
        if (o)
            o->setGeometry(area);
    }
    // Comes last because place() measures buttons, which need their new geometry first.
    m_snackBar->place();
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void Navigator::keyPressEvent(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    // While the content is disabled (the lock gate is up) nothing beneath
    // may be closed from the keyboard either.
    if ((escape || altLeft) && m_modals.empty() && m_contentEnabled) {
        if (back()) {
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool Navigator::isInOverlay(const QWidget* w) const
{
    for (auto& o : m_overlays) {
        if (o && isInside(w, o))
            return true;
    }
    return false;
}

void Navigator::onFocusChanged(QWidget*, QWidget* now)
{
    // Keep keyboard focus inside the top modal: a click or Tab can never
    // reach the page underneath while a dialog or sheet is open.
    if (m_modals.empty() || !now || !isInside(now, this) || isInOverlay(now))
        return;
    auto* barrier = m_modals.back().barrier.data();
    // Deferred until the running focus change is over. The barrier is the timer's context, so the
    // call is dropped if the barrier is destroyed first.
    if (barrier && !isInside(now, barrier))
        QTimer::singleShot(0, barrier, [barrier] { barrier->focusFirst(); });
}

// ------------------------------------------------------------ ModalBarrier

ModalBarrier::ModalBarrier(Navigator* navigator, QWidget* content, ModalOptions options, bool sheet)
    : QWidget(navigator),
      m_navigator(navigator),
      m_content(content),
      m_options(options),
      m_sheet(sheet)
{
    setObjectName(QStringLiteral("ModalBarrier"));
    setFocusPolicy(Qt::NoFocus);
    m_frame = new QWidget(this);
    m_frame->setObjectName(sheet ? QStringLiteral("BottomSheet") : QStringLiteral("Dialog"));
    m_frame->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of the frame, so it is destroyed along with the
    // barrier.
    layout->addWidget(content);
}

void ModalBarrier::paintEvent(QPaintEvent*)
{
    if (m_options.anchor)
        return; // a menu: what lies below stays as it is
    QPainter p(this);
    // Black at 138 of 255, about 54 percent opaque.
    p.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void ModalBarrier::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Presses that the content ignores also arrive here, so the position decides whether the click
    // was outside.
    if (m_options.barrierDismissible && !m_frame->geometry().contains(event->position().toPoint()))
        m_navigator->closeModal(m_content, QVariant());
}

void ModalBarrier::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        event->accept();
        if (m_options.escapeDismisses)
            m_navigator->closeModal(m_content, QVariant());
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        // A focused button wins over the default one: Return on a focused Cancel presses Cancel.
        // Otherwise the first visible, enabled default button is clicked.
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            button && isInside(button, this) && button->isEnabled()) {
            button->click();
            return;
        }
        for (auto* b : m_content->findChildren<QPushButton*>()) {
            if (b->isDefault() && b->isEnabled() && b->isVisible()) {
                b->click();
                return;
            }
        }
        return;
    }
    // Everything else stops here: nothing leaks to the page below.
    event->accept();
}

void ModalBarrier::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeFrame();
}

// Sheets sit on the bottom edge, menus at their anchor and dialogs in the centre. For a dialog the
// window limit beats the minimum: a hint of 280 becomes 320 in a window 1000 wide, but 252 in one
// 300 wide.
void ModalBarrier::placeFrame()
{
    const QSize hint = m_frame->sizeHint();
    if (m_sheet) {
        const int w = std::min(width(), kSheetMaxWidth);
        // In a 1000 by 700 window a sheet that wants 900 gets 676, which leaves 24 free above it.
        const int h = std::min(std::max(hint.height(), m_frame->minimumSizeHint().height()), height() - kMargin);
        m_frame->setGeometry((width() - w) / 2, height() - h, w, h);
    } else if (m_options.anchor) {
        const int w = std::min(hint.width(), width());
        const int h = std::min(hint.height(), height());
        // A menu 200 wide anchored at 700 in a window 800 wide moves left to 600.
        const int x = std::clamp(m_options.anchor->x(), 0, std::max(0, width() - w));
        const int y = std::clamp(m_options.anchor->y(), 0, std::max(0, height() - h));
        m_frame->setGeometry(x, y, w, h);
    } else {
        // At least 320 wide, at most 560 and the window less its margins.
        const int w = std::min({width() - 2 * kMargin, std::max(hint.width(), 320), kDialogMaxWidth});
        // Wrapped text needs more height in a narrow frame. The value is not positive when the
        // height does not depend on the width, and then the size hint serves.
        const int forWidth = m_frame->heightForWidth(w);
        const int h = std::min(forWidth > 0 ? forWidth : hint.height(), height() - 2 * kMargin);
        m_frame->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }
}

QList<QWidget*> ModalBarrier::focusables() const
{
    QList<QWidget*> out;
    for (QWidget* w : m_frame->findChildren<QWidget*>()) {
        // Visibility is judged relative to the frame, so the result does not depend on the barrier
        // being shown yet.
        if (w->isVisibleTo(m_frame) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            out << w;
    }
    // Visual tab order of the frame.
    QList<QWidget*> ordered;
    QWidget* start = m_frame;
    QWidget* w = start->nextInFocusChain();
    // The focus chain is a ring through the whole window: widgets outside the frame are passed
    // over, and the walk ends on returning to the frame.
    while (w && w != start && ordered.size() <= out.size() * 2 + 2) {
        if (out.contains(w) && !ordered.contains(w))
            ordered << w;
        w = w->nextInFocusChain();
    }
    for (QWidget* f : out) {
        if (!ordered.contains(f))
            ordered << f;
    }
    return ordered;
}

void ModalBarrier::focusFirst()
{
    const auto list = focusables();
    // A dialog that asks for something (a password, a passphrase, a name)
    // takes typing at once: its first text field before any button.
    for (QWidget* w : list) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // Without a text field the default button comes next, then the first widget in tab order, and
    // with no candidate the frame itself.
    for (QWidget* w : list) {
        if (auto* b = qobject_cast<QPushButton*>(w); b && b->isDefault()) {
            b->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    if (!list.isEmpty())
        list.first()->setFocus(Qt::TabFocusReason);
    else
        m_frame->setFocus();
}

// Returning true in each case tells Qt the Tab is used up, so focus cannot move on to widgets
// outside the layer.
bool ModalBarrier::focusNextPrevChild(bool next)
{
    const auto list = focusables();
    if (list.isEmpty())
        return true;
    int i = list.indexOf(QApplication::focusWidget());
    // Wraps at both ends: with 3 widgets, Tab from 2 gives (2 + 1 + 3) % 3 = 0 and Backtab from 0
    // gives 2. Focus outside the list starts at 0.
    i = i < 0 ? 0 : (i + (next ? 1 : -1) + list.size()) % list.size();
    list[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// ---------------------------------------------------------------- SnackBar

SnackBar::SnackBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SnackBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("SnackBarText"));
    m_label->setWordWrap(true);
    // Snack bars repeat host names, titles and error texts: never markup.
    m_label->setTextFormat(Qt::PlainText);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("SnackBarAction"));
    m_action->setFlat(true);
    // Clicking the action leaves the focus in the field where the user is typing.
    m_action->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_action);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The callback may present another bar, which overwrites m_callback, so a copy is run.
        // Hiding comes first, or that new bar would vanish at once.
        auto cb = m_callback;
        hide();
        if (cb)
            cb();
    });
}

void SnackBar::present(const SnackBarSpec& spec)
{
    m_spec = spec;
    m_label->setText(spec.text);
    m_callback = spec.action;
    m_action->setText(spec.actionLabel);
    m_action->setVisible(!spec.actionLabel.isEmpty());
    if (spec.background) {
        // On a coloured bar the text and the action take whichever of the
        // theme's light and dark colours reads best on it.
        const QColor fg = AppColors::readableOn(*spec.background);
        setStyleSheet(QStringLiteral("#SnackBar { background: %1; } #SnackBarText { color: %2; } "
                                     "#SnackBarAction { color: %2; text-decoration: underline; }")
                          .arg(spec.background->name(QColor::HexArgb), fg.name(QColor::HexArgb)));
    } else {
        // Clears the colours an earlier bar may have set.
        setStyleSheet(QString());
    }
    show();
    place();
    // Restarts a running timer, so the time left from an earlier message cannot cut this one
    // short.
    m_timer->start(spec.durationMs);
}

int SnackBar::remainingMs() const
{
    // An inactive timer would report -1.
    return m_timer->isActive() ? m_timer->remainingTime() : 0;
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::place()
{
    if (!parentWidget())
        return;
    const QRect area = parentWidget()->rect();
    const int w = std::min(area.width() - 32, 600);
    const int h = std::max(sizeHint().height(), heightForWidth(w));
    // In a 1000 by 700 parent a bar 48 high gets x 200, width 600 and y 699 - 48 - 16 = 635, as
    // bottom() is the last row inside.
    QRect bar(area.left() + (area.width() - w) / 2, area.bottom() - h - 16, w, h);
    // Never over an action: a button it would hide (a floating "New host",
    // a form's save button) keeps the bar above it.
    QWidget* parent = parentWidget();
    // Moving clear of one button can cover another already checked, so the scan repeats until
    // nothing moves. Each move goes upwards and stops at the top edge, so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (QAbstractButton* b : parent->findChildren<QAbstractButton*>()) {
            // Skips buttons of other windows, the bar's own action and hidden ones, such as those
            // on covered pages.
            if (b->window() != window() || isAncestorOf(b) || !b->isVisibleTo(parent))
                continue;
            const QRect r(b->mapTo(parent, QPoint(0, 0)), b->size());
            // A button at 640 moves the bar's bottom to 632. One at 30 leaves a bar 48 high where
            // it is, since there is no room above.
            if (r.intersects(bar) && r.top() - 8 - h >= area.top()) {
                bar.moveBottom(r.top() - 8);
                moved = true;
            }
        }
    }
    setGeometry(bar);
}

} // namespace tarvik
