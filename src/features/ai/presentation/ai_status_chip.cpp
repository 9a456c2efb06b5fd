/*
 * Draws the assistant's state as a small pill and reports taps on it. The controller's changed
 * signal refreshes a cached copy of the status, and label, colour, size and painting are worked
 * out from that copy through labelFor. Whether the dock is open is not cached but asked through a
 * callback at each paint.
 */
#include "features/ai/presentation/ai_status_chip.h"

#include "core/theme/app_palette.h"
#include "features/ai/data/ai_status_controller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarvik {

AiStatusChip::AiStatusChip(std::shared_ptr<AiStatusController> status, std::function<bool()> isDockOpen,
                           QWidget* parent)
    : QWidget(parent),
      m_controller(std::move(status)),
      m_isDockOpen(std::move(isDockOpen))
{
    setObjectName(QStringLiteral("AiStatusChip"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("AI assistant"));
    m_status = m_controller->status();
    // The new label may be wider or narrower, so the layout must ask for sizeHint again before the
    // repaint, or the text would be elided in the old width.
    connect(m_controller.get(), &AiStatusController::changed, this, [this] {
        m_status = m_controller->status();
        updateGeometry();
        update();
    });
}

std::pair<QString, QColor> AiStatusChip::labelFor(const AiRuntimeStatus& s)
{
    const QString dot = QStringLiteral("AI \u00b7 ");
    // An error hides a running request, and a local model that is busy shows as busy even when it
    // is not loaded.
    if (s.isError())
        return {dot + QStringLiteral("ERROR"), AppColors::danger()};
    if (s.busy)
        return {dot + (s.queueText().isEmpty() ? QStringLiteral("BUSY") : s.queueText()), AppColors::warning()};
    if (s.mode == AiMode::local && !s.modelLoaded)
        return {dot + QStringLiteral("NO MODEL"), AppColors::danger()};
    if (s.mode == AiMode::cloud)
        return {dot + QStringLiteral("CLOUD"), AppColors::accent()};
    return {dot + QStringLiteral("LOCAL"), AppColors::success()};
}

QSize AiStatusChip::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    const int textWidth = QFontMetrics(f).horizontalAdvance(label());
    // Of the 30 extra pixels, painting uses 1 for the half-pixel insets, 19 before the text and 8
    // after it, which leaves the text 2 to spare.
    return {textWidth + 30, 24};
}

void AiStatusChip::paintEvent(QPaintEvent*)
{
    const auto [text, color] = labelFor(m_status);
    const bool open = m_isDockOpen && m_isDockOpen();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on whole pixels; a 24-pixel chip gets a pill 19
    // high with corners of radius 9.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
    p.setPen(QPen(open ? color : withAlpha(color, 128), 1));
    p.setBrush(withAlpha(color, open ? 56 : 31)); // 22 % and 12 %
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(r.left() + 11, r.center().y()), 3, 3);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(color);
    const QRectF textRect = r.adjusted(19, 0, -8, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(text, Qt::ElideRight, static_cast<int>(textRect.width())));
}

void AiStatusChip::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the chip before the release does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

} // namespace tarvik
