/*
 * Paints a connection state as a small rounded pill with a dot and a label. The setters store the
 * state and the lost flag, then ask for a new layout and a repaint; text() and color() derive
 * everything visible from those two fields. Sizing and painting share pillFont() and text(), so
 * the pill fits the label it draws.
 */
#include "features/terminal/presentation/status_pill.h"

#include "core/theme/app_palette.h"

#include <QPainter>

namespace tarvik {

StatusPill::StatusPill(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::setState(PtyConnectionState state)
{
    m_state = state;
    setAccessibleName(text());
    // The size policy is fixed, so the pill takes its width from sizeHint(); a longer label would
    // be cut off without a new layout.
    updateGeometry();
    update();
}

void StatusPill::setLost(bool lost)
{
    if (m_lost == lost)
        return;
    m_lost = lost;
    updateGeometry();
    update();
}

QString StatusPill::text() const
{
    // The lost flag counts only in the closed state, so it may be set before or after the state
    // changes. color() repeats this test and must stay in step.
    if (m_lost && m_state == PtyConnectionState::closed)
        return QStringLiteral("Connection lost");
    switch (m_state) {
    case PtyConnectionState::idle: return QStringLiteral("Idle");
    case PtyConnectionState::connecting: return QStringLiteral("Connecting");
    case PtyConnectionState::connected: return QStringLiteral("Connected");
    case PtyConnectionState::closed: return QStringLiteral("Closed");
    case PtyConnectionState::failed: return QStringLiteral("Failed");
    }
    return {};
}

QColor StatusPill::color() const
{
    if (m_lost && m_state == PtyConnectionState::closed)
        return AppColors::danger();
    switch (m_state) {
    case PtyConnectionState::idle: return AppColors::textFaint();
    case PtyConnectionState::connecting: return AppColors::warning();
    case PtyConnectionState::connected: return AppColors::success();
    case PtyConnectionState::closed: return AppColors::textMuted();
    case PtyConnectionState::failed: return AppColors::danger();
    }
    return AppColors::textFaint();
}

QFont StatusPill::pillFont() const
{
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    return f;
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics fm(pillFont());
    // Left padding 10, dot 8, gap 6, the label, right padding 10. The first three add up to the 24
    // at which paintEvent starts the text.
    return QSize(10 + 8 + 6 + fm.horizontalAdvance(text()) + 10, fm.height() + 10);
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor fill = c;
    fill.setAlpha(0x1F);
    // Insets by half a pixel so the one-pixel outline falls on whole pixels and is not clipped at
    // the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(10, r.center().y() - 4, 8, 8));
    p.setPen(c);
    p.setFont(pillFont());
    p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tarvik
