/*
 * Draws its effect from a cached pixmap instead of painting the gradients on each repaint. A
 * resize or a new colour runs rebuild(), which has the static paintEffect() draw into a fresh
 * pixmap at the screen's pixel ratio. paintEvent() then copies the damaged part, and rebuilds
 * first only when the cache is null or no longer fits the widget.
 */
#include "core/theme/crt_overlay.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace tarvik {

// The spacing is raised to at least 1 because paintEffect() advances its scanline loop by it, and
// a step of 0 would never end.
CrtOverlay::CrtOverlay(QColor color, int spacing, QWidget* parent)
    : QWidget(parent),
      m_color(color),
      m_spacing(std::max(1, spacing))
{
    setObjectName(QStringLiteral("CrtOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void CrtOverlay::setColor(QColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    rebuild();
    update();
}

int CrtOverlay::scanlineCount(int height, int spacing)
{
    // Rounds up because the first line sits at y = 0: height 10 with spacing 3 gives (10 + 2) / 3
    // = 4, the lines at 0, 3, 6 and 9. The spacing must not be 0 here.
    return height <= 0 ? 0 : (height + spacing - 1) / spacing;
}

void CrtOverlay::paintEffect(QPainter& painter, const QSize& size, const QColor& color, int spacing)
{
    const QRectF area(QPointF(0, 0), QSizeF(size));
    // 1. Scanlines.
    painter.setPen(Qt::NoPen);
    const QColor line = QColor::fromRgba(0x38000000);
    for (int y = 0; y < size.height(); y += spacing)
        painter.fillRect(QRectF(0, y, size.width(), 1), line);
    // 2. Vignette: transparent to 0.62, then to black 0x6B at the radius
    // (the shorter side); the outer colour continues beyond.
    QRadialGradient vignette(area.center(), std::min(size.width(), size.height()));
    vignette.setColorAt(0.0, Qt::transparent);
    vignette.setColorAt(0.62, Qt::transparent);
    vignette.setColorAt(1.0, QColor::fromRgba(0x6B000000));
    vignette.setSpread(QGradient::PadSpread);
    painter.fillRect(area, vignette);
    // 3. Glow from the left edge over the first 8 % of the width.
    QLinearGradient glow(0, 0, size.width(), 0);
    QColor start = color;
    start.setAlpha(0x1A);
    QColor end = color;
    end.setAlpha(0);
    glow.setColorAt(0.0, start);
    glow.setColorAt(0.08, end);
    glow.setColorAt(1.0, end);
    painter.fillRect(area, glow);
}

void CrtOverlay::rebuild()
{
    // A pixmap of empty size is null and cannot be painted on, so the cache is just cleared.
    if (size().isEmpty()) {
        m_cache = QPixmap();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // Allocated in device pixels: 100×50 at ratio 2 becomes 200×100. With the ratio set on the
    // pixmap, paintEffect() keeps working in widget coordinates.
    QPixmap pm(size() * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintEffect(p, size(), m_color, m_spacing);
    m_cache = pm;
}

void CrtOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

void CrtOverlay::paintEvent(QPaintEvent* event)
{
    if (m_cache.isNull() || m_cache.deviceIndependentSize().toSize() != size())
        rebuild();
    QPainter p(this);
    const QRect r = event->rect();
    const qreal dpr = m_cache.devicePixelRatio();
    // The target is in widget coordinates but the source is in device pixels, hence the scaling:
    // at ratio 2, damage at (10, 10) sized 20×5 is read from (20, 20) sized 40×10.
    p.drawPixmap(r, m_cache, QRectF(r.topLeft() * dpr, r.size() * dpr));
}

} // namespace tarvik
