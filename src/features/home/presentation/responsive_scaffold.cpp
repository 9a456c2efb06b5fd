/*
 * Arranges header, body and navigation for a desktop or a mobile window, and paints the navigation
 * buttons. A click only calls the given callback with the button's index; the selection moves when
 * the owner answers with setSelectedIndex() and setBody(). Buttons hold their own selected, badge
 * and hover flags and repaint when one changes. The layout kind is fixed at construction.
 */
#include "features/home/presentation/responsive_scaffold.h"

#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarvik {

// In the bottom bar the buttons expand to share the width. TabFocus lets the keyboard reach a
// button, while a mouse click does not move the focus to it.
NavDestinationButton::NavDestinationButton(NavDestination destination, bool rail, QWidget* parent)
    : QAbstractButton(parent),
      m_destination(std::move(destination)),
      m_rail(rail)
{
    setText(m_destination.label);
    setAccessibleName(m_destination.label);
    setObjectName(QStringLiteral("nav:") + m_destination.label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(rail ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Changes this button alone; ResponsiveScaffold::setSelectedIndex() is what clears the others.
void NavDestinationButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void NavDestinationButton::setBadgeVisible(bool visible)
{
    m_badge = visible;
    update();
}

// The height of 64 holds what paintEvent() draws: the pill ends at 6 + 32 = 38, and the label runs
// from 42 to 58.
QSize NavDestinationButton::sizeHint() const
{
    return m_rail ? QSize(80, 64) : QSize(72, 64);
}

void NavDestinationButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavDestinationButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavDestinationButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = m_selected ? AppColors::accent() : AppColors::textMuted();
    // Indicator pill behind the glyph (56×32, fully rounded).
    const QRectF pill((width() - 56) / 2.0, 6, 56, 32);
    // Hover and keyboard focus share one fill; selection has its own and wins over both.
    if (m_selected || m_hover || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(pill, 16, 16);
        p.fillPath(path, m_selected ? AppColors::accentDim() : AppColors::surfaceHover());
    }
    // At a width of 88 the pill spans 16 to 72 and its centre is (44, 22), so the glyph covers 32
    // to 56 across and 10 to 34 down. The badge dot is then centred at (55, 13), over the glyph's
    // upper right corner.
    const QRectF glyph(pill.center().x() - 12, pill.center().y() - 12, 24, 24);
    paintMaterialIcon(p, glyph, m_selected ? m_destination.selectedIcon : m_destination.icon, fg);
    if (m_badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::danger());
        p.drawEllipse(QPointF(glyph.right() - 1, glyph.top() + 3), 4, 4);
    }
    QFont f = AppTokens::font(11, m_selected ? 700 : 500);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRectF(0, pill.bottom() + 4, width(), 16), Qt::AlignHCenter | Qt::AlignTop, m_destination.label);
}

// Each button keeps a copy of `onSelected`, which must not be empty when clicked. The header gets
// its parent when m_column joins the layout of this widget. There is no body until the first
// setBody().
ResponsiveScaffold::ResponsiveScaffold(bool isDesktop, QList<NavDestination> destinations, int selectedIndex,
                                       std::function<void(int)> onSelected, QWidget* header, QWidget* parent)
    : QWidget(parent),
      m_desktop(isDesktop)
{
    setObjectName(isDesktop ? QStringLiteral("ScaffoldDesktop") : QStringLiteral("ScaffoldMobile"));
    auto* nav = new QWidget(this);
    nav->setObjectName(isDesktop ? QStringLiteral("NavRail") : QStringLiteral("BottomBar"));
    nav->setAttribute(Qt::WA_StyledBackground, true);
    // The casts give both branches of the conditional one common type.
    QBoxLayout* navLayout =
        isDesktop ? static_cast<QBoxLayout*>(new QVBoxLayout(nav)) : static_cast<QBoxLayout*>(new QHBoxLayout(nav));
    navLayout->setContentsMargins(isDesktop ? 0 : 8, isDesktop ? 12 : 4, isDesktop ? 0 : 8, 4);
    navLayout->setSpacing(isDesktop ? 8 : 0);
    for (int i = 0; i < destinations.size(); ++i) {
        auto* b = new NavDestinationButton(destinations[i], isDesktop, nav);
        b->setSelected(i == selectedIndex);
        connect(b, &QAbstractButton::clicked, this, [onSelected, i] { onSelected(i); });
        navLayout->addWidget(b);
        m_buttons << b;
    }
    if (isDesktop)
        navLayout->addStretch(1);

    m_column = new QVBoxLayout();
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(header);
    // The body goes right after the header, which sits at 0.
    m_bodyIndex = 1;

    if (isDesktop) {
        nav->setFixedWidth(88);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(nav);
        auto* divider = new QWidget(this);
        divider->setObjectName(QStringLiteral("NavDivider"));
        divider->setAttribute(Qt::WA_StyledBackground, true);
        divider->setFixedWidth(1);
        row->addWidget(divider);
        row->addLayout(m_column, 1);
    } else {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addLayout(m_column, 1);
        col->addWidget(nav);
    }
}

// An index without a button leaves all of them unselected.
void ResponsiveScaffold::setSelectedIndex(int index)
{
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setSelected(i == index);
}

// `body` must not be null. Passing the current body again has to return early: going on would
// schedule the very widget being shown for deletion.
void ResponsiveScaffold::setBody(QWidget* body)
{
    if (m_body == body)
        return;
    if (m_body) {
        // The old body is taken out of the layout first, so a kept one leaves no entry behind.
        // deleteLater() waits for the event loop, so a body whose own signal led to this switch is
        // not destroyed in the middle of its call.
        m_column->removeWidget(m_body);
        // A screen that outlives its destination (the sessions) is only put
        // away; any other goes.
        if (m_body->property(keepBodyProperty).toBool())
            m_body->hide();
        else
            m_body->deleteLater();
    }
    m_body = body;
    body->setParent(this);
    m_column->insertWidget(m_bodyIndex, body, 1);
    // Needed because setParent() to a new parent hides a widget, and a kept body was hidden when
    // it was put away.
    body->show();
}

void ResponsiveScaffold::setBadgeVisible(int index, bool visible)
{
    // value() returns null for an index out of range, so such a call does nothing.
    if (auto* b = m_buttons.value(index))
        b->setBadgeVisible(visible);
}

} // namespace tarvik
