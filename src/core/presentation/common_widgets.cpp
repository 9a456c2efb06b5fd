/*
 * Provides small self-painted widgets, an eliding label and factories for styled labels. Both
 * spinning arcs advance an angle on a timer: ProgressSpinner repaints itself, while
 * GlyphPushButton builds a new icon for each step. Colours are asked for when drawing and not
 * stored, and the labels show markup in their text literally.
 */
#include "core/presentation/common_widgets.h"

#include "core/theme/app_palette.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>

namespace tarvik {

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent)
    : QWidget(parent),
      m_diameter(diameter),
      m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("ProgressSpinner"));
    setFixedSize(diameter, diameter);
    // A turn is 60 steps of 6 degrees, which at 16 ms each takes just under a second.
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent* event)
{
    // The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
    m_timer->start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(3.0, m_diameter / 10.0);
    // A pen paints half its width on either side of the line, so the inset keeps the arc inside
    // the widget: diameter 40 gives stroke 4 and inset 2.
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPen pen(AppColors::accent(), stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // A 270° arc that rotates; Qt angles are in 1/16 degree, counter-clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

GlyphPushButton::GlyphPushButton(const QString& glyph, const QString& text, const QString& variant, int glyphSize,
                                 MaterialIconWidget::ColorFn color, QWidget* parent)
    : QPushButton(text, parent),
      m_glyph(glyph),
      m_color(color)
{
    if (!variant.isEmpty())
        setProperty("variant", variant);
    setIconSize(QSize(glyphSize, glyphSize));
    setCursor(Qt::PointingHandCursor);
    refreshIcon();
}

void GlyphPushButton::changeEvent(QEvent* event)
{
    // The colour is fixed when the icon is made, so a new style or palette needs a new icon.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        refreshIcon();
    QPushButton::changeEvent(event);
}

void GlyphPushButton::refreshIcon()
{
    if (!m_busyTimer) {
        setIcon(materialIcon(m_glyph, m_color()));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and drawn on in logical ones: a 20-pixel icon at ratio
    // 2 gets a 40-pixel frame.
    QPixmap frame(iconSize() * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, iconSize().width() / 8.0);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(iconSize())).adjusted(stroke, stroke, -stroke, -stroke);
    p.setPen(QPen(m_color(), stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -m_busyAngle * 16, 270 * 16);
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    QIcon icon;
    // The disabled look would fade the arc on a button that is busy, hence
    // disabled: the same frame for both.
    icon.addPixmap(frame, QIcon::Normal);
    icon.addPixmap(frame, QIcon::Disabled);
    setIcon(icon);
}

void GlyphPushButton::setBusy(bool busy)
{
    // Without this guard a second setBusy(true) would create another timer while the first kept
    // running.
    if (busy == isBusy())
        return;
    if (busy) {
        m_busyTimer = new QTimer(this);
        // Twelve steps of 30 degrees at 50 ms make one turn in 600 ms.
        m_busyTimer->setInterval(50);
        connect(m_busyTimer, &QTimer::timeout, this, [this] {
            m_busyAngle = (m_busyAngle + 30) % 360;
            refreshIcon();
        });
        m_busyTimer->start();
    } else {
        delete m_busyTimer;
        // refreshIcon chooses between glyph and arc by this pointer, so it must be null before the
        // call below can bring the glyph back.
        m_busyTimer = nullptr;
    }
    refreshIcon();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Lets a layout make the label narrower than its text; together with the zero minimum width
    // below, this is what gives eliding a chance to happen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    setToolTip(text);
    refresh();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::refresh()
{
    // Works from m_full and not from the shown text, so widening the label brings back what was
    // cut. With no width yet, the full text is set and the next resize elides it.
    const int room = contentsRect().width();
    setText(room > 0 ? fontMetrics().elidedText(m_full, Qt::ElideRight, room) : m_full);
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* noteLabel(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    l->setWordWrap(true);
    l->setProperty("role", QStringLiteral("note"));
    return l;
}

QLabel* sectionHeading(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    l->setProperty("role", QStringLiteral("sectionHeading"));
    return l;
}

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    QColor track = on ? AppColors::accent() : AppColors::surfaceHover();
    QColor thumb = on ? AppColors::bg() : AppColors::textMuted();
    if (!isEnabled()) {
        track.setAlpha(90);
        thumb.setAlpha(140);
    }
    const QRectF r = QRectF(rect()).adjusted(1, 3, -1, -3);
    p.setPen(hasFocus() ? QPen(AppColors::accent2(), 1.5) : QPen(AppColors::border(), 1));
    p.setBrush(track);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The thumb keeps 3 pixels from the track's edges: in a 40 by 24 widget the track is 38 by 18
    // and the thumb 12 wide, with x at 4 when off and 24 when on.
    const qreal d = r.height() - 6;
    const qreal x = on ? r.right() - 3 - d : r.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(thumb);
    p.drawEllipse(QRectF(x, r.top() + 3, d, d));
}

} // namespace tarvik
