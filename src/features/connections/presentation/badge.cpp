/*
 * Paints a short text as a tinted pill. The constructor fixes the widget to its size hint, and
 * that hint and the painting share badgeFont(), so the text is measured in the font it is drawn
 * in.
 */
#include "features/connections/presentation/badge.h"

#include "core/theme/app_tokens.h"

#include <QPainter>

namespace tarvik {

Badge::Badge(QString text, ColorFn color, QWidget* parent) : QWidget(parent), m_text(std::move(text)), m_color(color)
{
    setObjectName(QStringLiteral("Badge"));
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Badge::badgeFont() const
{
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return f;
}

QSize Badge::sizeHint() const
{
    const QFontMetricsF fm(badgeFont());
    return QSize(qCeil(fm.horizontalAdvance(m_text)) + 16, qCeil(fm.height()) + 8);
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_color();
    QColor fill = c;
    fill.setAlpha(0x1F);
    QColor stroke = c;
    stroke.setAlpha(0x80);
    // A 1 px pen straddles its path, so pulling the rectangle in by half a pixel keeps the whole
    // border inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(stroke, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(c);
    p.setFont(badgeFont());
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace tarvik
